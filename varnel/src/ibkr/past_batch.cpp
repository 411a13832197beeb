#include "ibkr/past_batch.hpp"

#include <utility>

#include "varnel/ibkr/odd_prices.hpp"

namespace varnel::ibkr::detail {

void PastBatch::live(const PastPrint& print, Clock::time_point now) {
  if (!live_tail_.empty() && print.time != live_tail_.back().time) live_tail_.clear();
  live_tail_.push_back(print);
  if (state_ == State::Idle) return;
  live_after_.push_back(print);
  // Live data after an answer that never said it was whole: it was.
  if (state_ == State::Collecting) {
    state_ = State::Waiting;
    due_ = now + kSeamWait;
  }
  if (prints_.empty() || print.time > prints_.back().time) settled_ = true;
}

void PastBatch::add(const wire::HistoricalTicksLast& part, std::uint64_t live_before, Clock::time_point now,
                    std::int64_t wall_now) {
  if (state_ != State::Collecting) {
    state_ = State::Collecting;
    prints_.clear();
    live_after_.clear();
    seen_before_ = live_tail_;
    live_before_ = live_before;
    settled_ = false;
  }
  for (const auto& tick : part.ticks) {
    auto print = past_print(tick);
    if (!print) continue;  // quote-only
    if (price_fault(print->price)) {
      ++odd_prices_;
      continue;
    }
    prints_.push_back(std::move(*print));
  }
  if (part.done) complete(now, wall_now);
}

void PastBatch::complete(Clock::time_point now, std::int64_t wall_now) {
  state_ = State::Waiting;
  due_ = now + kSeamWait;
  settled_ = prints_.empty() || prints_.back().time < wall_now - kSeamSlack ||
             (!live_after_.empty() && live_after_.back().time > prints_.back().time);
}

std::optional<PastBatch::Clock::time_point> PastBatch::due() const {
  if (state_ != State::Waiting) return std::nullopt;
  return due_;
}

std::optional<PastPrints> PastBatch::take(Clock::time_point now, bool force) {
  if (state_ == State::Idle) return std::nullopt;
  if (!force && (state_ != State::Waiting || (!settled_ && now < due_))) return std::nullopt;
  const std::span<const PastPrint> all(prints_);
  const auto fresh = all.subspan(past_prints_already_seen(seen_before_, all));
  const auto keep = past_prints_to_keep(fresh, live_after_);
  PastPrints out{{fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(keep)}, live_before_};
  state_ = State::Idle;
  prints_.clear();
  live_after_.clear();
  seen_before_.clear();
  return out;
}

}  // namespace varnel::ibkr::detail
