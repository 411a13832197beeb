#pragma once
// Bounded single-producer single-consumer channel. A full channel makes the sender wait (nothing is
// ever dropped); a send fails at once when the receiver is gone; the receiver sees the end only
// after it has taken every queued record. Written by hand because asio's channel::close() discards
// buffered records.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "varnel/runtime/notify.hpp"

namespace varnel::runtime {

namespace detail {

template <class T>
struct ChannelState {
  ChannelState(const asio::any_io_executor& ex, std::size_t cap)
      : ring(cap == 0 ? 1 : cap), readable(ex), writable(ex) {}

  std::size_t capacity() const { return ring.size(); }
  // Records move in and out once each: a flood passes millions of them.
  void push(T&& v) {
    ring[(head + count) % ring.size()].emplace(std::move(v));
    ++count;
  }
  T& front() { return *ring[head]; }
  void drop_front() {
    ring[head].reset();
    head = (head + 1) % ring.size();
    --count;
  }

  std::mutex m;
  std::vector<std::optional<T>> ring;
  std::size_t head = 0;
  std::size_t count = 0;
  bool sender_alive = true;
  bool receiver_alive = true;
  // Set by a side before it parks, so the other side notifies only when needed: keeps a flood cheap.
  bool reader_waiting = false;
  bool writer_waiting = false;
  Notify readable;
  Notify writable;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { close(); }

  // Waits while the channel is full. False when the receiver is gone (the value is dropped).
  asio::awaitable<bool> send(T value) {
    for (;;) {
      bool pushed = false;
      bool wake_reader = false;
      {
        std::lock_guard lk(s_->m);
        if (!s_->receiver_alive) co_return false;
        if (s_->count < s_->capacity()) {
          s_->push(std::move(value));
          pushed = true;
          wake_reader = std::exchange(s_->reader_waiting, false);
        } else {
          s_->writer_waiting = true;
        }
      }
      if (wake_reader) s_->readable.notify();
      if (pushed) co_return true;
      co_await s_->writable.wait();
    }
  }

  // Sends without waiting: false when the channel is full or the receiver is gone (the value is
  // dropped). For a side channel that must never hold its producer up.
  bool try_send(T value) {
    bool wake_reader = false;
    {
      std::lock_guard lk(s_->m);
      if (!s_->receiver_alive || s_->count == s_->capacity()) return false;
      s_->push(std::move(value));
      wake_reader = std::exchange(s_->reader_waiting, false);
    }
    if (wake_reader) s_->readable.notify();
    return true;
  }

  // Sends the records of `batch` in order, taking the lock once per run of free room instead of
  // once per record; waits while the channel is full. False when the receiver is gone (the rest is
  // dropped). Leaves `batch` empty.
  asio::awaitable<bool> send_all(std::vector<T>& batch) {
    std::size_t next = 0;
    while (next < batch.size()) {
      bool wake_reader = false;
      {
        std::lock_guard lk(s_->m);
        if (!s_->receiver_alive) {
          batch.clear();
          co_return false;
        }
        while (next < batch.size() && s_->count < s_->capacity()) s_->push(std::move(batch[next++]));
        if (next < batch.size()) s_->writer_waiting = true;
        if (s_->count > 0) wake_reader = std::exchange(s_->reader_waiting, false);
      }
      if (wake_reader) s_->readable.notify();
      if (next < batch.size()) co_await s_->writable.wait();
    }
    batch.clear();
    co_return true;
  }

  bool receiver_alive() const {
    std::lock_guard lk(s_->m);
    return s_->receiver_alive;
  }

  // Waits until the receiver is gone. Takes nothing and sends nothing, so it can be raced
  // against another wait: a producer waiting for its source learns at once that nobody reads.
  // Cancelled, it returns without a throw (see runtime::wait_any).
  asio::awaitable<void> receiver_gone() {
    for (;;) {
      {
        std::lock_guard lk(s_->m);
        if (!s_->receiver_alive) co_return;
        s_->writer_waiting = true;  // the receiver's next take wakes us too: we just look again
      }
      const bool woken = co_await s_->writable.wait_or_cancelled();
      if (!woken) co_return;
    }
  }

  // Ends the stream: the receiver sees the end after the queued records.
  void close() {
    if (!s_) return;
    {
      std::lock_guard lk(s_->m);
      s_->sender_alive = false;
    }
    s_->readable.notify();
    s_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  explicit operator bool() const { return s_ != nullptr; }

  // The next record, or nothing once the sender is gone and every queued record was taken.
  asio::awaitable<std::optional<T>> recv() {
    for (;;) {
      if (auto v = try_recv()) co_return v;
      if (!park_unless_ready()) {
        if (auto v = try_recv()) co_return v;
        co_return std::nullopt;  // ended
      }
      co_await s_->readable.wait();
    }
  }

  // Takes a queued record without waiting.
  std::optional<T> try_recv() {
    bool wake_writer = false;
    std::optional<T> v;
    {
      std::lock_guard lk(s_->m);
      if (s_->count == 0) return std::nullopt;
      v.emplace(std::move(s_->front()));
      s_->drop_front();
      wake_writer = std::exchange(s_->writer_waiting, false);
    }
    if (wake_writer) s_->writable.notify();
    return v;
  }

  // Appends up to `max` queued records to `out` without waiting; returns how many.
  std::size_t try_recv_some(std::vector<T>& out, std::size_t max) {
    bool wake_writer = false;
    std::size_t taken = 0;
    {
      std::lock_guard lk(s_->m);
      for (; taken < max && s_->count > 0; ++taken) {
        out.push_back(std::move(s_->front()));
        s_->drop_front();
      }
      if (taken > 0) wake_writer = std::exchange(s_->writer_waiting, false);
    }
    if (wake_writer) s_->writable.notify();
    return taken;
  }

  // True once the sender is gone and nothing is queued.
  bool ended() const {
    std::lock_guard lk(s_->m);
    return !s_->sender_alive && s_->count == 0;
  }

  std::size_t queued() const {
    std::lock_guard lk(s_->m);
    return s_->count;
  }

  // Waits until a record is queued or the stream has ended; takes nothing, so it can be raced.
  // Cancelled, it returns without a throw (see runtime::wait_any).
  asio::awaitable<void> ready() {
    bool woken = true;
    while (woken && park_unless_ready()) woken = co_await s_->readable.wait_or_cancelled();
  }

  // Lets the sender see that nobody reads any more; queued records are dropped.
  void close() {
    if (!s_) return;
    {
      std::lock_guard lk(s_->m);
      s_->receiver_alive = false;
    }
    s_->writable.notify();
    s_.reset();
  }

 private:
  // Marks the reader as waiting unless a record or the end is there; true when it must wait.
  bool park_unless_ready() {
    std::lock_guard lk(s_->m);
    if (s_->count > 0 || !s_->sender_alive) return false;
    s_->reader_waiting = true;
    return true;
  }

  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(const asio::any_io_executor& ex,
                                               std::size_t capacity) {
  auto s = std::make_shared<detail::ChannelState<T>>(ex, capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace varnel::runtime
