#pragma once
// The past prints a trade subscription gets ahead of its live ones (tick-by-tick with
// numberOfTicks > 0), on their way out. TWS's prints carry whole seconds, so the live stream may
// repeat some of the batch's last second: those prints wait until the live prints of that second
// are in (a live print of a later second came, or kSeamWait passed), then the seam takes off any
// twice. Prints older than the wall clock by kSeamSlack cannot meet a live print and go at once,
// so a quiet stock's last prints show without a wait. A batch that comes after live prints (TWS
// starting the stream over) first loses what those live prints hold already.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "varnel/ibkr/past_prints.hpp"
#include "varnel/ibkr/wire/messages.hpp"

namespace varnel::ibkr::detail {

class PastBatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kSeamWait{1000};
  static constexpr std::int64_t kSeamSlack = 2;  // seconds

  // A live print went into the trade channel.
  void live(const PastPrint& print, Clock::time_point now);
  // A part of TWS's answer. `live_before`: live records in the channel so far; `wall_now`: the
  // wall clock in seconds since the epoch.
  void add(const wire::HistoricalTicksLast& part, std::uint64_t live_before, Clock::time_point now,
           std::int64_t wall_now);
  // Whether parts of an answer are coming in.
  bool collecting() const { return state_ == State::Collecting; }
  // When the waiting batch goes at the latest; nothing while none waits.
  std::optional<Clock::time_point> due() const;
  // The batch once it may go (`force`: whatever has come, now); nothing otherwise.
  std::optional<PastPrints> take(Clock::time_point now, bool force = false);
  // Ticks left out of the batches taken so far because of a price no stock can have.
  std::uint64_t odd_prices() const { return odd_prices_; }

 private:
  enum class State { Idle, Collecting, Waiting };

  void complete(Clock::time_point now, std::int64_t wall_now);

  State state_ = State::Idle;
  std::vector<PastPrint> prints_;
  std::vector<PastPrint> live_tail_;    // the live prints of the latest live second
  std::vector<PastPrint> seen_before_;  // live_tail_ when the batch began
  std::vector<PastPrint> live_after_;   // live prints since the batch began
  std::uint64_t live_before_ = 0;
  bool settled_ = false;
  Clock::time_point due_{};
  std::uint64_t odd_prices_ = 0;
};

}  // namespace varnel::ibkr::detail
