// Past prints: what a tick stands for, the seam with newer prints, and asking TWS for an interval.
#include "varnel/ibkr/past_prints.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "varnel/ibkr.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/ibkr/odd_prices.hpp"
#include "varnel/log.hpp"

namespace varnel::ibkr {

namespace {

std::optional<PastPrint> print_of(std::int64_t time, double price, const wire::Decimal& size, std::string exchange,
                                  std::int32_t mask, std::string conditions) {
  if (!size || !(*size > 0.0)) return std::nullopt;  // a quote-only tick, no trade
  return PastPrint{time, price, *size, std::move(exchange), mask, std::move(conditions)};
}

bool same_print(const PastPrint& a, const PastPrint& b) {
  return a.price == b.price && a.size == b.size && a.exchange == b.exchange;
}

// [first, last) of the prints of second `s`, which follow those before it.
std::pair<std::size_t, std::size_t> second_of(std::span<const PastPrint> prints, std::int64_t s) {
  std::size_t first = 0;
  while (first < prints.size() && prints[first].time < s) ++first;
  std::size_t last = first;
  while (last < prints.size() && prints[last].time == s) ++last;
  return {first, last};
}

// The longest run of prints that ends `ours` and begins `theirs`: the same prints seen twice. Where
// identical prints repeat more than one run fits; the longest never shows a print twice.
std::size_t shared_run(std::span<const PastPrint> ours, std::span<const PastPrint> theirs) {
  std::size_t shared = std::min(ours.size(), theirs.size());
  for (; shared > 0; --shared) {
    if (std::equal(ours.end() - static_cast<std::ptrdiff_t>(shared), ours.end(), theirs.begin(), same_print)) break;
  }
  return shared;
}

}  // namespace

std::optional<PastPrint> past_print(const wire::HistoricalTickLast& tick) {
  return print_of(tick.time, tick.price, tick.size, tick.exchange, tick.mask, tick.special_conditions);
}

std::optional<PastPrint> past_print(const wire::TickByTick& trade) {
  return print_of(trade.time, trade.price, trade.size, trade.exchange, trade.attrib_mask, trade.special_conditions);
}

std::size_t past_prints_to_keep(std::span<const PastPrint> older, std::span<const PastPrint> newer) {
  if (newer.empty()) return older.size();
  const std::int64_t seam = newer.front().time;
  const auto [first, last] = second_of(older, seam);
  const auto [newer_first, newer_last] = second_of(newer, seam);
  return last - shared_run(older.subspan(first, last - first), newer.subspan(newer_first, newer_last - newer_first));
}

std::size_t past_prints_already_seen(std::span<const PastPrint> older, std::span<const PastPrint> newer) {
  if (older.empty()) return 0;
  const std::int64_t seam = older.back().time;
  std::size_t tail = older.size();
  while (tail > 0 && older[tail - 1].time == seam) --tail;
  const auto [first, last] = second_of(newer, seam);
  return first + shared_run(older.subspan(tail), newer.subspan(first, last - first));
}

std::string tws_utc_time(std::int64_t epoch_seconds) {
  const std::chrono::sys_seconds at{std::chrono::seconds(epoch_seconds)};
  return fmt::format("{:%Y%m%d-%H:%M:%S}", at);
}

asio::awaitable<Result<std::vector<PastPrint>>> fetch_past_prints(SharedClient client, std::string symbol,
                                                                 PastPrintsQuery query,
                                                                 std::chrono::milliseconds timeout) {
  auto log = varnel::log::get("varnel::ibkr");
  if (query.start.has_value() == query.end.has_value() || query.count < 1 || query.count > kMaxPastPrints) {
    co_return Error{fmt::format("past prints need either a start or an end, and 1 to {} prints", kMaxPastPrints)};
  }
  wire::ReqHistoricalTicks request;
  request.contract = wire::stock_contract(symbol);
  if (query.start) request.start_date_time = tws_utc_time(*query.start);
  if (query.end) request.end_date_time = tws_utc_time(*query.end);
  request.number_of_ticks = query.count;
  request.what_to_show = "TRADES";
  const std::string asked = query.start ? fmt::format("{} from {} UTC", query.count, request.start_date_time)
                                        : fmt::format("{} up to {} UTC", query.count, request.end_date_time);
  log->info("Requesting past prints for {} ({})", symbol, asked);
  auto ticks = co_await client->historical_ticks(std::move(request), timeout);
  if (!ticks) {
    log->warn("Failed to fetch past prints for {}: {}", symbol, ticks.error());
    co_return ticks.failure();
  }
  std::vector<PastPrint> prints;
  prints.reserve(ticks->size());
  OddPriceFilter odd_prices(symbol);
  for (const auto& tick : ticks.value()) {
    auto print = past_print(tick);
    if (!print) continue;
    if (!odd_prices.admit(TradeUpdate{utc_time_of_day(print->time), print->price, size_to_shares(print->size),
                                      print->exchange})) {
      continue;
    }
    prints.push_back(std::move(*print));
  }
  odd_prices.flush();
  log->info("Past prints for {} ({}): {}", symbol, asked, prints.size());
  co_return prints;
}

}  // namespace varnel::ibkr
