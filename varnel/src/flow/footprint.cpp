#include "varnel/flow/footprint.hpp"

#include <algorithm>
#include <limits>

namespace varnel::flow {

std::int64_t bar_start(std::int64_t time_ms, std::int64_t width_ms) {
  if (width_ms <= 0) width_ms = kFootprintBarMs;
  std::int64_t bars = time_ms / width_ms;  // toward zero
  if (time_ms % width_ms < 0) --bars;      // toward minus infinity
  std::int64_t start;
  if (__builtin_mul_overflow(bars, width_ms, &start)) return time_ms - time_ms % width_ms;
  return start;
}

std::int64_t Footprint::add(std::int64_t time_ms, PriceKey key, Aggressor side, std::int64_t size) {
  const std::int64_t start = bar_start(time_ms);
  if (bars_.empty() || bars_.back().start_ms < start) {
    bars_.push_back({start, {}});
    bars_.back().profile.add(key, side, size);
    return start;
  }
  // A print of the newest bar, or a late one (a replay, a clock step): find or make its bar.
  auto it = bars_.end() - 1;
  if (it->start_ms != start) {
    it = std::lower_bound(bars_.begin(), bars_.end(), start,
                          [](const FootprintBar& bar, std::int64_t s) { return bar.start_ms < s; });
    if (it->start_ms != start) it = bars_.insert(it, FootprintBar{start, {}});
  }
  it->profile.add(key, side, size);
  return start;
}

const FootprintBar* Footprint::find(std::int64_t start_ms) const {
  const auto it = std::lower_bound(bars_.begin(), bars_.end(), start_ms,
                                   [](const FootprintBar& bar, std::int64_t s) { return bar.start_ms < s; });
  return it != bars_.end() && it->start_ms == start_ms ? &*it : nullptr;
}

std::vector<FootprintBar> merge_bars(const std::deque<FootprintBar>& bars, std::int64_t width_ms) {
  constexpr std::int64_t kMostUnits = std::numeric_limits<std::int64_t>::max() / kFootprintBarMs;
  std::int64_t units = width_ms / kFootprintBarMs + (width_ms % kFootprintBarMs > 0 ? 1 : 0);
  units = std::clamp<std::int64_t>(units, 1, kMostUnits);
  const std::int64_t width = units * kFootprintBarMs;

  std::vector<FootprintBar> merged;
  for (const FootprintBar& bar : bars) {
    const std::int64_t start = bar_start(bar.start_ms, width);
    if (merged.empty() || merged.back().start_ms != start) merged.push_back({start, {}});
    merged.back().profile.add(bar.profile);
  }
  return merged;
}

}  // namespace varnel::flow
