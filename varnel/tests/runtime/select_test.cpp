// Contracts of the race of readiness waits (runtime::wait_any): a loser returns without a C++
// exception (one per race would cost a search of the unwind tables of every loaded library), its
// source keeps working, and a race that is itself cancelled still ends its task.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <asio/error.hpp>

#include "support/run_blocking.hpp"
#include "varnel/runtime/channel.hpp"
#include "varnel/runtime/interval.hpp"
#include "varnel/runtime/notify.hpp"
#include "varnel/runtime/runtime.hpp"
#include "varnel/runtime/select.hpp"
#include "varnel/runtime/task.hpp"
#include "varnel/runtime/watch.hpp"

using namespace std::chrono_literals;
using varnel::runtime::Notify;
using varnel::runtime::Runtime;
using varnel::runtime::wait_any;
using varnel::testing::run_blocking;

namespace {

enum class Ended { NotYet, Completed, Cancelled, Threw };

// Awaits a readiness wait and tells how it ended: completed, returned because it was cancelled,
// or threw.
asio::awaitable<void> watched(asio::awaitable<void> wait, Ended& how) {
  try {
    how = co_await varnel::runtime::completed(std::move(wait)) ? Ended::Completed : Ended::Cancelled;
  } catch (...) {
    how = Ended::Threw;
  }
}

// Each kind of readiness wait, on a source that is not ready, and what makes it ready (nothing for
// the waits that are only ever ready with time).
class Sources {
 public:
  struct Source {
    std::string name;
    std::function<asio::awaitable<void>()> wait;
    std::function<void()> make_ready;
  };

  explicit Sources(const asio::any_io_executor& ex)
      : ex_(ex),
        records_(varnel::runtime::make_channel<int>(ex, 4)),
        readers_(varnel::runtime::make_channel<int>(ex, 4)),
        value_(ex, 0),
        value_rx_(value_.subscribe()),
        timer_(ex, 1h) {
    timer_.consume();  // its first tick is due at once, the next an hour on
  }

  std::vector<Source> all() {
    return {
        {"a channel's ready()", [this] { return records_.second.ready(); },
         [this] { EXPECT_TRUE(run_blocking(ex_, records_.first.send(1))); }},
        {"a channel's receiver_gone()", [this] { return readers_.first.receiver_gone(); },
         [this] { readers_.second.close(); }},
        {"a watch's unseen_change()", [this] { return value_rx_.unseen_change(); }, [this] { value_.send(1); }},
        {"IntervalTimer::ready()", [this] { return timer_.ready(); }, nullptr},
        {"wait_forever()", [] { return varnel::runtime::wait_forever(); }, nullptr},
        {"elapsed()", [] { return varnel::runtime::elapsed(1h); }, nullptr},
    };
  }

 private:
  asio::any_io_executor ex_;
  std::pair<varnel::runtime::Sender<int>, varnel::runtime::Receiver<int>> records_;
  std::pair<varnel::runtime::Sender<int>, varnel::runtime::Receiver<int>> readers_;
  varnel::runtime::WatchSender<int> value_;
  varnel::runtime::WatchReceiver<int> value_rx_;
  varnel::runtime::IntervalTimer timer_;
};

TEST(WaitAny, EachReadinessWaitLosesWithoutAnExceptionAndStillWinsOnceReady) {
  Runtime rt(2);
  Sources sources(rt.executor());
  Notify winner;
  for (const auto& source : sources.all()) {
    SCOPED_TRACE(source.name);
    // Lost three times in a row: each loser is cancelled while it waits, and returns.
    for (int round = 0; round < 3; ++round) {
      Ended how = Ended::NotYet;
      winner.notify();
      run_blocking(rt.executor(), wait_any(watched(source.wait(), how), winner.wait()));
      EXPECT_EQ(how, Ended::Cancelled);
    }
    if (!source.make_ready) continue;
    source.make_ready();
    Ended how = Ended::NotYet;
    run_blocking(rt.executor(), wait_any(watched(source.wait(), how), varnel::runtime::wait_forever()));
    EXPECT_EQ(how, Ended::Completed);
  }
}

// The losers return quietly, so the race reports the abort itself: the task ends at its wait_any
// with asio's operation_aborted and runs nothing after it.
TEST(WaitAny, AnAbortedTaskEndsAtItsRace) {
  Runtime rt(2);
  auto [tx, rx] = varnel::runtime::make_channel<int>(rt.executor(), 4);
  struct Seen {
    std::atomic<bool> racing{false};
    std::atomic<bool> went_on{false};
    Ended ready = Ended::NotYet, forever = Ended::NotYet, later = Ended::NotYet;
  } seen;
  auto task = varnel::runtime::spawn(
      rt.executor(), [](varnel::runtime::Receiver<int>& rx, Seen& seen) -> asio::awaitable<void> {
        // The task runs on its strand until all three wait, so the abort, posted to that strand
        // once this is seen, comes while they wait.
        seen.racing = true;
        co_await wait_any(watched(rx.ready(), seen.ready), watched(varnel::runtime::wait_forever(), seen.forever),
                          watched(varnel::runtime::elapsed(1h), seen.later));
        seen.went_on = true;
      }(rx, seen));
  while (!seen.racing) std::this_thread::yield();
  task.abort();
  run_blocking(rt.executor(), task.join());
  EXPECT_FALSE(seen.went_on.load());
  EXPECT_EQ(seen.ready, Ended::Cancelled);
  EXPECT_EQ(seen.forever, Ended::Cancelled);
  EXPECT_EQ(seen.later, Ended::Cancelled);
  ASSERT_NE(task.exception(), nullptr);
  try {
    std::rethrow_exception(task.exception());
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::error_code(asio::error::operation_aborted));
  }
  // The channel is as good as before.
  EXPECT_TRUE(run_blocking(rt.executor(), tx.send(7)));
  EXPECT_EQ(rx.try_recv().value_or(-1), 7);
}

}  // namespace
