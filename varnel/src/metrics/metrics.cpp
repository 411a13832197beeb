#include "varnel/metrics.hpp"

#include <cmath>

namespace varnel::metrics {

namespace {

// Totals are whole share counts; their sum and difference wrap instead of overflowing into UB.
std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrapping_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

}  // namespace

MetricsSnapshot MetricsTracker::update(std::int64_t bid_total, std::int64_t ask_total,
                                       std::optional<double> best_bid) {
  MetricsSnapshot out;
  out.pressure = ask_total > 0 ? static_cast<double>(bid_total) / static_cast<double>(ask_total)
                               : kNeutralPressure;

  pressure_history.push_back(out.pressure);
  if (pressure_history.size() > kWindow) pressure_history.pop_front();

  const std::size_t n = pressure_history.size();
  if (n >= kMinSamples) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += pressure_history[i];
    const double mean = sum / static_cast<double>(n);
    double squares = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double d = pressure_history[i] - mean;
      squares += d * d;
    }
    const double deviation = std::sqrt(squares / static_cast<double>(n));
    out.pressure_z = deviation > kFlatDeviation ? (out.pressure - mean) / deviation : 0.0;
  }

  const std::int64_t both = wrapping_add(bid_total, ask_total);
  if (both > 0) {
    cumulative_delta +=
        static_cast<double>(wrapping_sub(bid_total, ask_total)) / static_cast<double>(both);
  }
  out.cumulative_delta = cumulative_delta;

  if (best_bid) {
    if (last_best_bid) {
      std::optional<std::int8_t> move;
      if (*best_bid > *last_best_bid + kTickThreshold) {
        move = 1;
      } else if (*last_best_bid - kTickThreshold > *best_bid) {
        move = -1;
      }
      if (move) {
        tick_history.push_back(*move);
        if (tick_history.size() > kWindow) tick_history.pop_front();
      }
    }
    last_best_bid = best_bid;
  }

  for (std::size_t i = 0; i < tick_history.size(); ++i) {
    if (tick_history[i] > 0) ++out.upticks;
    if (tick_history[i] < 0) ++out.downticks;
  }
  return out;
}

}  // namespace varnel::metrics
