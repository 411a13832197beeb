// MetricsTracker::update: pressure, its z-score, the cumulative delta and best-bid ticks.
#include "varnel/metrics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace varnel::metrics {
namespace {

// Drives MetricsTracker through sequences of update(bid total, ask total, best bid) and checks
// both the returned snapshot and the state the tracker keeps. Two parameterized suites cover a
// single first update and runs of best bids; the plain tests cover behaviour that builds up over
// several updates. Each test or case starts with a fresh tracker, because the delta, the pressure
// history and the tick window all carry over between calls. This helper copies the history by
// index, so that it can be compared with a plain vector in order.
std::vector<double> history_of(const MetricsTracker& t) {
  std::vector<double> out;
  for (std::size_t i = 0; i < t.pressure_history.size(); ++i) out.push_back(t.pressure_history[i]);
  return out;
}

struct PressureCase {
  const char* name;
  // googletest finds this friend by argument-dependent lookup and prints the case's name on
  // failure instead of its raw bytes.
  friend void PrintTo(const PressureCase& c, std::ostream* os) { *os << c.name; }
  std::int64_t bid_total;
  std::int64_t ask_total;
  // Bid total over ask total, or the neutral 1.0 when the ask total is zero or negative.
  double pressure;
  double delta;  // the first update's cumulative_delta
};

class FirstUpdateTest : public testing::TestWithParam<PressureCase> {};

TEST_P(FirstUpdateTest, GivesPressureAndDeltaButNoZScoreOrTicks) {
  const PressureCase& c = GetParam();
  MetricsTracker tracker;
  const MetricsSnapshot s = tracker.update(c.bid_total, c.ask_total, 10.0);
  EXPECT_DOUBLE_EQ(s.pressure, c.pressure);
  EXPECT_DOUBLE_EQ(s.cumulative_delta, c.delta);
  EXPECT_DOUBLE_EQ(tracker.cumulative_delta, c.delta);
  EXPECT_EQ(s.pressure_z, std::nullopt);
  EXPECT_EQ(s.upticks, 0u);
  EXPECT_EQ(s.downticks, 0u);
  EXPECT_EQ(history_of(tracker), std::vector<double>{c.pressure}) << "entered the history";
  EXPECT_EQ(tracker.last_best_bid, 10.0);
}

// The delta is (bid - ask) / (bid + ask): 300 and 100 give 200 / 400 = 0.5, and 100 and -50 give
// 150 / 50 = 3.0, so it is not clamped to one. A sum of zero or less adds nothing, as with -300
// and 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstUpdateTest,
    testing::Values(PressureCase{"BidHeavy", 300, 100, 3.0, 0.5},
                    PressureCase{"AskHeavy", 100, 300, 1.0 / 3.0, -0.5},
                    PressureCase{"AskZeroIsNeutral", 500, 0, 1.0, 1.0},
                    PressureCase{"BidZero", 0, 250, 0.0, -1.0},
                    PressureCase{"BothZeroLeavesDelta", 0, 0, 1.0, 0.0},
                    PressureCase{"NegativeAskIsNeutral", 100, -50, 1.0, 3.0},
                    PressureCase{"NegativeSumLeavesDelta", -300, 100, -3.0, 0.0}),
    [](const testing::TestParamInfo<PressureCase>& info) { return std::string(info.param.name); });

TEST(MetricsTest, DeltaAccumulatesAndBothZeroLeavesItUnchanged) {
  MetricsTracker t;
  EXPECT_DOUBLE_EQ(t.update(300, 100, std::nullopt).cumulative_delta, 0.5);
  EXPECT_DOUBLE_EQ(t.update(0, 0, std::nullopt).cumulative_delta, 0.5);
  EXPECT_DOUBLE_EQ(t.update(300, 100, std::nullopt).cumulative_delta, 1.0);
  EXPECT_DOUBLE_EQ(t.update(100, 300, std::nullopt).cumulative_delta, 0.5);
}

TEST(MetricsTest, FifthUpdateIsTheFirstWithAZScore) {
  MetricsTracker t;
  // Pressures 1, 2, 3, 4, 10: mean 4, population variance (9+4+1+0+36)/5 = 10.
  for (std::int64_t bid : {1, 2, 3, 4}) EXPECT_EQ(t.update(bid, 1, 10.0).pressure_z, std::nullopt);
  // The fifth pressure is part of its own window: (10 - 4) / sqrt(10). A sample variance of 50 / 4
  // would give about 1.70 instead.
  const MetricsSnapshot fifth = t.update(10, 1, 10.0);
  ASSERT_TRUE(fifth.pressure_z.has_value());
  EXPECT_NEAR(*fifth.pressure_z, 6.0 / std::sqrt(10.0), 1e-12);
  EXPECT_NEAR(*fifth.pressure_z, 1.8973665961010275, 1e-12);
}

TEST(MetricsTest, FlatWindowGivesZeroNotAbsent) {
  MetricsTracker t;
  std::optional<double> z;
  for (int i = 0; i < 5; ++i) z = t.update(200, 100, std::nullopt).pressure_z;
  // An empty optional does not equal 0.0, so this checks presence as well as value. With zero
  // spread, a plain division would be 0 / 0.
  EXPECT_EQ(z, 0.0);
  // Neutral pressures count like any other value.
  MetricsTracker neutral;
  // An ask total of 0 makes each pressure 1.0. If neutral values were left out of the history,
  // there would be no z-score after five updates.
  for (int i = 0; i < 5; ++i) z = neutral.update(7, 0, std::nullopt).pressure_z;
  EXPECT_EQ(z, 0.0);
}

TEST(MetricsTest, HistoryKeepsTheLatestTwentyPressures) {
  MetricsTracker t;
  MetricsSnapshot last;
  // With an ask total of 1 the pressure equals the bid total, so the 25 updates push 1 to 25 and
  // the first five drop out.
  for (std::int64_t bid = 1; bid <= 25; ++bid) last = t.update(bid, 1, std::nullopt);
  std::vector<double> expected;
  for (int p = 6; p <= 25; ++p) expected.push_back(p);
  EXPECT_EQ(history_of(t), expected);
  // Window 6..25: mean 15.5, population variance (20^2 - 1) / 12 = 33.25.
  ASSERT_TRUE(last.pressure_z.has_value());
  EXPECT_NEAR(*last.pressure_z, 9.5 / std::sqrt(33.25), 1e-12);
}

struct TickCase {
  const char* name;
  friend void PrintTo(const TickCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::optional<double>> best_bids;
  std::uint32_t upticks;
  std::uint32_t downticks;
  std::optional<double> last_best_bid;
};

class TickTest : public testing::TestWithParam<TickCase> {};

TEST_P(TickTest, CountsMovesOfTheBestBid) {
  const TickCase& c = GetParam();
  MetricsTracker t;
  MetricsSnapshot s;
  // Equal totals keep the pressure at 1.0, leaving the best bid as the only thing that varies.
  // Only the last snapshot is checked, since its tick counts already cover the window.
  for (const auto& bid : c.best_bids) s = t.update(100, 100, bid);
  EXPECT_EQ(s.upticks, c.upticks);
  EXPECT_EQ(s.downticks, c.downticks);
  EXPECT_EQ(t.last_best_bid, c.last_best_bid);
}

std::vector<std::optional<double>> creeping(double from, double step, int steps) {
  std::vector<std::optional<double>> out;
  // Multiplying rather than adding up the steps makes the last value exactly the expected from +
  // steps * step, which the tests compare without tolerance. The inclusive bound yields steps + 1
  // bids, hence steps moves.
  for (int i = 0; i <= steps; ++i) out.push_back(from + i * step);
  return out;
}

std::vector<std::optional<double>> ups_then_downs(int ups, int downs) {
  std::vector<std::optional<double>> out{10.0};
  for (int i = 1; i <= ups; ++i) out.push_back(10.0 + i * 0.01);
  // Walks back down from the peak: 20 ups and 5 downs end at 10.0 + 15 * 0.01.
  for (int i = 1; i <= downs; ++i) out.push_back(10.0 + (ups - i) * 0.01);
  return out;
}

// Each bid is compared with the latest one present, even if that move was too small to count. The
// creeping case rises 6e-5 in total, more than the 2e-5 that counts as a single move, yet records
// nothing. Moves share one window of twenty: 20 ups then 5 downs lose the five oldest ups, leaving
// 15 and 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, TickTest,
    testing::Values(
        TickCase{"NoBestBidEver", {std::nullopt, std::nullopt}, 0, 0, std::nullopt},
        TickCase{"FirstBestBidRecordsNothing", {10.0}, 0, 0, 10.0},
        TickCase{"Up", {10.0, 10.01}, 1, 0, 10.01},
        TickCase{"Down", {10.0, 9.99}, 0, 1, 9.99},
        TickCase{"UnchangedRecordsNothing", {10.0, 10.0, 10.0}, 0, 0, 10.0},
        TickCase{"JustAboveTheThreshold", {10.0, 10.00002, 10.0}, 1, 1, 10.0},
        TickCase{"BelowTheThreshold", {10.0, 10.000005, 10.0}, 0, 0, 10.0},
        TickCase{"CreepingUpInSmallStepsNeverCounts", creeping(10.0, 0.6e-5, 10), 0, 0,
                 10.0 + 10 * 0.6e-5},
        TickCase{"NoBestBidKeepsTheLastOne", {10.0, std::nullopt, 10.01}, 1, 0, 10.01},
        TickCase{"ComparedWithTheOlderValue", {10.0, std::nullopt, std::nullopt, 10.0}, 0, 0, 10.0},
        TickCase{"AbsentAfterAMoveKeepsIt", {10.0, 9.9, std::nullopt}, 0, 1, 9.9},
        TickCase{"WindowOfTwentyMoves", ups_then_downs(30, 0), 20, 0, 10.3},
        TickCase{"OldestMovesDropFirst", ups_then_downs(20, 5), 15, 5, 10.15}),
    [](const testing::TestParamInfo<TickCase>& info) { return std::string(info.param.name); });

TEST(MetricsTest, TicksDoNotDependOnTotals) {
  MetricsTracker t;
  t.update(0, 0, 10.0);
  // Zero totals leave the pressure neutral and the delta unchanged, but the rise from 10.0 to 10.5
  // must still count.
  const MetricsSnapshot s = t.update(0, 0, 10.5);
  EXPECT_EQ(s.upticks, 1u);
  EXPECT_DOUBLE_EQ(s.pressure, 1.0);
}

}  // namespace
}  // namespace varnel::metrics
