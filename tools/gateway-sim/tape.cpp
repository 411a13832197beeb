#include "tape.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

namespace gateway_sim {

namespace wire = varnel::ibkr::wire;

namespace {

wire::HistoricalTickLast past_tick(const wire::TickByTick& t) {
  return {t.time, t.attrib_mask, t.price, t.size, t.exchange, t.special_conditions};
}

}  // namespace

Tape::Tape(const Market& live, double rate, int minutes, bool fractional_sizes, std::uint64_t seed, std::int64_t now) {
  if (rate <= 0 || minutes <= 0) return;
  // The live generator on a market of its own, then moved so that it ends at the live price.
  Market past(to_price(live.bid), seed);
  std::exponential_distribution<double> gap(rate);
  double at = static_cast<double>(now - static_cast<std::int64_t>(minutes) * 60);
  for (;;) {
    at += gap(past.rng);
    if (at >= static_cast<double>(now)) break;
    auto trade = next_trade(past, 0, fractional_sizes);
    trade.time = static_cast<std::int64_t>(std::floor(at));
    prints_.push_back(past_tick(trade));
  }
  const std::int64_t shift = live.bid - past.bid;  // in ticks of a cent
  for (auto& p : prints_) {
    // Half ticks too: a print at the midpoint.
    const auto halves = std::llround(p.price * 200.0) + 2 * shift;
    p.price = static_cast<double>(std::max<std::int64_t>(1, halves)) / 200.0;
  }
}

void Tape::record(const wire::TickByTick& live_print) { prints_.push_back(past_tick(live_print)); }

std::vector<wire::HistoricalTickLast> Tape::last(std::size_t count) const {
  const auto n = std::min(count, prints_.size());
  return {prints_.end() - static_cast<std::ptrdiff_t>(n), prints_.end()};
}

std::vector<wire::HistoricalTickLast> Tape::from(std::int64_t start, std::size_t count) const {
  auto first = std::find_if(prints_.begin(), prints_.end(), [&](const auto& p) { return p.time >= start; });
  const auto n = std::min<std::size_t>(count, static_cast<std::size_t>(prints_.end() - first));
  return {first, first + static_cast<std::ptrdiff_t>(n)};
}

std::vector<wire::HistoricalTickLast> Tape::up_to(std::int64_t end, std::size_t count) const {
  auto stop = std::find_if(prints_.begin(), prints_.end(), [&](const auto& p) { return p.time > end; });
  const auto n = std::min<std::size_t>(count, static_cast<std::size_t>(stop - prints_.begin()));
  return {stop - static_cast<std::ptrdiff_t>(n), stop};
}

std::optional<std::int64_t> parse_tws_time(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char sep = 0;
  int used = 0;
  if (std::sscanf(text.c_str(), "%4d%2d%2d%c%2d:%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &s, &used) != 7) {
    return std::nullopt;
  }
  const std::string zone = text.substr(static_cast<std::size_t>(used));
  const bool utc = sep == '-' ? zone.empty() : sep == ' ' && (zone == " UTC" || zone == " GMT");
  if (!utc || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return std::nullopt;
  const std::chrono::year_month_day day{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                        std::chrono::day(static_cast<unsigned>(d))};
  if (!day.ok()) return std::nullopt;
  const auto midnight = std::chrono::sys_days(day).time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(midnight).count() + h * 3600 + mi * 60 + s;
}

}  // namespace gateway_sim
