#include "replay.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include <fmt/format.h>

namespace gateway_sim {

namespace recording = varnel::recording;
using namespace std::string_view_literals;

varnel::Result<std::shared_ptr<const ReplaySource>> ReplaySource::load(const std::string& path) {
  auto loaded = recording::load(path);
  if (!loaded) return varnel::Error{loaded.error()};
  auto source = std::make_shared<ReplaySource>();
  source->path_ = path;
  source->recording_ = std::move(loaded).value();
  std::int64_t first = std::numeric_limits<std::int64_t>::max();
  std::int64_t last = std::numeric_limits<std::int64_t>::min();
  for (const auto& record : source->recording_->parsed.records) {
    switch (record.kind) {
      case recording::RecordKind::ContractDetails: source->details_.push_back(record); continue;
      case recording::RecordKind::Depth: source->depth_.push_back(record); break;
      case recording::RecordKind::Trades: source->trades_.push_back(record); break;
      case recording::RecordKind::End: continue;
    }
    first = std::min(first, record.time_ns);
    last = std::max(last, record.time_ns);
  }
  if (first <= last) {
    source->first_ns_ = first;
    source->span_ns_ = last - first;
    source->cycle_ns_ = std::max(source->span_ns_, kMinCycleNs);
  }
  return std::shared_ptr<const ReplaySource>(std::move(source));
}

bool ReplaySource::serves(std::string_view symbol) const {
  const std::string& ours = header().symbol;
  return std::equal(ours.begin(), ours.end(), symbol.begin(), symbol.end(), [](char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
  });
}

std::string ReplaySource::summary() const {
  const auto& parsed = recording_->parsed;
  std::size_t rows = std::count_if(depth_.begin(), depth_.end(), [](const auto& r) { return is_depth_row(r.payload); });
  std::string ending = parsed.end ? fmt::format("{} ({})", recording::cause_name(parsed.end->cause), parsed.end->reason)
                                  : std::string("no end record");
  return fmt::format("{}: {} recorded at server version {} by Corvane {}: {} depth rows, {} trades, {:.1f} s; ended: {}",
                     path_, header().symbol, header().server_version, header().program_version, rows, trades_.size(),
                     static_cast<double>(span_ns_) / 1e9, ending);
}

std::string ReplaySource::warning() const {
  const auto& parsed = recording_->parsed;
  if (!parsed.damage.empty()) {
    return fmt::format("{}: {}; playing the {} whole records before it", path_, parsed.damage, parsed.records.size());
  }
  if (!parsed.end) return fmt::format("{}: the file stops without its end record (the recorder did not finish)", path_);
  return {};
}

bool is_depth_row(std::string_view payload) { return payload.starts_with("12\0"sv) || payload.starts_with("13\0"sv); }

}  // namespace gateway_sim
