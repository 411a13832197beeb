#pragma once
// One value with change notification (the session's stop signal). Each receiver remembers the
// version it has seen; changed() reports the next change, or false once the sender is gone, so a
// waiter never spins on a dead sender.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "varnel/runtime/notify.hpp"

namespace varnel::runtime {

namespace detail {

template <class T>
struct WatchState {
  WatchState(asio::any_io_executor e, T v) : ex(std::move(e)), value(std::move(v)) {}
  asio::any_io_executor ex;
  std::mutex m;
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
  std::vector<std::weak_ptr<Notify>> waiters;  // one per receiver

  void wake_all() {
    std::vector<std::shared_ptr<Notify>> live;
    {
      std::lock_guard lk(m);
      std::erase_if(waiters, [](const auto& w) { return w.expired(); });
      for (auto& w : waiters) {
        if (auto n = w.lock()) live.push_back(std::move(n));
      }
    }
    for (auto& n : live) n->notify();
  }
};

}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  WatchReceiver() = default;
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> s) : s_(std::move(s)) {
    notify_ = std::make_shared<Notify>(s_->ex);
    std::lock_guard lk(s_->m);
    seen_ = s_->version;
    s_->waiters.push_back(notify_);
  }
  WatchReceiver(WatchReceiver&&) noexcept = default;
  WatchReceiver& operator=(WatchReceiver&&) noexcept = default;
  WatchReceiver(const WatchReceiver&) = delete;  // each receiver has its own wake-up
  WatchReceiver& operator=(const WatchReceiver&) = delete;

  WatchReceiver clone() const { return WatchReceiver(s_); }

  T get() const {
    std::lock_guard lk(s_->m);
    return s_->value;
  }

  bool has_changed() const {
    std::lock_guard lk(s_->m);
    return s_->version != seen_;
  }

  bool sender_alive() const {
    std::lock_guard lk(s_->m);
    return s_->sender_alive;
  }

  // Waits for a change not yet seen and marks it seen: true. False when the sender is gone
  // without a further change.
  asio::awaitable<bool> changed() {
    for (;;) {
      {
        std::lock_guard lk(s_->m);
        if (s_->version != seen_) {
          seen_ = s_->version;
          co_return true;
        }
        if (!s_->sender_alive) co_return false;
      }
      co_await notify_->wait();
    }
  }

  // Waits until there is a change not yet seen; marks nothing, so it can be raced. A change sent
  // just before the sender went is still one; once the sender is gone and every change has been
  // seen, nothing can come, and it waits until cancelled. Cancelled, it returns without a throw
  // (see runtime::wait_any).
  asio::awaitable<void> unseen_change() {
    for (;;) {
      {
        std::lock_guard lk(s_->m);
        if (s_->version != seen_) co_return;
      }
      const bool woken = co_await notify_->wait_or_cancelled();
      if (!woken) co_return;
    }
  }

  // Takes the current value and marks it seen.
  T get_and_mark_seen() {
    std::lock_guard lk(s_->m);
    seen_ = s_->version;
    return s_->value;
  }

 private:
  std::shared_ptr<detail::WatchState<T>> s_;
  std::shared_ptr<Notify> notify_;
  std::uint64_t seen_ = 0;
};

template <class T>
class WatchSender {
 public:
  WatchSender(const asio::any_io_executor& ex, T initial)
      : s_(std::make_shared<detail::WatchState<T>>(ex, std::move(initial))) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender() { release(); }

  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(s_); }

  T get() const {
    std::lock_guard lk(s_->m);
    return s_->value;
  }

  void send(T value) {
    {
      std::lock_guard lk(s_->m);
      s_->value = std::move(value);
      ++s_->version;
    }
    s_->wake_all();
  }

  std::size_t receiver_count() const {
    std::lock_guard lk(s_->m);
    return static_cast<std::size_t>(std::count_if(s_->waiters.begin(), s_->waiters.end(),
                                                  [](const auto& w) { return !w.expired(); }));
  }

 private:
  void release() {
    if (!s_) return;
    {
      std::lock_guard lk(s_->m);
      s_->sender_alive = false;
    }
    s_->wake_all();
    s_.reset();
  }

  std::shared_ptr<detail::WatchState<T>> s_;
};

}  // namespace varnel::runtime
