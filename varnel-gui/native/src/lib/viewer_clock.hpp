#pragma once
// The viewer's wall clock, in ms since the Unix epoch: the time of the heatmap's records and of
// the prints as they arrive, so that the page lines the two up on one time axis.
#include <chrono>
#include <cstdint>

namespace varnel_gui {

inline std::int64_t viewer_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace varnel_gui
