#include "varnel/flow/aggressor.hpp"

#include <cmath>

namespace varnel::flow {

Aggressor TickRule::side_of(PriceKey level) const {
  // At the latest print's level the run of equal prints says nothing: compare with the print
  // before the run (the zero-tick rule).
  const std::optional<PriceKey>& reference = last_ && *last_ == level ? before_ : last_;
  if (!reference) return Aggressor::Unknown;
  return level > *reference ? Aggressor::Buy : Aggressor::Sell;
}

void TickRule::record(PriceKey level) {
  if (last_ && *last_ == level) return;
  before_ = last_;
  last_ = level;
}

namespace {

std::optional<PriceKey> level_of(std::optional<double> best) {
  if (!best || std::isnan(*best)) return std::nullopt;
  return level_key(*best);
}

}  // namespace

Aggressor classify_aggressor(double price, std::optional<double> best_bid,
                             std::optional<double> best_ask, const TickRule& ticks) {
  if (!std::isfinite(price)) return Aggressor::Unknown;
  const PriceKey level = level_key(price);
  const std::optional<PriceKey> bid = level_of(best_bid);
  const std::optional<PriceKey> ask = level_of(best_ask);
  const bool at_ask = ask && level >= *ask;  // at or through the ask
  const bool at_bid = bid && level <= *bid;  // at or through the bid
  if (at_ask && !at_bid) return Aggressor::Buy;
  if (at_bid && !at_ask) return Aggressor::Sell;
  return ticks.side_of(level);  // inside the spread, at a lock, inside a cross, or no quote says
}

}  // namespace varnel::flow
