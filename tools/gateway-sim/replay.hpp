#pragma once
// A recording served as if it were TWS (--replay): the file read once at start-up, its records
// split by the request they answered.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "varnel/recording.hpp"
#include "varnel/result.hpp"

namespace gateway_sim {

class ReplaySource {
 public:
  // Refuses a file that is no readable recording; a damaged one plays up to its damage (warning()).
  static varnel::Result<std::shared_ptr<const ReplaySource>> load(const std::string& path);

  const varnel::recording::Header& header() const { return recording_->parsed.header; }
  // The recorded symbol, in any letter case.
  bool serves(std::string_view symbol) const;

  const std::vector<varnel::recording::RecordView>& details() const { return details_; }
  const std::vector<varnel::recording::RecordView>& depth() const { return depth_; }
  const std::vector<varnel::recording::RecordView>& trades() const { return trades_; }

  // Arrival time of the first depth row or trade: the replay's time zero.
  std::int64_t first_ns() const { return first_ns_; }
  // One round of --loop: the recorded span, at least kMinCycleNs.
  std::int64_t cycle_ns() const { return cycle_ns_; }

  // One line for the log: what is served, and how the recording ended.
  std::string summary() const;
  // Why the file does not play in full; empty when it does.
  std::string warning() const;

  static constexpr std::int64_t kMinCycleNs = 100'000'000;

 private:
  std::string path_;
  std::unique_ptr<varnel::recording::Recording> recording_;
  std::vector<varnel::recording::RecordView> details_;
  std::vector<varnel::recording::RecordView> depth_;
  std::vector<varnel::recording::RecordView> trades_;
  std::int64_t first_ns_ = 0;
  std::int64_t span_ns_ = 0;
  std::int64_t cycle_ns_ = kMinCycleNs;
};

// True for a MARKET_DEPTH or MARKET_DEPTH_L2 payload (a row, not a notice).
bool is_depth_row(std::string_view payload);

}  // namespace gateway_sim
