#pragma once
// A periodic timer: the first tick is due at once; ticks missed while the owner was busy are
// skipped, so ticks stay on the grid that started at creation and never come in a burst.
#include <chrono>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace varnel::runtime {

class IntervalTimer {
 public:
  using clock = std::chrono::steady_clock;

  IntervalTimer(const asio::any_io_executor& ex, clock::duration period)
      : timer_(ex), period_(period), next_(clock::now()) {}

  bool due() const { return clock::now() >= next_; }

  // Waits until the next tick is due without consuming it, so it can be raced. Cancelled, it
  // returns without a throw (see runtime::wait_any).
  asio::awaitable<void> ready() {
    if (due()) co_return;
    timer_.expires_at(next_);
    std::error_code cancelled;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
  }

  // Consumes the due tick and moves to the next grid point after now.
  void consume() {
    const auto now = clock::now();
    next_ += period_;
    if (next_ <= now) next_ += ((now - next_) / period_ + 1) * period_;
  }

  // Waits for the next tick and consumes it. Throws asio's operation_aborted when cancelled.
  asio::awaitable<void> tick() {
    if (!due()) {
      timer_.expires_at(next_);
      co_await timer_.async_wait(asio::use_awaitable);
    }
    consume();
  }

  clock::time_point next_tick() const { return next_; }

 private:
  asio::steady_timer timer_;
  clock::duration period_;
  clock::time_point next_;
};

}  // namespace varnel::runtime
