#pragma once
// The live prints at the two edges of one connection's trade stream, as past prints are told
// (whole-second times), for the seams between them and the past prints of a gap: those of the
// stream's first second, and those of its latest second. Written by the trade tap, read by the
// past prints' task; its own mutex.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "varnel/ibkr.hpp"

namespace varnel_gui {

// The second since the epoch of a UTC time of day ("HH:MM:SS") that lies within half a day of
// `now_seconds`: a print's time, read near the moment it arrived. Nothing for another text.
std::optional<std::int64_t> epoch_second_of(std::string_view time_of_day, std::int64_t now_seconds);

class LiveEdge {
 public:
  void add(const varnel::ibkr::TradeUpdate& trade, std::int64_t now_seconds);

  // Every live print of the stream's first second so far (empty before the first print).
  std::vector<varnel::ibkr::PastPrint> first_second() const;
  // Every live print of the latest second.
  std::vector<varnel::ibkr::PastPrint> last_second() const;

 private:
  mutable std::mutex m_;
  std::vector<varnel::ibkr::PastPrint> first_;
  std::vector<varnel::ibkr::PastPrint> last_;
};

}  // namespace varnel_gui
