// Contract of the bounded channel: order, back-pressure, end of stream, vanished receiver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "support/run_blocking.hpp"
#include "varnel/runtime/channel.hpp"
#include "varnel/runtime/runtime.hpp"
#include "varnel/runtime/select.hpp"
#include "varnel/runtime/task.hpp"

using namespace std::chrono_literals;
using varnel::runtime::make_channel;
using varnel::runtime::Receiver;
using varnel::runtime::Runtime;
using varnel::runtime::Sender;
using varnel::testing::run_blocking;

namespace {

// Exercises the channel between coroutines on a two-thread runtime and the test thread, which
// looks at the receiver directly or blocks in run_blocking(). Senders and receivers are mostly
// moved into a coroutine as parameters, so they live in its frame and are dropped when it ends;
// that drop is what ends the stream or tells the other side. Tests of a waiting sender first let
// it block, check that its result has not changed, and only then make room or close the receiver.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

TEST(Channel, DeliversEveryRecordInOrderThroughASmallBuffer) {
  Runtime rt(2);
  auto [tx, rx] = make_channel<int>(rt.executor(), 4);
  constexpr int kCount = 20000;
  auto producer = varnel::runtime::spawn(rt.executor(), [](Sender<int> tx) -> asio::awaitable<void> {
    for (int i = 0; i < kCount; ++i) {
      // A false send means the receiver is gone, as after the consumer's early -1, so the producer
      // stops too.
      if (!co_await tx.send(i)) co_return;
    }
  }(std::move(tx)));
  int got = run_blocking(rt.executor(), [](Receiver<int> rx) -> asio::awaitable<int> {
    int expected = 0;
    while (auto v = co_await rx.recv()) {
      // expected is both the next value and the count so far: a lost 5 shows as 6 against 5 and
      // gives -1, while a lost tail gives a count below kCount.
      if (*v != expected) co_return -1;
      ++expected;
    }
    co_return expected;
  }(std::move(rx)));
  EXPECT_EQ(got, kCount);
}

TEST(Channel, FullChannelMakesTheSenderWaitUntilARecordIsTaken) {
  Runtime rt(2);
  auto [tx, rx] = make_channel<int>(rt.executor(), 2);
  std::atomic<int> sent{0};
  auto producer = varnel::runtime::spawn(
      rt.executor(), [](Sender<int> tx, std::atomic<int>& sent) -> asio::awaitable<void> {
        for (int i = 0; i < 3; ++i) {
          co_await tx.send(i);
          // Counted only after the send has completed, so a waiting send is not included.
          ++sent;
        }
      }(std::move(tx), sent));
  // Waits up to a second for the two sends that fit; the further 50 ms give a third send that
  // wrongly passed time to show.
  for (int i = 0; i < 200 && sent.load() < 2; ++i) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sent.load(), 2) << "the third send must wait for room";
  EXPECT_EQ(rx.queued(), 2u);
  // Taking the 0 frees one place, which lets the third send and then the join below complete.
  EXPECT_EQ(rx.try_recv(), 0);
  run_blocking(rt.executor(), producer.join());
  EXPECT_EQ(sent.load(), 3);
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv(), 2);
}

TEST(Channel, ReceiverSeesTheEndOnlyAfterTakingEveryQueuedRecord) {
  Runtime rt(2);
  auto [tx, rx] = make_channel<std::string>(rt.executor(), 10);
  run_blocking(rt.executor(), [](Sender<std::string> tx) -> asio::awaitable<void> {
    co_await tx.send("a");
    co_await tx.send("b");
    co_await tx.send("c");
  }(std::move(tx)));  // the sender is dropped here
  // The sender is already gone, but three records are still queued, so this is not the end yet.
  EXPECT_FALSE(rx.ended());
  // The receiver is passed by reference here, so that it can still be asked for ended()
  // afterwards.
  auto all = run_blocking(rt.executor(), [](Receiver<std::string>& rx) -> asio::awaitable<std::string> {
    std::string s;
    while (auto v = co_await rx.recv()) s += *v;
    co_return s;
  }(rx));
  EXPECT_EQ(all, "abc");
  EXPECT_TRUE(rx.ended());
}

TEST(Channel, SendFailsAtOnceWhenTheReceiverIsGoneAlsoWhileWaitingForRoom) {
  Runtime rt(2);
  {
    auto [tx, rx] = make_channel<int>(rt.executor(), 1);
    rx.close();
    EXPECT_FALSE(run_blocking(rt.executor(), tx.send(1)));
  }
  {
    auto [tx, rx] = make_channel<int>(rt.executor(), 1);
    // -1 means still waiting, 1 sent and 0 refused.
    std::atomic<int> result{-1};
    auto producer = varnel::runtime::spawn(
        rt.executor(), [](Sender<int> tx, std::atomic<int>& r) -> asio::awaitable<void> {
          co_await tx.send(1);
          r = (co_await tx.send(2)) ? 1 : 0;  // waits: the channel is full
        }(std::move(tx), result));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(result.load(), -1);
    rx.close();
    // The join comes before the block ends, because the producer writes to result by reference.
    run_blocking(rt.executor(), producer.join());
    EXPECT_EQ(result.load(), 0);
  }
}

// Batches through a buffer smaller than a batch: the sender fills what room there is, waits, and
// goes on; the receiver takes runs of records. Nothing is lost, duplicated or reordered.
TEST(Channel, BatchesCrossASmallBufferInOrder) {
  Runtime rt(2);
  auto [tx, rx] = make_channel<int>(rt.executor(), 5);
  constexpr int kCount = 20000;
  auto producer = varnel::runtime::spawn(rt.executor(), [](Sender<int> tx) -> asio::awaitable<void> {
    std::vector<int> batch;
    for (int i = 0; i < kCount; ++i) {
      batch.push_back(i);
      if (batch.size() == static_cast<std::size_t>(1 + i % 13)) {
        if (!co_await tx.send_all(batch)) co_return;
        // A successful send_all() must leave the batch empty. Leftovers would go out again with
        // the next records, so the producer stops and the count falls short.
        if (!batch.empty()) co_return;
      }
    }
    co_await tx.send_all(batch);
  }(std::move(tx)));
  int got = run_blocking(rt.executor(), [](Receiver<int> rx) -> asio::awaitable<int> {
    int expected = 0;
    std::vector<int> run;
    for (;;) {
      run.clear();
      if (rx.try_recv_some(run, 3) == 0) {
        // The end is checked only after a take found nothing. ready() must also return when the
        // sender goes, or this loop would never get back here.
        if (rx.ended()) co_return expected;
        co_await rx.ready();
        continue;
      }
      // A separate code tells a run over the limit of 3 from a wrong order.
      if (run.size() > 3) co_return -2;
      for (int v : run) {
        if (v != expected) co_return -1;
        ++expected;
      }
    }
  }(std::move(rx)));
  EXPECT_EQ(got, kCount);
}

TEST(Channel, BatchSendFailsWhenTheReceiverGoesWhileItWaitsForRoom) {
  Runtime rt(2);
  auto [tx, rx] = make_channel<int>(rt.executor(), 2);
  std::atomic<int> result{-1};
  auto producer = varnel::runtime::spawn(
      rt.executor(), [](Sender<int> tx, std::atomic<int>& r) -> asio::awaitable<void> {
        std::vector<int> batch{1, 2, 3, 4};
        r = (co_await tx.send_all(batch)) ? 1 : 0;  // two fit, then it waits
      }(std::move(tx), result));
  for (int i = 0; i < 200 && rx.queued() < 2; ++i) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(result.load(), -1);
  EXPECT_EQ(rx.queued(), 2u);
  rx.close();
  run_blocking(rt.executor(), producer.join());
  // Two of the four records were accepted, yet the batch as a whole counts as failed.
  EXPECT_EQ(result.load(), 0);
}

TEST(Channel, ReadinessWaitTakesNothingSoARacedLoserLosesNoRecord) {
  // A consumer that races channel readiness against a fast timer many times must still see every
  // record exactly once.
  Runtime rt(2);
  auto [tx, rx] = make_channel<int>(rt.executor(), 8);
  constexpr int kCount = 3000;
  auto producer = varnel::runtime::spawn(rt.executor(), [](Sender<int> tx) -> asio::awaitable<void> {
    for (int i = 0; i < kCount; ++i) {
      co_await tx.send(i);
      // The pause after every 64th record lets the channel run dry, so the consumer really waits
      // and the timer gets chances to win.
      if (i % 64 == 0) co_await sleep_for(1ms);
    }
  }(std::move(tx)));
  int got = run_blocking(rt.executor(), [](Receiver<int> rx) -> asio::awaitable<int> {
    int expected = 0;
    for (;;) {
      co_await varnel::runtime::wait_any(rx.ready(), sleep_for(1ms));
      // Drains whichever side won, because ready() only reports and hands over no record.
      while (auto v = rx.try_recv()) {
        if (*v != expected) co_return -1;
        ++expected;
      }
      // A record that arrives after the drain keeps ended() false, so the next round picks it up.
      if (rx.ended()) co_return expected;
    }
  }(std::move(rx)));
  EXPECT_EQ(got, kCount);
}

TEST(Channel, AbortingATaskThatWaitsOnReceiveEndsIt) {
  Runtime rt(2);
  auto [tx, rx] = make_channel<int>(rt.executor(), 1);
  auto consumer = varnel::runtime::spawn(rt.executor(), [](Receiver<int> rx) -> asio::awaitable<void> {
    while (co_await rx.recv()) {
    }
  }(std::move(rx)));
  // Gives the consumer time to reach recv() on the empty channel. tx stays alive here, so only the
  // abort can end the loop.
  std::this_thread::sleep_for(20ms);
  consumer.abort();
  run_blocking(rt.executor(), consumer.join());
  EXPECT_TRUE(consumer.finished());
  EXPECT_FALSE(tx.receiver_alive()) << "the aborted task dropped its receiver";
}

}  // namespace
