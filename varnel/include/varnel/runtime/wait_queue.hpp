#pragma once
// Parked coroutines in arrival order. The base of Notify and AsyncMutex: thread-safe, and each
// parked wait honours asio per-operation cancellation (a task abort, the loser of an `||` race).
// Hand-written because asio 1.22's concurrent_channel stops accepting try_send on a buffered
// channel once a waiting receive has been cancelled.
#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace varnel::runtime::detail {

struct WaitOp {
  virtual ~WaitOp() = default;
  // Resumes the parked coroutine on its own executor; called exactly once.
  virtual void complete(std::error_code ec) = 0;
};

template <class Handler>
struct WaitOpImpl final : WaitOp {
  explicit WaitOpImpl(Handler&& h) : handler(std::move(h)) {}
  void complete(std::error_code ec) override {
    auto ex = asio::get_associated_executor(handler);
    asio::post(ex, [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
  }
  Handler handler;
};

struct WaitQueue {
  std::mutex m;
  std::deque<std::shared_ptr<WaitOp>> ops;

  // Removes and returns the oldest waiter; the caller holds m and completes it after unlocking.
  std::shared_ptr<WaitOp> pop_locked() {
    if (ops.empty()) return nullptr;
    auto op = std::move(ops.front());
    ops.pop_front();
    return op;
  }
};

// The initiation shared by park() and park_or_cancelled(): completes at once when `try_now()` (run
// under q->m) succeeds, otherwise parks the caller until someone completes it.
template <class TryNow>
auto park_initiation(std::shared_ptr<WaitQueue>& q, TryNow& try_now) {
  return [&q, &try_now](auto handler) {
    using H = decltype(handler);
    std::unique_lock lk(q->m);
    if (try_now()) {
      lk.unlock();
      auto ex = asio::get_associated_executor(handler);
      asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(std::error_code{}); });
      return;
    }
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto op = std::make_shared<WaitOpImpl<H>>(std::move(handler));
    // Installed before the op becomes visible: once it is queued another thread may complete it.
    if (slot.is_connected()) {
      slot.assign([q, weak = std::weak_ptr<WaitOp>(op)](asio::cancellation_type type) {
        if (!(type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                      asio::cancellation_type::total))) {
          return;
        }
        std::shared_ptr<WaitOp> found;
        {
          std::lock_guard lk2(q->m);
          auto self = weak.lock();
          auto it = std::find(q->ops.begin(), q->ops.end(), self);
          if (self && it != q->ops.end()) {
            found = std::move(*it);
            q->ops.erase(it);
          }
        }
        if (found) found->complete(asio::error::operation_aborted);
      });
    }
    q->ops.push_back(std::move(op));
  };
}

// Completes at once when `try_now()` (run under q->m) succeeds, otherwise parks the caller until
// someone completes it. Throws asio's operation_aborted when cancelled while parked.
template <class TryNow>
asio::awaitable<void> park(std::shared_ptr<WaitQueue> q, TryNow try_now) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(
      park_initiation(q, try_now), asio::use_awaitable);
}

// The same for a readiness wait that is raced: true when completed, false (and no exception) when
// cancelled while parked. The losers of every race are cancelled, and a C++ exception each time
// costs the whole process a search of every loaded library's unwind tables.
template <class TryNow>
asio::awaitable<bool> park_or_cancelled(std::shared_ptr<WaitQueue> q, TryNow try_now) {
  std::error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  co_await asio::async_initiate<decltype(token), void(std::error_code)>(park_initiation(q, try_now), token);
  co_return !ec;
}

}  // namespace varnel::runtime::detail
