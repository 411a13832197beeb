// Contracts of the watch value, the async mutex, task handles and the interval timer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "support/run_blocking.hpp"
#include "varnel/runtime/async_mutex.hpp"
#include "varnel/runtime/notify.hpp"
#include "varnel/runtime/interval.hpp"
#include "varnel/runtime/runtime.hpp"
#include "varnel/runtime/select.hpp"
#include "varnel/runtime/task.hpp"
#include "varnel/runtime/watch.hpp"

using namespace std::chrono_literals;
using varnel::runtime::AsyncMutex;
using varnel::runtime::IntervalTimer;
using varnel::runtime::Mutexed;
using varnel::runtime::Runtime;
using varnel::runtime::spawn;
using varnel::runtime::WatchReceiver;
using varnel::runtime::WatchSender;
using varnel::testing::run_blocking;

namespace {

asio::awaitable<void> sleep_ms(int ms) {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await t.async_wait(asio::use_awaitable);
}

TEST(Notify, StillWakesAfterManyCancelledWaitsAndKeepsOnePermit) {
  Runtime rt(2);
  varnel::runtime::Notify n;
  // Each race cancels the parked wait; the notify must keep working afterwards.
  for (int i = 0; i < 50; ++i) {
    run_blocking(rt.executor(), varnel::runtime::wait_any(n.wait(), sleep_ms(1)));
  }
  n.notify();
  n.notify();  // a second permit is not stored
  run_blocking(rt.executor(), n.wait());
  auto waiter = spawn(rt.executor(), n.wait());
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(waiter.finished());
  std::thread([&n] { n.notify(); }).join();
  run_blocking(rt.executor(), waiter.join());
  EXPECT_EQ(waiter.exception(), nullptr);
}

TEST(Watch, EveryReceiverSeesAChangeOnce) {
  Runtime rt(2);
  WatchSender<bool> tx(rt.executor(), false);
  auto a = tx.subscribe();
  auto b = tx.subscribe();
  EXPECT_EQ(tx.receiver_count(), 2u);
  EXPECT_FALSE(a.has_changed());
  auto waiter = spawn(rt.executor(), [](WatchReceiver<bool>& r) -> asio::awaitable<void> {
    co_await r.changed();
  }(a));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(waiter.finished());
  tx.send(true);
  run_blocking(rt.executor(), waiter.join());
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.has_changed());
  EXPECT_TRUE(run_blocking(rt.executor(), b.changed()));
  EXPECT_FALSE(b.has_changed()) << "a change is reported once";
}

TEST(Watch, AGoneSenderEndsTheWaitInsteadOfSpinning) {
  Runtime rt(2);
  auto tx = std::make_unique<WatchSender<bool>>(rt.executor(), false);
  auto rx = tx->subscribe();
  std::atomic<int> changed(-1);  // outlives the task: it is joined below
  auto waiter = spawn(rt.executor(), [](WatchReceiver<bool>& r, std::atomic<int>& res) -> asio::awaitable<void> {
    res = (co_await r.changed()) ? 1 : 0;
  }(rx, changed));
  std::this_thread::sleep_for(20ms);
  tx.reset();
  run_blocking(rt.executor(), waiter.join());
  EXPECT_EQ(changed, 0) << "the wait ends with no change";
  EXPECT_FALSE(run_blocking(rt.executor(), rx.changed()));
  EXPECT_FALSE(rx.sender_alive());
}

// A subscription task reports its refusal and ends at once: the last word must still wake the
// watcher that had read the value before it (it was lost when a gone sender meant "no change").
TEST(Watch, TheLastChangeOfAGoneSenderIsStillAnUnseenChange) {
  Runtime rt(2);
  auto tx = std::make_unique<WatchSender<int>>(rt.executor(), 0);
  auto rx = tx->subscribe();
  EXPECT_EQ(rx.get_and_mark_seen(), 0);
  tx->send(7);
  tx.reset();
  run_blocking(rt.executor(), rx.unseen_change());
  EXPECT_EQ(rx.get_and_mark_seen(), 7);

  // Nothing more can come: the wait lasts until something else wins the race.
  varnel::runtime::Notify other;
  other.notify();
  bool woke = false;
  auto watch = [&]() -> asio::awaitable<void> {
    woke = co_await varnel::runtime::completed(rx.unseen_change());
  };
  run_blocking(rt.executor(), varnel::runtime::wait_any(watch(), other.wait()));
  EXPECT_FALSE(woke);
}

TEST(Watch, ReceiverCountFollowsDroppedReceivers) {
  Runtime rt(2);
  WatchSender<int> tx(rt.executor(), 0);
  {
    auto r1 = tx.subscribe();
    auto r2 = r1.clone();
    EXPECT_EQ(tx.receiver_count(), 2u);
  }
  EXPECT_EQ(tx.receiver_count(), 0u);
}

TEST(AsyncMutex, KeepsCriticalSectionsExclusiveAcrossThreadsAndSuspensions) {
  Runtime rt(3);
  Mutexed<std::vector<int>> shared(rt.executor());
  constexpr int kTasks = 8, kRounds = 200;
  std::vector<varnel::runtime::TaskHandle> tasks;
  for (int t = 0; t < kTasks; ++t) {
    tasks.push_back(spawn(rt.executor(), [](Mutexed<std::vector<int>>& m) -> asio::awaitable<void> {
      for (int i = 0; i < kRounds; ++i) {
        auto g = co_await m.lock();
        const auto before = g->size();
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);  // suspend while holding
        g->push_back(static_cast<int>(before));
      }
    }(shared)));
  }
  for (auto& t : tasks) run_blocking(rt.executor(), t.join());
  auto g = run_blocking(rt.executor(), shared.lock());
  ASSERT_EQ(g->size(), static_cast<std::size_t>(kTasks * kRounds));
  for (std::size_t i = 0; i < g->size(); ++i) ASSERT_EQ((*g)[i], static_cast<int>(i));
}

TEST(AsyncMutex, AnAbortedWaiterDoesNotKeepTheLock) {
  Runtime rt(2);
  AsyncMutex m(rt.executor());
  auto held = run_blocking(rt.executor(), m.lock());
  auto waiter = spawn(rt.executor(), [](AsyncMutex& m) -> asio::awaitable<void> {
    auto l = co_await m.lock();
  }(m));
  std::this_thread::sleep_for(20ms);
  waiter.abort();
  run_blocking(rt.executor(), waiter.join());
  EXPECT_NE(waiter.exception(), nullptr) << "ended by the abort, not by taking the lock";
  held.unlock();
  auto again = m.try_lock();
  EXPECT_TRUE(again.owns_lock());
}

TEST(AsyncMutex, WaitingCountsTheTasksParkedForIt) {
  Runtime rt(2);
  AsyncMutex m(rt.executor());
  EXPECT_EQ(m.waiting(), 0u);
  auto held = run_blocking(rt.executor(), m.lock());
  EXPECT_EQ(m.waiting(), 0u) << "the holder does not wait";
  std::atomic<int> got{0};
  auto waiter = spawn(rt.executor(), [](AsyncMutex& m, std::atomic<int>& got) -> asio::awaitable<void> {
    auto l = co_await m.lock();
    got = 1;
  }(m, got));
  while (m.waiting() == 0) std::this_thread::yield();
  EXPECT_EQ(m.waiting(), 1u);
  held.unlock();
  run_blocking(rt.executor(), waiter.join());
  EXPECT_EQ(got.load(), 1);
  EXPECT_EQ(m.waiting(), 0u);
}

TEST(TaskHandle, AbortEndsATaskAtItsWaitingPointAndJoinReturns) {
  Runtime rt(2);
  std::atomic<bool> reached_end{false};
  auto task = spawn(rt.executor(), [](std::atomic<bool>& end) -> asio::awaitable<void> {
    co_await varnel::runtime::sleep_for(24h);
    end = true;
  }(reached_end));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(task.finished());
  task.abort();
  // Two joiners at once both return.
  auto j1 = spawn(rt.executor(), task.join());
  run_blocking(rt.executor(), task.join());
  run_blocking(rt.executor(), j1.join());
  EXPECT_TRUE(task.finished());
  EXPECT_FALSE(reached_end.load());
}

TEST(TaskHandle, JoinOfAFinishedTaskReturnsAndAbortAfterwardsIsHarmless) {
  Runtime rt(2);
  auto task = spawn(rt.executor(), []() -> asio::awaitable<void> { co_return; }());
  run_blocking(rt.executor(), task.join());
  task.abort();
  run_blocking(rt.executor(), task.join());
  EXPECT_EQ(task.exception(), nullptr);
}

TEST(IntervalTimer, FirstTickIsImmediateAndMissedTicksAreSkipped) {
  Runtime rt(2);
  IntervalTimer timer(rt.executor(), 50ms);
  const auto start = timer.next_tick();
  EXPECT_TRUE(timer.due());
  run_blocking(rt.executor(), timer.tick());  // at once
  const auto after_first = IntervalTimer::clock::now();
  // The next is the first grid point after that tick: 50 ms on, unless this thread was held up
  // longer than that (a busy machine).
  EXPECT_EQ((timer.next_tick() - start) % 50ms, 0ms);
  EXPECT_GE(timer.next_tick() - start, 50ms);
  EXPECT_LE(timer.next_tick() - after_first, 50ms);
  std::this_thread::sleep_for(180ms);  // misses several ticks
  EXPECT_TRUE(timer.due());
  timer.consume();
  const auto now = IntervalTimer::clock::now();
  // One tick taken for the whole busy period; the next stays on the grid and lies ahead.
  EXPECT_GT(timer.next_tick(), now);
  EXPECT_EQ((timer.next_tick() - start) % 50ms, 0ms);
  EXPECT_LE(timer.next_tick() - now, 50ms);
  EXPECT_FALSE(timer.due());
}

}  // namespace
