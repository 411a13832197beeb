#pragma once
// A mutex that a task waits for without blocking its thread. Waiters are served in arrival order;
// unlock hands the mutex straight to the oldest waiter.
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "varnel/runtime/wait_queue.hpp"

namespace varnel::runtime {

class AsyncMutex {
 public:
  AsyncMutex() : s_(std::make_shared<State>()) {}
  explicit AsyncMutex(const asio::any_io_executor&) : AsyncMutex() {}

  class Lock {
   public:
    Lock() = default;
    explicit Lock(AsyncMutex* m) : m_(m) {}
    Lock(Lock&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Lock& operator=(Lock&& o) noexcept {
      if (this != &o) {
        unlock();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Lock() { unlock(); }
    void unlock() {
      if (m_) std::exchange(m_, nullptr)->release();
    }
    bool owns_lock() const { return m_ != nullptr; }

   private:
    AsyncMutex* m_ = nullptr;
  };

  asio::awaitable<Lock> lock() {
    if (!try_acquire()) {
      auto s = s_;
      co_await detail::park(s, [&s] { return !std::exchange(s->locked, true); });
    }
    co_return Lock(this);
  }

  // Non-blocking attempt; an empty Lock when the mutex is held.
  Lock try_lock() { return try_acquire() ? Lock(this) : Lock(); }

  // How many tasks wait for it at this moment (tests watch who queues behind whom).
  std::size_t waiting() const {
    std::lock_guard lk(s_->m);
    return s_->ops.size();
  }

 private:
  bool try_acquire() {
    std::lock_guard lk(s_->m);
    return !std::exchange(s_->locked, true);
  }
  void release() {
    std::shared_ptr<detail::WaitOp> next;
    {
      std::lock_guard lk(s_->m);
      next = s_->pop_locked();  // ownership passes to it; `locked` stays true
      if (!next) s_->locked = false;
    }
    if (next) next->complete({});
  }

  struct State : detail::WaitQueue {
    bool locked = false;
  };
  std::shared_ptr<State> s_;
};

// A value behind its own async mutex.
template <class T>
class Mutexed {
 public:
  template <class... A>
  explicit Mutexed(const asio::any_io_executor& ex, A&&... init)
      : m_(ex), value_(std::forward<A>(init)...) {}

  class Guard {
   public:
    Guard() = default;
    Guard(AsyncMutex::Lock l, T* v) : lock_(std::move(l)), v_(v) {}
    T& operator*() const { return *v_; }
    T* operator->() const { return v_; }

   private:
    AsyncMutex::Lock lock_;
    T* v_ = nullptr;
  };

  asio::awaitable<Guard> lock() { co_return Guard(co_await m_.lock(), &value_); }
  std::size_t waiting() const { return m_.waiting(); }

 private:
  AsyncMutex m_;
  T value_;
};

}  // namespace varnel::runtime
