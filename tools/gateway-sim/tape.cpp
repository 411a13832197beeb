/*
 * Keeps prints in a deque ordered by time and answers history queries by copying a range out of
 * it. Live prints are appended by record; whichever of last, from and up_to runs first has
 * make_past put generated prints in front of them. Later queries reuse that past. parse_tws_time
 * stands apart and turns request text into epoch seconds, the unit in which the queries compare
 * times.
 */
#include "tape.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <utility>

namespace gateway_sim {

namespace wire = varnel::ibkr::wire;

namespace {

wire::HistoricalTickLast past_tick(const wire::TickByTick& t) {
  return {t.time, t.attrib_mask, t.price, t.size, t.exchange, t.special_conditions};
}

}  // namespace

Tape::Tape(double rate, int minutes, bool fractional_sizes, std::uint64_t seed)
    : rate_(rate), minutes_(minutes), fractional_(fractional_sizes), seed_(seed) {}

// Prints are appended without sorting, so callers must record them in time order; the searches in
// from and up_to depend on it.
void Tape::record(const wire::TickByTick& live_print) {
  prints_.push_back(past_tick(live_print));
  if (prints_.size() > kMaxPrints) prints_.pop_front();
}

void Tape::make_past(const Market& live, std::int64_t now) {
  // The flag is set before the other checks, so the past is attempted once even if it turns out
  // empty. A rate of zero must stop here, because it is a divisor below and the exponential
  // distribution needs a positive one.
  if (std::exchange(past_made_, true) || rate_ <= 0 || minutes_ <= 0) return;
  // It ends where the live prints begin: their first second and price.
  const std::int64_t end = prints_.empty() ? now : prints_.front().time;
  // Rounding matters because a decimal price is seldom exact in binary: 1.15 * 100.0 comes out
  // just under 115, and truncation would lose a cent.
  const std::int64_t end_ticks = prints_.empty() ? live.bid : std::llround(prints_.front().price * 100.0);
  // The span is cut to what the remaining room holds on average. At 50 prints a second an empty
  // tape has room for 200000 / 50 = 4000 seconds, so 120 minutes shrink to that; a full tape gets
  // no past.
  const double seconds = std::min(static_cast<double>(minutes_) * 60.0,
                                  static_cast<double>(kMaxPrints - std::min(kMaxPrints, prints_.size())) / rate_);
  // The live generator on a market of its own, then moved so that it ends at that price.
  Market market(to_price(end_ticks), seed_);
  std::exponential_distribution<double> gap(rate_);
  std::vector<wire::HistoricalTickLast> past;
  for (double at = static_cast<double>(end) - seconds;;) {
    at += gap(market.rng);
    if (at >= static_cast<double>(end)) break;
    auto trade = next_trade(market, 0, fractional_);
    trade.time = static_cast<std::int64_t>(std::floor(at));
    past.push_back(past_tick(trade));
  }
  // Where the random walk finishes is known only after the loop, so the whole past is moved
  // afterwards by one common offset, which keeps its price steps.
  const std::int64_t shift = end_ticks - market.bid;  // in ticks of a cent
  for (auto& p : past) {
    // Half ticks too: a print at the midpoint.
    const auto halves = std::llround(p.price * 200.0) + 2 * shift;
    // In half cents, 10.005 is 2001; a shift of -5 cents makes it 1991, or 9.955. The floor of 1
    // keeps a low price from reaching zero or below.
    p.price = static_cast<double>(std::max<std::int64_t>(1, halves)) / 200.0;
  }
  prints_.insert(prints_.begin(), past.begin(), past.end());
}

std::vector<wire::HistoricalTickLast> Tape::last(std::size_t count, const Market& live, std::int64_t now) {
  make_past(live, now);
  const auto n = std::min(count, prints_.size());
  return {prints_.end() - static_cast<std::ptrdiff_t>(n), prints_.end()};
}

std::vector<wire::HistoricalTickLast> Tape::from(std::int64_t start, std::size_t count, const Market& live,
                                                 std::int64_t now) {
  make_past(live, now);
  // Finds the first print at or after start. If there is none, first is the end and the result is
  // empty.
  auto first = std::find_if(prints_.begin(), prints_.end(), [&](const auto& p) { return p.time >= start; });
  const auto n = std::min<std::size_t>(count, static_cast<std::size_t>(prints_.end() - first));
  return {first, first + static_cast<std::ptrdiff_t>(n)};
}

std::vector<wire::HistoricalTickLast> Tape::up_to(std::int64_t end, std::size_t count, const Market& live,
                                                  std::int64_t now) {
  make_past(live, now);
  // Stops at the first print later than end, so prints within that second are included. With times
  // 10, 11, 11, 12, an end of 11 and a count of 2, both prints at 11 are returned.
  auto stop = std::find_if(prints_.begin(), prints_.end(), [&](const auto& p) { return p.time > end; });
  const auto n = std::min<std::size_t>(count, static_cast<std::size_t>(stop - prints_.begin()));
  return {stop - static_cast<std::ptrdiff_t>(n), stop};
}

std::optional<std::int64_t> parse_tws_time(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char sep = 0;
  int used = 0;
  // %n stores how many characters were consumed but is not counted in the result, so a full match
  // returns 7.
  if (std::sscanf(text.c_str(), "%4d%2d%2d%c%2d:%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &s, &used) != 7) {
    return std::nullopt;
  }
  const std::string zone = text.substr(static_cast<std::size_t>(used));
  // A dash allows nothing after the seconds, while a space requires a zone; another separator is
  // refused.
  const bool utc = sep == '-' ? zone.empty() : sep == ' ' && (zone == " UTC" || zone == " GMT");
  if (!utc || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return std::nullopt;
  const std::chrono::year_month_day day{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                        std::chrono::day(static_cast<unsigned>(d))};
  // The range checks let through days a month does not have, such as 31 April; ok() refuses them.
  if (!day.ok()) return std::nullopt;
  const auto midnight = std::chrono::sys_days(day).time_since_epoch();
  // 01:02:03 on the day after the epoch gives 86400 + 3600 + 120 + 3 = 90123.
  return std::chrono::duration_cast<std::chrono::seconds>(midnight).count() + h * 3600 + mi * 60 + s;
}

}  // namespace gateway_sim
