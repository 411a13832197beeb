#pragma once
// The prints of one symbol on one connection, for the history requests: a past made at first use
// by the live generator (the same walk and sizes, at the live trade rate, whole seconds, ending at
// the live market's price), then every live print as it is sent. So the last prints before a
// request are the ones a client saw live, and before them a believable morning.
#include <cstdint>
#include <optional>
#include <vector>

#include "market.hpp"

namespace gateway_sim {

// TWS answers with at most this many past prints.
inline constexpr std::int32_t kMaxHistoryTicks = 1000;

class Tape {
 public:
  // `minutes` of past before `now` (seconds since the epoch) at `rate` prints a second.
  Tape(const Market& live, double rate, int minutes, bool fractional_sizes, std::uint64_t seed, std::int64_t now);

  void record(const varnel::ibkr::wire::TickByTick& live_print);

  // Oldest first: the last `count`; the `count` from `start` on; the `count` up to `end`.
  std::vector<varnel::ibkr::wire::HistoricalTickLast> last(std::size_t count) const;
  std::vector<varnel::ibkr::wire::HistoricalTickLast> from(std::int64_t start, std::size_t count) const;
  std::vector<varnel::ibkr::wire::HistoricalTickLast> up_to(std::int64_t end, std::size_t count) const;

  std::size_t size() const { return prints_.size(); }

 private:
  std::vector<varnel::ibkr::wire::HistoricalTickLast> prints_;  // in time order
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
