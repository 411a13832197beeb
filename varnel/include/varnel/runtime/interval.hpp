#pragma once
// A periodic timer: the first tick is due at once; ticks missed while the owner was busy are
// skipped, so ticks stay on the grid that started at creation and never come in a burst.
#include <chrono>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace varnel::runtime {

class IntervalTimer {
 public:
  using clock = std::chrono::steady_clock;

  IntervalTimer(const asio::any_io_executor& ex, clock::duration period)
      : timer_(ex), period_(period), next_(clock::now()) {}

  bool due() const { return clock::now() >= next_; }

  // Waits until the next tick is due without consuming it, so it can be raced.
  asio::awaitable<void> ready() {
    if (due()) co_return;
    timer_.expires_at(next_);
    co_await timer_.async_wait(asio::use_awaitable);
  }

  // Consumes the due tick and moves to the next grid point after now.
  void consume() {
    const auto now = clock::now();
    next_ += period_;
    if (next_ <= now) next_ += ((now - next_) / period_ + 1) * period_;
  }

  // Waits for the next tick and consumes it.
  asio::awaitable<void> tick() {
    co_await ready();
    consume();
  }

  clock::time_point next_tick() const { return next_; }

 private:
  asio::steady_timer timer_;
  clock::duration period_;
  clock::time_point next_;
};

}  // namespace varnel::runtime
