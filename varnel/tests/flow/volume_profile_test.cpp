// The volume profile: levels keyed as the book keys them, the point of control and the value area.
#include "varnel/flow/volume_profile.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace varnel::flow {
namespace {

// A profile of (price, volume) pairs, ascending, every share of unknown side unless said.
std::vector<LevelVolume> levels_of(const std::vector<std::pair<double, std::int64_t>>& volumes) {
  std::vector<LevelVolume> levels;
  for (const auto& [price, volume] : volumes) levels.push_back({level_key(price), {0, 0, volume}});
  return levels;
}

struct AreaCase {
  const char* name;
  friend void PrintTo(const AreaCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::pair<double, std::int64_t>> levels;
  std::optional<double> last;  // the latest print
  double poc;
  double val;
  double vah;
  std::int64_t volume;
};

// Total 160, 112 needed.
const std::vector<std::pair<double, std::int64_t>> kTwoPocs = {
    {10.00, 30}, {10.01, 40}, {10.03, 20}, {10.05, 40}, {10.06, 30}};

class ValueAreaTest : public testing::TestWithParam<AreaCase> {};

TEST_P(ValueAreaTest, GrowsFromThePoc) {
  const AreaCase& c = GetParam();
  const auto levels = levels_of(c.levels);
  const std::optional<PriceKey> near = c.last ? std::optional(level_key(*c.last)) : std::nullopt;
  const auto area = value_area(levels, near);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->poc, level_key(c.poc));
  EXPECT_EQ(area->low, level_key(c.val));
  EXPECT_EQ(area->high, level_key(c.vah));
  EXPECT_EQ(area->volume, c.volume);
  EXPECT_EQ(levels[point_of_control(levels, near)].key, level_key(c.poc));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ValueAreaTest,
    testing::Values(
        // Total 120, 84 needed. From 10.03 (40): 10.02 and 10.04 tie at 20, both a cent away: the
        // lower first (60); then 10.04 over 10.01 (80); then 10.05 over 10.01 (110). Taking
        // 10.04 first would end at 10.03..10.05.
        AreaCase{"neighbours tie: the lower",
                 {{10.01, 2}, {10.02, 20}, {10.03, 40}, {10.04, 20}, {10.05, 30}, {10.06, 8}},
                 std::nullopt, 10.03, 10.02, 10.05, 110},
        // Untraded levels are no neighbours; on equal volume the nearer traded level is taken.
        AreaCase{"neighbours tie: the nearer", {{9.98, 20}, {10.03, 40}, {10.04, 20}},
                 std::nullopt, 10.03, 10.03, 10.04, 60},
        AreaCase{"the larger neighbour", {{10.00, 10}, {10.01, 25}, {10.02, 50}, {10.03, 15}},
                 std::nullopt, 10.02, 10.01, 10.02, 75},
        // 70 of 100 is enough: no level beyond the POC.
        AreaCase{"exactly 70 %", {{10.00, 15}, {10.01, 70}, {10.02, 15}}, std::nullopt, 10.01,
                 10.01, 10.01, 70},
        AreaCase{"69 % needs one more", {{10.00, 16}, {10.01, 69}, {10.02, 15}}, std::nullopt,
                 10.01, 10.00, 10.01, 85},
        AreaCase{"a POC at the bottom grows upward", {{10.00, 50}, {10.01, 10}, {10.02, 30}},
                 std::nullopt, 10.00, 10.00, 10.02, 90},
        AreaCase{"a POC at the top grows downward", {{10.00, 30}, {10.01, 10}, {10.02, 50}},
                 std::nullopt, 10.02, 10.00, 10.02, 90},
        AreaCase{"one level", {{10.00, 7}}, std::nullopt, 10.00, 10.00, 10.00, 7},
        // Two levels of 40 (10.01 and 10.05): the one nearer the latest print, then the lower.
        AreaCase{"POC tie, no print yet: the lower", kTwoPocs, std::nullopt, 10.01, 10.00, 10.05,
                 130},
        AreaCase{"POC tie: nearer the last print", kTwoPocs, 10.04, 10.05, 10.01, 10.06, 130},
        AreaCase{"POC tie: equally near, the lower", kTwoPocs, 10.03, 10.01, 10.00, 10.05, 130}));

TEST(ValueArea, CountsEverySideAndNothingForAnEmptyProfile) {
  EXPECT_FALSE(value_area({}, std::nullopt));
  // 10.00 has the most volume only with its unknown shares.
  const std::vector<LevelVolume> levels = {{level_key(10.00), {10, 10, 15}},
                                           {level_key(10.01), {0, 30, 0}}};
  const auto area = value_area(levels, level_key(10.01));
  ASSERT_TRUE(area);
  EXPECT_EQ(area->poc, level_key(10.00));
}

TEST(ValueArea, HugeVolumesNeitherOverflowNorStopShort) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::vector<LevelVolume> levels = {{1, {0, 0, kMax / 4}}, {2, {0, 0, kMax / 2}},
                                           {3, {0, 0, kMax / 4}}};
  const auto area = value_area(levels, std::nullopt);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->low, 1);  // 50 % is not 70 %: the area takes a neighbour
  EXPECT_EQ(area->high, 2);
}

TEST(VolumeProfile, KeysPricesAsTheBookDoes) {
  VolumeProfile profile;
  profile.add(level_key(189.25), Aggressor::Buy, 100);
  profile.add(level_key(189.2499999999), Aggressor::Sell, 30);  // the same level
  profile.add(level_key(189.255), Aggressor::Unknown, 7);         // a sub-penny level of its own
  profile.add(level_key(189.24), Aggressor::Buy, 5);
  ASSERT_EQ(profile.levels().size(), 3u);
  EXPECT_EQ(profile.levels()[0].price(), 189.24);
  EXPECT_EQ(profile.levels()[1].price(), 189.25);  // the very double "189.25" parses to
  EXPECT_EQ(profile.levels()[1].volumes, (Volumes{30, 100, 0}));
  EXPECT_EQ(profile.levels()[2].price(), 189.255);
  EXPECT_EQ(profile.totals(), (Volumes{30, 105, 7}));
  EXPECT_EQ(profile.last_key(), level_key(189.24));
  EXPECT_EQ(profile.find(level_key(189.25))->volumes.total(), 130);
  EXPECT_EQ(profile.find(level_key(189.26)), nullptr);
}

TEST(VolumeProfile, SaturatesInsteadOfOverflowing) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  VolumeProfile profile;
  profile.add(1, Aggressor::Buy, kMax);
  profile.add(1, Aggressor::Buy, kMax);
  profile.add(1, Aggressor::Sell, kMax);
  profile.add(1, Aggressor::Unknown, 1);
  EXPECT_EQ(profile.totals().buy, kMax);
  EXPECT_EQ(profile.totals().total(), kMax);
  EXPECT_EQ(profile.totals().delta(), 0);
  Volumes sells{kMax, 0, 0};
  EXPECT_EQ(sells.delta(), -kMax);
}

}  // namespace
}  // namespace varnel::flow
