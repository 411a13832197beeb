// The message pacer shared by every connection: whatever the threads and however they are
// scheduled, no window of its length holds more grants than its limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "varnel/ibkr/pacer.hpp"

namespace {

using namespace std::chrono_literals;
using varnel::ibkr::MessagePacer;

TEST(MessagePacer, TheFirstTurnGrantsUpToTheLimitAndTheNextWaitsForTheWindow) {
  MessagePacer pacer(5, 10s);
  const auto before = MessagePacer::clock::now();
  auto first = pacer.take(3);
  EXPECT_EQ(first.granted, 3u);
  auto second = pacer.take(3);
  EXPECT_EQ(second.granted, 2u) << "only what is left of the window";
  EXPECT_GE(second.next, before + 10s) << "the next one waits until the oldest leaves the window";
  EXPECT_EQ(pacer.take(1).granted, 0u);
}

// Several connections' writers at once, each taking its turns as the writer does. The grants of
// a run that lasted T can fill at most T / window + 1 windows.
TEST(MessagePacer, WritersOnManyThreadsTogetherStayUnderTheLimit) {
  constexpr std::size_t kLimit = 5;
  constexpr auto kWindow = 50ms;
  MessagePacer pacer(kLimit, kWindow);
  std::atomic<std::size_t> granted{0};
  const auto started = MessagePacer::clock::now();
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([&] {
      for (std::size_t mine = 0; mine < 10;) {
        const auto turn = pacer.take(3);
        mine += turn.granted;
        granted += turn.granted;
        if (turn.granted == 0) std::this_thread::sleep_until(turn.next);  // the writer's timer
      }
    });
  }
  for (auto& t : writers) t.join();
  const auto lasted = MessagePacer::clock::now() - started;
  const auto windows = static_cast<std::size_t>(lasted / kWindow) + 1;
  EXPECT_GE(granted.load(), 30u);
  EXPECT_LE(granted.load(), kLimit * windows) << "over " << windows << " windows";
  EXPECT_GE(lasted, kWindow * (30 / kLimit - 1)) << "30 messages at 5 a window need 5 full windows";
}

}  // namespace
