#pragma once
// Footprint bars: the volumes at each price within each 15-s bar of the session.
#include <cstdint>
#include <deque>
#include <vector>

#include "varnel/flow/prints.hpp"
#include "varnel/flow/volume_profile.hpp"

namespace varnel::flow {

// The unit bar. Bars of 1 and 5 min are unions of 15-s bars (merge_bars), so only these are kept.
inline constexpr std::int64_t kFootprintBarMs = 15'000;

// The start of the bar of `width_ms` that holds `time_ms`: bars start at whole multiples of the
// width since the Unix epoch (so on the minute for 1 min), and a time exactly on an edge belongs
// to the bar that starts there. Rounds toward minus infinity for times before the epoch too.
std::int64_t bar_start(std::int64_t time_ms, std::int64_t width_ms = kFootprintBarMs);

// One bar: its volumes by price; profile.totals() is the bar's volume by side (delta: buy - sell),
// profile.poc() its POC (ties to the level nearest the bar's latest print).
struct FootprintBar {
  std::int64_t start_ms = 0;
  VolumeProfile profile;
  bool operator==(const FootprintBar&) const = default;
};

// The session's bars, oldest first, only bars that hold prints (a quiet stretch leaves a gap, so a
// print with a wild time costs one bar, never a run of empty ones). Memory: 72 bytes a bar plus 32
// a traded level in it; a 6.5-h session (1,560 bars) at 20 prints a second holds about 1 MB.
class Footprint {
 public:
  // Adds a print to the bar of its time; returns that bar's start. A print of the newest bar (or a
  // new one after it) costs O(log levels of the bar); a late print of an older bar O(log bars) more.
  std::int64_t add(std::int64_t time_ms, PriceKey key, Aggressor side, std::int64_t size);

  const std::deque<FootprintBar>& bars() const { return bars_; }
  const FootprintBar* find(std::int64_t start_ms) const;

 private:
  std::deque<FootprintBar> bars_;
};

// Bars of `width_ms` (rounded up to a whole number of 15-s bars; 0 or less gives 15 s) made of
// the 15-s bars, oldest first: each the union of the bars that start within it.
std::vector<FootprintBar> merge_bars(const std::deque<FootprintBar>& bars, std::int64_t width_ms);

}  // namespace varnel::flow
