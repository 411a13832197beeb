// The session's order flow: sides, delta, CVD, VWAP, and what each publication carries.
#include "varnel/flow/order_flow.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <random>
#include <vector>

namespace varnel::flow {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr auto B = Aggressor::Buy;
constexpr auto S = Aggressor::Sell;
constexpr auto U = Aggressor::Unknown;
const std::optional<double> kNone;

struct Arrival {
  std::int64_t time_ms;
  double price;
  std::int64_t size;
  std::optional<double> bid;
  std::optional<double> ask;
  Aggressor side;  // expected
};

std::vector<double> prices_of(const std::vector<LevelVolume>& levels) {
  std::vector<double> prices;
  for (const LevelVolume& level : levels) prices.push_back(level.price());
  return prices;
}

std::vector<std::int64_t> starts_of(const std::vector<FootprintBar>& bars) {
  std::vector<std::int64_t> starts;
  for (const FootprintBar& bar : bars) starts.push_back(bar.start_ms);
  return starts;
}

TEST(OrderFlow, ScriptedStreamGivesDeltaCvdAndVwap) {
  OrderFlow flow;
  const std::vector<Arrival> first = {
      {500, 10.01, 40, kNone, kNone, U},      // the session's first print, no book yet
      {1'000, 10.02, 100, 10.00, 10.02, B},   // at the ask
      {1'100, 10.00, 50, 10.00, 10.02, S},    // at the bid
      {1'200, 10.01, 30, 10.00, 10.02, B},    // inside: above the print at the bid
  };
  for (const Arrival& a : first) {
    EXPECT_EQ(name(flow.record(a.time_ms, a.price, a.size, a.bid, a.ask)), name(a.side)) << a.time_ms;
  }
  auto p = flow.publish();
  EXPECT_FALSE(p.snapshot);
  ASSERT_EQ(p.prints.size(), 4u);
  EXPECT_EQ(p.prints[1], (Print{1'000, 10.02, 100, B}));
  EXPECT_EQ(p.delta, 80);
  EXPECT_EQ(p.cvd, 80);
  EXPECT_EQ(p.volumes, (Volumes{50, 130, 40}));
  ASSERT_TRUE(p.vwap);
  EXPECT_NEAR(*p.vwap, (10.01 * 40 + 10.02 * 100 + 10.00 * 50 + 10.01 * 30) / 220, 1e-12);
  EXPECT_EQ(prices_of(p.levels), (std::vector{10.00, 10.01, 10.02}));
  EXPECT_EQ(p.levels[1].volumes, (Volumes{0, 30, 40}));
  EXPECT_EQ(starts_of(p.bars), (std::vector<std::int64_t>{0}));
  ASSERT_TRUE(p.value_area);
  EXPECT_EQ(p.value_area->poc, level_key(10.02));

  const std::vector<Arrival> second = {
      {1'300, 10.01, 20, 10.01, 10.01, B},    // at a lock: the tick rule, after 10.00
      {1'400, 10.00, 200, 10.00, 10.01, S},
      {1'500, 10.03, 0, 10.00, 10.01, U},     // size 0: counts nowhere, not even in the tick rule
      {1'600, kNaN, 100, 10.00, 10.01, U},    // no price: likewise
      {16'000, 10.005, 10, kNone, kNone, B},  // the book gone: above 10.00, the last print
  };
  for (const Arrival& a : second) {
    EXPECT_EQ(name(flow.record(a.time_ms, a.price, a.size, a.bid, a.ask)), name(a.side)) << a.time_ms;
  }
  p = flow.publish();
  EXPECT_EQ(p.prints.size(), 3u);
  EXPECT_EQ(p.delta, 20 - 200 + 10);
  EXPECT_EQ(p.cvd, 80 - 170);
  EXPECT_EQ(p.volumes, (Volumes{250, 160, 40}));
  EXPECT_NEAR(*p.vwap, (2202.7 + 10.01 * 20 + 10.00 * 200 + 10.005 * 10) / 450, 1e-12);
  EXPECT_EQ(prices_of(p.levels), (std::vector{10.00, 10.005, 10.01}));  // 10.02 did not change
  EXPECT_EQ(p.levels[0].volumes, (Volumes{250, 0, 0}));                // the session's, not the tick's
  EXPECT_EQ(starts_of(p.bars), (std::vector<std::int64_t>{0, 15'000}));
  EXPECT_EQ(p.value_area->poc, level_key(10.00));

  p = flow.publish();  // a quiet tick
  EXPECT_TRUE(p.prints.empty());
  EXPECT_EQ(p.delta, 0);
  EXPECT_EQ(p.cvd, -90);
  EXPECT_TRUE(p.levels.empty());
  EXPECT_TRUE(p.bars.empty());
  EXPECT_EQ(flow.cvd(), -90);
}

TEST(OrderFlow, NoVwapBeforeTheFirstPrint) {
  OrderFlow flow;
  EXPECT_FALSE(flow.vwap());
  const auto p = flow.publish(true);
  EXPECT_TRUE(p.snapshot);
  EXPECT_FALSE(p.vwap);
  EXPECT_FALSE(p.value_area);
  EXPECT_FALSE(flow.profile().poc());
  EXPECT_TRUE(p.levels.empty() && p.bars.empty() && p.prints.empty());
  EXPECT_FALSE(flow.add({0, 10.0, -5, B}));
  EXPECT_FALSE(flow.add({0, 0.0, 5, B}));
  EXPECT_FALSE(flow.vwap());
}

// The page's copy, built from one snapshot and then increments only.
struct PageModel {
  std::map<PriceKey, Volumes> levels;
  std::map<std::int64_t, FootprintBar> bars;
  std::int64_t cvd = 0;

  void apply(const OrderFlowPublication& p) {
    if (p.snapshot) {
      levels.clear();
      bars.clear();
    }
    for (const LevelVolume& level : p.levels) levels[level.key] = level.volumes;
    for (const FootprintBar& bar : p.bars) bars[bar.start_ms] = bar;
    cvd = p.cvd;
  }
};

// Random sessions, published at random moments (sometimes not for longer than the pending prints
// hold), with late prints: the page's copy always equals a fresh snapshot, and the publications'
// deltas add up to the CVD.
TEST(OrderFlow, IncrementsKeepThePageEqualToASnapshot) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    OrderFlow flow;
    PageModel page;
    std::int64_t delta_sum = 0, time_ms = 1'714'573'800'000;
    page.apply(flow.publish(true));
    for (int i = 0; i < 20'000; ++i) {
      time_ms += rng() % 400;
      const std::int64_t when = rng() % 50 == 0 ? time_ms - 40'000 : time_ms;  // late now and then
      const double price = 100.00 + 0.01 * static_cast<double>(rng() % 40);
      const Aggressor side = static_cast<Aggressor>(rng() % 3);
      ASSERT_TRUE(flow.add({when, price, 1 + static_cast<std::int64_t>(rng() % 500), side}));
      const bool long_silence = i > 5'000 && i < 5'000 + 2 * static_cast<int>(OrderFlow::kMaxPendingPrints);
      if (!long_silence && rng() % 7 == 0) {
        const auto p = flow.publish(rng() % 50 == 0);
        delta_sum += p.delta;
        page.apply(p);
      }
    }
    const auto last = flow.publish();
    delta_sum += last.delta;
    page.apply(last);
    const auto snapshot = flow.publish(true);
    EXPECT_EQ(delta_sum, snapshot.cvd);
    EXPECT_EQ(page.cvd, snapshot.cvd);
    ASSERT_EQ(page.levels.size(), snapshot.levels.size());
    for (const LevelVolume& level : snapshot.levels) EXPECT_EQ(page.levels[level.key], level.volumes);
    ASSERT_EQ(page.bars.size(), snapshot.bars.size());
    for (const FootprintBar& bar : snapshot.bars) EXPECT_EQ(page.bars[bar.start_ms], bar);
  }
}

TEST(OrderFlow, WithoutPublicationsThePendingPrintsStayBounded) {
  OrderFlow flow;
  constexpr std::size_t kMore = OrderFlow::kMaxPendingPrints + 10;
  for (std::size_t i = 0; i < kMore; ++i) {
    ASSERT_TRUE(flow.add({static_cast<std::int64_t>(i), 10.00 + 0.01 * static_cast<double>(i % 3), 1,
                          i % 4 == 0 ? S : B}));
  }
  const auto p = flow.publish();
  EXPECT_TRUE(p.snapshot);  // the changes were not all kept: the whole session instead
  EXPECT_EQ(p.prints_dropped, OrderFlow::kMaxPendingPrints / 2);
  EXPECT_EQ(p.prints.size() + p.prints_dropped, kMore);
  EXPECT_EQ(p.prints.back().time_ms, static_cast<std::int64_t>(kMore - 1));  // the latest kept
  EXPECT_EQ(p.delta, p.cvd);  // every print since the last publication, dropped ones too
  EXPECT_EQ(p.levels.size(), 3u);
  EXPECT_EQ(p.bars.size(), 1u);

  flow.add({20'000, 10.00, 1, B});
  const auto next = flow.publish();
  EXPECT_FALSE(next.snapshot);
  EXPECT_EQ(next.prints_dropped, 0u);
  EXPECT_EQ(next.prints.size(), 1u);
}

TEST(OrderFlow, ASnapshotStartsTheNextIncrement) {
  OrderFlow flow;
  flow.add({0, 10.00, 5, B});
  const auto snapshot = flow.publish(true);
  EXPECT_EQ(snapshot.prints.size(), 1u);
  EXPECT_EQ(snapshot.delta, 5);
  const auto next = flow.publish();
  EXPECT_TRUE(next.prints.empty());
  EXPECT_EQ(next.delta, 0);
  EXPECT_TRUE(next.levels.empty());
}

}  // namespace
}  // namespace varnel::flow
