#pragma once
// A spawned coroutine with a handle: abort() cancels it at its current waiting point, join() waits
// for its end. Each task runs on its own strand so the abort signal is emitted in step with it.
#include <exception>
#include <memory>
#include <mutex>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "varnel/runtime/notify.hpp"

namespace varnel::runtime {

class TaskHandle {
 public:
  TaskHandle() = default;

  // Requests cancellation; the task ends at its current or next waiting point.
  void abort() const {
    if (!s_) return;
    asio::post(s_->strand, [s = s_] { s->signal.emit(asio::cancellation_type::terminal); });
  }

  // Waits until the task has ended, however it ended.
  asio::awaitable<void> join() const {
    if (!s_) co_return;
    for (;;) {
      {
        std::lock_guard lk(s_->m);
        if (s_->done) break;
      }
      co_await s_->finished.wait();
    }
    s_->finished.notify();  // pass the wake-up on to any other joiner
  }

  bool finished() const {
    if (!s_) return true;
    std::lock_guard lk(s_->m);
    return s_->done;
  }

  // How the task ended: null when it returned normally (or has not ended).
  std::exception_ptr exception() const {
    if (!s_) return nullptr;
    std::lock_guard lk(s_->m);
    return s_->error;
  }

  explicit operator bool() const { return s_ != nullptr; }

  friend TaskHandle spawn(const asio::any_io_executor& ex, asio::awaitable<void> body);

 private:
  struct State {
    explicit State(const asio::any_io_executor& ex) : strand(asio::make_strand(ex)), finished(ex) {}
    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal signal;
    std::mutex m;
    bool done = false;
    std::exception_ptr error;
    Notify finished;
  };
  std::shared_ptr<State> s_;
};

inline TaskHandle spawn(const asio::any_io_executor& ex, asio::awaitable<void> body) {
  TaskHandle h;
  h.s_ = std::make_shared<TaskHandle::State>(ex);
  asio::co_spawn(h.s_->strand, std::move(body),
                 asio::bind_cancellation_slot(h.s_->signal.slot(),
                                              [s = h.s_](std::exception_ptr e) {
                                                {
                                                  std::lock_guard lk(s->m);
                                                  s->done = true;
                                                  s->error = e;
                                                }
                                                s->finished.notify();
                                              }));
  return h;
}

}  // namespace varnel::runtime
