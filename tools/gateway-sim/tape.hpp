#pragma once
// The prints of one symbol on one connection, for the history requests: every live print as it
// is sent, and before them a past made when history is first asked for, by the live generator
// (the same walk and sizes, at the live trade rate, whole seconds) and ending where the live
// prints begin. So the last prints before a request are the ones a client saw live, and before
// them a believable morning. A stream that asks for no history costs no more than its prints.
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "market.hpp"

namespace gateway_sim {

// TWS answers with at most this many past prints.
inline constexpr std::int32_t kMaxHistoryTicks = 1000;

class Tape {
 public:
  // The most a tape holds; a longer past starts later, and the oldest prints go first.
  static constexpr std::size_t kMaxPrints = 200'000;

  // `minutes` of past at `rate` prints a second.
  Tape(double rate, int minutes, bool fractional_sizes, std::uint64_t seed);

  void record(const varnel::ibkr::wire::TickByTick& live_print);

  // Oldest first: the last `count`; the `count` from `start` on; the `count` up to `end`. The
  // first query makes the past: before the first live print, or before `now` (seconds since the
  // epoch) at the live market's price when none was sent.
  std::vector<varnel::ibkr::wire::HistoricalTickLast> last(std::size_t count, const Market& live, std::int64_t now);
  std::vector<varnel::ibkr::wire::HistoricalTickLast> from(std::int64_t start, std::size_t count, const Market& live,
                                                           std::int64_t now);
  std::vector<varnel::ibkr::wire::HistoricalTickLast> up_to(std::int64_t end, std::size_t count, const Market& live,
                                                            std::int64_t now);

 private:
  void make_past(const Market& live, std::int64_t now);

  double rate_;
  int minutes_;
  bool fractional_;
  std::uint64_t seed_;
  bool past_made_ = false;
  std::deque<varnel::ibkr::wire::HistoricalTickLast> prints_;  // in time order
};

// The past prints of a request, parsed: exactly one of start and end.
struct HistoryAsk {
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
  std::size_t count = 0;
};
// TWS's time forms: "yyyymmdd-hh:mm:ss" (UTC) or "yyyymmdd hh:mm:ss" with UTC or GMT after a space
// (other time zones are not simulated); nothing for any other text.
std::optional<std::int64_t> parse_tws_time(const std::string& text);

}  // namespace gateway_sim
