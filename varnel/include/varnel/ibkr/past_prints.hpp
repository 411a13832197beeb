#pragma once
// Prints from before a session began, as TWS keeps them: whole-second times, oldest first. Two
// ways to get them: the trade subscription asks for the last ones first (subscribe_trades with
// past_prints > 0), and fetch_past_prints asks for those of an interval (REQ_HISTORICAL_TICKS).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace varnel::ibkr {

namespace wire {
struct HistoricalTickLast;
struct TickByTick;
}  // namespace wire

// TWS gives at most this many past prints for one request.
inline constexpr std::int32_t kMaxPastPrints = 1000;

// One print, with all TWS says of it.
struct PastPrint {
  std::int64_t time = 0;  // seconds since the epoch, UTC (whole seconds)
  double price = 0.0;
  double size = 0.0;  // as TWS gives it: fractional sizes stay
  std::string exchange;
  std::int32_t attrib_mask = 0;  // bit 0 past limit, bit 1 unreported
  std::string special_conditions;
  bool operator==(const PastPrint&) const = default;
};

// The past prints of one (re)start of a trade subscription, oldest first, none of them also a
// live record. They come before the live record numbered `live_before` (counting the trade
// channel's records from 0): at the start that is 0; when TWS starts the stream over (1101) the
// later batch lands between the live records.
struct PastPrints {
  std::vector<PastPrint> prints;
  std::uint64_t live_before = 0;
};

// The print a past tick or a live trade stands for; nothing for a quote-only tick (size 0 or
// none). Prices no stock can have are the caller's to judge (price_fault).
std::optional<PastPrint> past_print(const wire::HistoricalTickLast& tick);
std::optional<PastPrint> past_print(const wire::TickByTick& trade);

// The seam between older and newer prints of one tape, both with whole-second times (past and
// live prints, or two pages of past ones). The newer are kept whole. Of the older, those of the
// newer's first second that the newer begin with go - matched print by print on price, size and
// exchange, in order, the longest such run when identical prints repeat - and so do any of a
// later second (the newer stream holds those already). Returns how many of `older` to keep: a
// prefix. `newer` must hold every print of its first second that has come.
std::size_t past_prints_to_keep(std::span<const PastPrint> older, std::span<const PastPrint> newer);

// The mirror image, for past prints that come after live ones (TWS starting a stream over, 1101,
// sends the last prints again): how many at the start of `newer` (those past prints) `older` (the
// live prints, up to at least all of their last second) holds already - those before older's last
// second, and the run that ends older's prints of that second and begins newer's.
std::size_t past_prints_already_seen(std::span<const PastPrint> older, std::span<const PastPrint> newer);

// Which past prints to ask for: exactly one of start and end (seconds since the epoch, UTC).
struct PastPrintsQuery {
  std::optional<std::int64_t> start;  // the `count` prints from here on
  std::optional<std::int64_t> end;    // the `count` prints up to here
  std::int32_t count = kMaxPastPrints;  // 1 to 1000; TWS may add some to complete a second

  static PastPrintsQuery from(std::int64_t start, std::int32_t count = kMaxPastPrints) {
    return {start, std::nullopt, count};
  }
  static PastPrintsQuery up_to(std::int64_t end, std::int32_t count = kMaxPastPrints) {
    return {std::nullopt, end, count};
  }
};

// A time as REQ_HISTORICAL_TICKS takes it: "yyyymmdd-hh:mm:ss", UTC.
std::string tws_utc_time(std::int64_t epoch_seconds);

}  // namespace varnel::ibkr
