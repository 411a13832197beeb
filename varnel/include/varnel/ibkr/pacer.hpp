#pragma once
// The message rate TWS allows: it closes a connection whose client sends more than 50 messages a
// second (error 100). Every message the program sends, over all its connections together, takes
// its turn here, so no burst of switches, re-subscriptions or depth changes can trip it.
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace varnel::ibkr {

class MessagePacer {
 public:
  using clock = std::chrono::steady_clock;

  // 45 a second leaves room for the moment between our clock and TWS's reading of the socket.
  static constexpr std::size_t kMessagesPerSecond = 45;

  explicit MessagePacer(std::size_t per_window = kMessagesPerSecond,
                        clock::duration window = std::chrono::seconds(1));

  // The one every connection shares unless told otherwise.
  static std::shared_ptr<MessagePacer> process_wide();

  struct Turn {
    std::size_t granted;     // messages that may go now (already counted as sent)
    clock::time_point next;  // when the next one may go, if not all were granted
  };
  // Grants up to `wanted` messages now: never more than the limit within any window.
  Turn take(std::size_t wanted);

 private:
  const std::size_t per_window_;
  const clock::duration window_;
  std::mutex m_;
  std::deque<clock::time_point> sent_;  // send times within the last window, oldest first
};

}  // namespace varnel::ibkr
