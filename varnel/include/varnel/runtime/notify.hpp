#pragma once
// A wake-up with one stored permit, the building block of the channel and the watch: notify() from
// any thread; wait() completes at once when a permit is stored, otherwise at the next notify().
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "varnel/runtime/wait_queue.hpp"

namespace varnel::runtime {

class Notify {
 public:
  Notify() : s_(std::make_shared<State>()) {}
  explicit Notify(const asio::any_io_executor&) : Notify() {}

  // Wakes the waiter, or stores the permit (at most one) when nobody waits.
  void notify() {
    std::shared_ptr<detail::WaitOp> op;
    {
      std::lock_guard lk(s_->m);
      op = s_->pop_locked();
      if (!op) s_->permit = true;
    }
    if (op) op->complete({});
  }

  // Waits for a permit and consumes it. Throws asio's operation_aborted on cancellation.
  asio::awaitable<void> wait() {
    auto s = s_;
    co_await detail::park(s, [&s] { return std::exchange(s->permit, false); });
  }

  // The same for a readiness wait that is raced (runtime::wait_any): true when a permit was taken,
  // false without a throw when cancelled first.
  asio::awaitable<bool> wait_or_cancelled() {
    auto s = s_;
    const bool woken = co_await detail::park_or_cancelled(s, [&s] { return std::exchange(s->permit, false); });
    co_return woken;
  }

 private:
  struct State : detail::WaitQueue {
    bool permit = false;
  };
  std::shared_ptr<State> s_;
};

}  // namespace varnel::runtime
