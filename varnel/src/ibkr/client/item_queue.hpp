#pragma once
// The bounded queue between the socket reader (producer) and one subscription (consumer).
// A full queue makes the reader wait (back-pressure on the socket, nothing is dropped). A busy
// stream costs one lock and one wake-up per batch, not per item: the reader wakes the consumer
// once per socket read, and the consumer takes everything queued in one step (the two vectors
// trade places, so their memory is reused).
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "varnel/ibkr/client.hpp"
#include "varnel/runtime/notify.hpp"

namespace varnel::ibkr::detail {

enum class PushResult {
  Pushed,
  Full,     // wait_writable(), then push again
  Gone,     // the consumer released the subscription: drop the item
  Refused,  // an error before any data: the request failed and is over
};

template <class Item>
class ItemQueue {
 public:
  // `request_frame` is the request as sent, kept to send again when TWS asks for that.
  explicit ItemQueue(std::size_t capacity, std::string request_frame = {})
      : request_frame(std::move(request_frame)), capacity_(capacity == 0 ? 1 : capacity) {}

  const std::string request_frame;

  // ---- producer (the reader)

  // The common case of push() for a data message (a row, a trade) while the request is accepted
  // and the queue has room, built straight into the queue: moved once, no Item in between. False
  // (nothing taken) otherwise; push() then decides.
  template <class Data>
  bool stage(Data& data) {
    static_assert(!std::is_same_v<Data, Notice> && !std::is_same_v<Data, RequestError>);
    if (!accepted_seen_ || staged_.size() >= room_) return false;
    staged_.emplace_back(std::in_place_type<Data>, std::move(data));
    return true;
  }

  // Moves `item` in unless the result is Full (then it is left untouched). Does not wake the
  // consumer: the reader calls wake() before it next waits. Once the request is accepted, data
  // items are staged on the reader's side, up to the room the queue had when it last looked, and
  // move under the lock together: a flood then takes one lock per socket read, not one per row.
  PushResult push(Item& item) {
    if (accepted_seen_ && staged_.size() < room_ && is_data(item)) {
      staged_.push_back(std::move(item));
      return PushResult::Pushed;
    }
    bool refused = false;
    {
      std::lock_guard lk(m_);
      flush_locked();
      if (consumer_gone_) return PushResult::Gone;
      if (const auto* error = std::get_if<RequestError>(&item); error && !accepted_) {
        failure_ = error->code != 0 ? Error{error->message, ErrorKind::Tws, error->code}
                                    : Error{error->message, ErrorKind::Protocol};
        ended_ = true;
        refused = true;
      } else if (items_.size() >= capacity_) {
        producer_waiting_ = true;
        return PushResult::Full;
      } else {
        if (is_data(item)) accepted_ = accepted_seen_ = true;
        items_.push_back(std::move(item));
        room_ = items_.size() < capacity_ ? capacity_ - items_.size() : 0;
        return PushResult::Pushed;
      }
    }
    if (refused) wake();
    return PushResult::Refused;
  }

  // Queues a notice even when the queue is full, so the reader can hand one notice to every
  // subscription without waiting for any of them; false when the consumer has gone.
  bool push_notice(Notice notice) {
    {
      std::lock_guard lk(m_);
      flush_locked();
      if (consumer_gone_ || ended_) return false;
      items_.emplace_back(std::in_place_type<Notice>, std::move(notice));
      room_ = items_.size() < capacity_ ? capacity_ - items_.size() : 0;
    }
    wake();
    return true;
  }

  // Hands over the staged items and wakes the consumer if it waits for items.
  void wake() {
    bool waiting = false;
    {
      std::lock_guard lk(m_);
      flush_locked();
      waiting = std::exchange(consumer_waiting_, false);
    }
    if (waiting) readable_.notify();
  }

  // Touched by the reader only: whether a wake() is already due for this queue.
  bool wake_due = false;

  asio::awaitable<void> wait_writable() { co_await writable_.wait(); }

  // No more items (after the staged ones); a request not yet accepted fails with `reason`.
  void end(Error reason) {
    {
      std::lock_guard lk(m_);
      flush_locked();
      if (ended_) return;
      ended_ = true;
      if (!accepted_) failure_ = std::move(reason);
    }
    readable_.notify();
  }

  // ---- consumer (the subscription handle)

  // Moves every queued item into `out`, which must be empty; true when something was taken or
  // the stream has ended, false when the caller must wait_readable() first.
  bool take_all(std::vector<Item>& out) {
    bool wake = false;
    {
      std::lock_guard lk(m_);
      if (items_.empty()) {
        if (ended_) return true;
        consumer_waiting_ = true;
        return false;
      }
      out.swap(items_);
      wake = std::exchange(producer_waiting_, false);
    }
    if (wake) writable_.notify();
    return true;
  }

  asio::awaitable<void> wait_readable() { co_await readable_.wait(); }
  // The same for a raced readiness wait: false, without a throw, when cancelled first.
  asio::awaitable<bool> readable_or_cancelled() {
    const bool woken = co_await readable_.wait_or_cancelled();
    co_return woken;
  }

  // Accepted (a data item arrived), refused (the error's text), or still waiting (nothing).
  std::optional<Status> answer() {
    std::lock_guard lk(m_);
    if (accepted_) return ok_status();
    if (ended_) return Status(failure_);
    consumer_waiting_ = true;
    return std::nullopt;
  }

  // Why the stream ended before any data; nothing while it runs or once data came.
  std::optional<Error> refusal() {
    std::lock_guard lk(m_);
    if (accepted_ || !ended_) return std::nullopt;
    return failure_;
  }

  // The consumer has gone: the reader drops later items and stops waiting for room. True when
  // the request still runs at TWS (neither refused nor ended), so it needs a cancel.
  bool close() {
    bool running = false;
    {
      std::lock_guard lk(m_);
      consumer_gone_ = true;
      items_.clear();
      running = !ended_;
    }
    writable_.notify();
    return running;
  }

 private:
  // Staged items always fit: there are never more than the room seen at the last flush, and only
  // the consumer takes items out in between.
  void flush_locked() {
    if (consumer_gone_) {
      staged_.clear();
    } else if (items_.empty()) {
      items_.swap(staged_);  // the consumer took everything: no item moves, the memory is reused
    } else {
      for (auto& item : staged_) items_.push_back(std::move(item));
      staged_.clear();
    }
    room_ = consumer_gone_ || items_.size() >= capacity_ ? 0 : capacity_ - items_.size();
  }

  static bool is_data(const Item& item) {
    return !std::holds_alternative<Notice>(item) && !std::holds_alternative<RequestError>(item);
  }

  const std::size_t capacity_;
  std::mutex m_;
  std::vector<Item> items_;
  bool accepted_ = false;
  bool ended_ = false;
  bool consumer_gone_ = false;
  Error failure_;
  // Set by a side before it parks, so the other side notifies only when needed.
  bool consumer_waiting_ = false;
  bool producer_waiting_ = false;
  // The reader's own: staged data items, the room they may fill, and whether data was accepted.
  std::vector<Item> staged_;
  std::size_t room_ = 0;
  bool accepted_seen_ = false;
  runtime::Notify readable_;
  runtime::Notify writable_;
};

}  // namespace varnel::ibkr::detail
