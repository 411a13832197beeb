#include "varnel/flow/order_flow.hpp"

#include <algorithm>

namespace varnel::flow {

Aggressor OrderFlow::record(std::int64_t time_ms, double price, std::int64_t size,
                            std::optional<double> best_bid, std::optional<double> best_ask) {
  if (!counts(price, size)) return Aggressor::Unknown;
  const Aggressor side = classify_aggressor(price, best_bid, best_ask, ticks_);
  add({time_ms, price, size, side});
  return side;
}

bool OrderFlow::add(const Print& print) {
  if (!counts(print.price, print.size)) return false;
  const PriceKey key = level_key(print.price);
  ticks_.record(key);
  profile_.add(key, print.side, print.size);
  const std::int64_t bar = footprint_.add(print.time_ms, key, print.side, print.size);
  notional_ += print.price * static_cast<double>(print.size);

  pending_volumes_.add(print.side, print.size);
  if (pending_.size() == kMaxPendingPrints) {
    // Nobody publishes: keep the latest half, and let the next publication be a snapshot.
    pending_.erase(pending_.begin(), pending_.begin() + kMaxPendingPrints / 2);
    dropped_ += kMaxPendingPrints / 2;
    changed_levels_.clear();
    changed_bars_.clear();
  }
  pending_.push_back(print);
  if (dropped_ == 0) {
    changed_levels_.push_back(key);
    if (changed_bars_.empty() || changed_bars_.back() != bar) changed_bars_.push_back(bar);
  }
  return true;
}

std::optional<double> OrderFlow::vwap() const {
  const std::int64_t volume = profile_.totals().total();
  if (volume <= 0) return std::nullopt;
  return notional_ / static_cast<double>(volume);
}

OrderFlowPublication OrderFlow::publish(bool snapshot) {
  OrderFlowPublication out;
  out.snapshot = snapshot || dropped_ > 0;
  out.prints.swap(pending_);
  out.prints_dropped = dropped_;
  out.delta = pending_volumes_.delta();
  out.volumes = profile_.totals();
  out.cvd = cvd();
  out.vwap = vwap();
  out.value_area = profile_.value_area();

  if (out.snapshot) {
    out.levels.assign(profile_.levels().begin(), profile_.levels().end());
    out.bars.assign(footprint_.bars().begin(), footprint_.bars().end());
  } else {
    std::sort(changed_levels_.begin(), changed_levels_.end());
    changed_levels_.erase(std::unique(changed_levels_.begin(), changed_levels_.end()),
                          changed_levels_.end());
    out.levels.reserve(changed_levels_.size());
    for (const PriceKey key : changed_levels_) out.levels.push_back(*profile_.find(key));
    std::sort(changed_bars_.begin(), changed_bars_.end());
    changed_bars_.erase(std::unique(changed_bars_.begin(), changed_bars_.end()), changed_bars_.end());
    out.bars.reserve(changed_bars_.size());
    for (const std::int64_t start : changed_bars_) out.bars.push_back(*footprint_.find(start));
  }

  dropped_ = 0;
  pending_volumes_ = {};
  changed_levels_.clear();
  changed_bars_.clear();
  return out;
}

}  // namespace varnel::flow
