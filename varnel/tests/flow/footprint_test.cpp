// Footprint bars: 15-s bars keyed by the print's time, their volumes by price and side, and the
// longer bars made of them.
#include "varnel/flow/footprint.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace varnel::flow {
namespace {

constexpr auto B = Aggressor::Buy;
constexpr auto S = Aggressor::Sell;
constexpr auto U = Aggressor::Unknown;

struct EdgeCase {
  std::int64_t time_ms;
  std::int64_t width_ms;
  std::int64_t start_ms;
};

TEST(BarStart, AnEdgeBelongsToTheBarThatStartsThere) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t k143015 = 1'714'573'815'000;  // 2024-05-01 14:30:15 UTC
  const std::vector<EdgeCase> cases = {
      {0, 15'000, 0},
      {14'999, 15'000, 0},
      {15'000, 15'000, 15'000},
      {k143015, 15'000, k143015},
      {k143015 - 1, 15'000, k143015 - 15'000},
      {k143015, 60'000, k143015 - 15'000},  // 1-min bars start on the minute
      {k143015 + 45'000, 60'000, k143015 + 45'000},
      {-1, 15'000, -15'000},                // before the epoch: still rounded down
      {-15'000, 15'000, -15'000},
      {-15'001, 15'000, -30'000},
      {20'000, 0, 15'000},                  // no width: 15 s
      {kMin, 15'000, kMin - kMin % 15'000}, // the bar below would not fit in 64 bits
  };
  for (const EdgeCase& c : cases) {
    EXPECT_EQ(bar_start(c.time_ms, c.width_ms), c.start_ms) << c.time_ms << " in bars of " << c.width_ms;
  }
}

struct TimedPrint {
  std::int64_t time_ms;
  double price;
  Aggressor side;
  std::int64_t size;
};

struct Cell {
  double price;
  Volumes volumes;  // sell, buy, unknown
};

struct Bar {
  std::int64_t start_ms;
  std::vector<Cell> cells;  // ascending
  std::int64_t volume;
  std::int64_t delta;
  double poc;
};

struct BarsCase {
  const char* name;
  friend void PrintTo(const BarsCase& c, std::ostream* os) { *os << c.name; }
  std::vector<TimedPrint> prints;
  std::vector<Bar> bars;
};

class FootprintTest : public testing::TestWithParam<BarsCase> {};

TEST_P(FootprintTest, BuildsTheBars) {
  const BarsCase& c = GetParam();
  Footprint footprint;
  for (const TimedPrint& p : c.prints) {
    EXPECT_EQ(footprint.add(p.time_ms, level_key(p.price), p.side, p.size), bar_start(p.time_ms));
  }
  ASSERT_EQ(footprint.bars().size(), c.bars.size());
  for (std::size_t i = 0; i < c.bars.size(); ++i) {
    const FootprintBar& got = footprint.bars()[i];
    const Bar& want = c.bars[i];
    SCOPED_TRACE("bar at " + std::to_string(want.start_ms));
    EXPECT_EQ(got.start_ms, want.start_ms);
    ASSERT_EQ(got.profile.levels().size(), want.cells.size());
    for (std::size_t j = 0; j < want.cells.size(); ++j) {
      EXPECT_EQ(got.profile.levels()[j].price(), want.cells[j].price);
      EXPECT_EQ(got.profile.levels()[j].volumes, want.cells[j].volumes) << want.cells[j].price;
    }
    EXPECT_EQ(got.profile.totals().total(), want.volume);
    EXPECT_EQ(got.profile.totals().delta(), want.delta);
    EXPECT_EQ(got.profile.poc(), level_key(want.poc));
    ASSERT_TRUE(got.profile.value_area());
    EXPECT_EQ(got.profile.value_area()->poc, level_key(want.poc));
    EXPECT_EQ(footprint.find(want.start_ms), &got);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FootprintTest,
    testing::Values(
        BarsCase{"a print exactly on the edge opens the next bar",
                 {{0, 10.00, B, 100}, {14'999, 10.01, S, 50}, {15'000, 10.01, B, 200}},
                 {{0, {{10.00, {0, 100, 0}}, {10.01, {50, 0, 0}}}, 150, 50, 10.00},
                  {15'000, {{10.01, {0, 200, 0}}}, 200, 200, 10.01}}},
        // Unknown shares are volume, kept apart, and move no delta.
        BarsCase{"an unknown side",
                 {{1'000, 10.00, U, 300}, {2'000, 10.00, B, 100}, {3'000, 10.01, S, 50}},
                 {{0, {{10.00, {0, 100, 300}}, {10.01, {50, 0, 0}}}, 450, 50, 10.00}}},
        // The POC tie goes to the level of the bar's latest print.
        // The POC tie (160 at 10.00 and at 10.02) goes to the level of the bar's latest print.
        BarsCase{"one bar's levels and its POC",
                 {{1'000, 10.00, B, 160}, {2'000, 10.01, S, 40}, {3'000, 10.02, B, 100},
                  {4'000, 10.02, S, 60}},
                 {{0, {{10.00, {0, 160, 0}}, {10.01, {40, 0, 0}}, {10.02, {60, 100, 0}}}, 360, 160,
                   10.02}}},
        BarsCase{"a quiet stretch leaves no empty bars",
                 {{0, 10.00, B, 1}, {60'000, 10.00, S, 2}},
                 {{0, {{10.00, {0, 1, 0}}}, 1, 1, 10.00}, {60'000, {{10.00, {2, 0, 0}}}, 2, -2, 10.00}}},
        // A replay or a clock step: a late print goes to its own bar, made if need be.
        BarsCase{"late prints",
                 {{0, 10.00, B, 10}, {45'000, 10.00, S, 40}, {5'000, 10.00, B, 1},
                  {31'000, 10.03, U, 5}, {-1, 9.99, S, 7}},
                 {{-15'000, {{9.99, {7, 0, 0}}}, 7, -7, 9.99},
                  {0, {{10.00, {0, 11, 0}}}, 11, 11, 10.00},
                  {30'000, {{10.03, {0, 0, 5}}}, 5, 0, 10.03},
                  {45'000, {{10.00, {40, 0, 0}}}, 40, -40, 10.00}}}));

TEST(MergeBars, LongerBarsAreUnionsOfTheFifteenSecondOnes) {
  Footprint footprint;
  footprint.add(0, level_key(10.00), B, 100);
  footprint.add(15'000, level_key(10.00), S, 30);
  footprint.add(15'000, level_key(10.01), U, 5);
  footprint.add(45'000, level_key(10.01), B, 20);
  footprint.add(60'000, level_key(10.02), S, 70);   // the next minute
  footprint.add(119'999, level_key(10.01), B, 1);

  for (const std::int64_t width : {60'000, 59'000}) {  // 59 s rounds up to 60
    const auto minutes = merge_bars(footprint.bars(), width);
    ASSERT_EQ(minutes.size(), 2u);
    EXPECT_EQ(minutes[0].start_ms, 0);
    ASSERT_EQ(minutes[0].profile.levels().size(), 2u);
    EXPECT_EQ(minutes[0].profile.levels()[0].volumes, (Volumes{30, 100, 0}));
    EXPECT_EQ(minutes[0].profile.levels()[1].volumes, (Volumes{0, 20, 5}));
    EXPECT_EQ(minutes[0].profile.totals(), (Volumes{30, 120, 5}));
    EXPECT_EQ(minutes[0].profile.last_key(), level_key(10.01));  // its latest 15-s bar's
    EXPECT_EQ(minutes[1].start_ms, 60'000);
    EXPECT_EQ(minutes[1].profile.totals(), (Volumes{70, 1, 0}));
  }
  const auto five = merge_bars(footprint.bars(), 300'000);
  ASSERT_EQ(five.size(), 1u);
  EXPECT_EQ(five[0].profile.totals(), (Volumes{100, 121, 5}));
  // Bars of 15 s (or no width) are the bars themselves.
  for (const std::int64_t width : {15'000, 0, -5}) {
    const auto same = merge_bars(footprint.bars(), width);
    EXPECT_TRUE(std::equal(same.begin(), same.end(), footprint.bars().begin(), footprint.bars().end()))
        << width;
  }
}

}  // namespace
}  // namespace varnel::flow
