// L2Book::aggregate: grouping by price key, level order, the cut, and NaN.
#include "varnel/book.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

namespace varnel::book {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Pairs = std::vector<std::pair<std::string, std::int64_t>>;

struct Row {
  std::string market_maker;
  double price;
  std::int64_t size;
};

// Rows at positions 0, 1, 2, ... in the order given.
BookSideRows side_of(const std::vector<Row>& rows) {
  BookSideRows side;
  std::int32_t position = 0;
  for (const Row& r : rows) side[position++] = {r.market_maker, r.price, r.size};
  return side;
}

struct Level {
  double price;
  std::int64_t total;
  Pairs exchanges;  // order among equal sizes is the map's walk order, so compared as a set
};

struct AggregateCase {
  const char* name;
  friend void PrintTo(const AggregateCase& c, std::ostream* os) { *os << c.name; }
  std::vector<Row> rows;
  std::size_t depth;
  bool descending;
  std::vector<Level> levels;
};

class AggregateTest : public testing::TestWithParam<AggregateCase> {};

TEST_P(AggregateTest, GivesTheExpectedLevels) {
  const AggregateCase& c = GetParam();
  const auto levels = L2Book::aggregate(side_of(c.rows), c.depth, c.descending);
  ASSERT_EQ(levels.size(), c.levels.size());
  for (std::size_t i = 0; i < levels.size(); ++i) {
    SCOPED_TRACE("level " + std::to_string(i));
    const AggregatedLevel& got = levels[i];
    const Level& want = c.levels[i];
    if (std::isnan(want.price)) {
      EXPECT_TRUE(std::isnan(got.price)) << got.price;
    } else if (got.price != want.price) {
      EXPECT_NEAR(got.price, want.price, 0.5e-4);  // any row of the level may give the price
    }
    EXPECT_EQ(got.total_size, want.total);
    std::vector<std::int64_t> got_sizes, want_sizes;
    for (const auto& p : got.exchanges) got_sizes.push_back(p.second);
    for (const auto& p : want.exchanges) want_sizes.push_back(p.second);
    EXPECT_EQ(got_sizes, want_sizes) << "sizes, largest first";
    EXPECT_EQ(std::multiset(got.exchanges.begin(), got.exchanges.end()),
              std::multiset(want.exchanges.begin(), want.exchanges.end()));
  }
}

const std::vector<Row> kFiveBidLevels = {
    {"ARCA", 10.00, 100}, {"NSDQ", 9.99, 200}, {"BATS", 9.98, 300},
    {"IEX", 9.97, 400},   {"EDGX", 9.96, 500},
};
const std::vector<Row> kNaNAmongPrices = {{"ARCA", 9.0, 1}, {"NSDQ", kNaN, 2}, {"BATS", 10.0, 3},
                                          {"IEX", kNaN, 4}};

// NaN rows share one level (key 0) that sorts after every numbered level on both sides.
INSTANTIATE_TEST_SUITE_P(
    Cases, AggregateTest,
    testing::Values(
        AggregateCase{"EmptySide", {}, 10, true, {}},
        AggregateCase{"DepthZero", kFiveBidLevels, 0, true, {}},
        AggregateCase{"TenThousandthsApartAreTwoLevels",
                      {{"ARCA", 10.0001, 100}, {"NSDQ", 10.0002, 200}}, 10, false,
                      {{10.0001, 100, {{"ARCA", 100}}}, {10.0002, 200, {{"NSDQ", 200}}}}},
        AggregateCase{"BelowATenThousandthIsOneLevel",
                      {{"ARCA", 10.0, 100}, {"NSDQ", 10.000004, 200}}, 10, true,
                      {{10.0, 300, {{"NSDQ", 200}, {"ARCA", 100}}}}},
        AggregateCase{"LargestSizeFirst",
                      {{"ARCA", 10.0, 100}, {"NSDQ", 10.0, 300}, {"BATS", 10.0, 100}}, 10, true,
                      {{10.0, 500, {{"NSDQ", 300}, {"ARCA", 100}, {"BATS", 100}}}}},
        AggregateCase{"SameExchangeTwiceGivesTwoPairs",
                      {{"ARCA", 10.0, 100}, {"ARCA", 10.0, 50}}, 10, false,
                      {{10.0, 150, {{"ARCA", 100}, {"ARCA", 50}}}}},
        AggregateCase{"EmptyMarketMakerGivesEmptyName", {{"", 10.0, 70}}, 10, true,
                      {{10.0, 70, {{"", 70}}}}},
        AggregateCase{"NegativeSizesSortLast",
                      {{"ARCA", 10.0, -5}, {"NSDQ", 10.0, 20}, {"BATS", 10.0, 0}}, 10, true,
                      {{10.0, 15, {{"NSDQ", 20}, {"BATS", 0}, {"ARCA", -5}}}}},
        AggregateCase{"BidsHighestFirstAndTheCutKeepsTheBest", kFiveBidLevels, 3, true,
                      {{10.00, 100, {{"ARCA", 100}}},
                       {9.99, 200, {{"NSDQ", 200}}},
                       {9.98, 300, {{"BATS", 300}}}}},
        AggregateCase{"AsksLowestFirstAndTheCutKeepsTheBest", kFiveBidLevels, 2, false,
                      {{9.96, 500, {{"EDGX", 500}}}, {9.97, 400, {{"IEX", 400}}}}},
        AggregateCase{"DepthBeyondTheLevelsGivesThemAll",
                      {{"ARCA", 10.0, 1}, {"NSDQ", 10.1, 2}, {"BATS", 10.0, 3}}, 100, false,
                      {{10.0, 4, {{"BATS", 3}, {"ARCA", 1}}}, {10.1, 2, {{"NSDQ", 2}}}}},
        AggregateCase{"NaNLevelLastOnBids", kNaNAmongPrices, 5, true,
                      {{10.0, 3, {{"BATS", 3}}},
                       {9.0, 1, {{"ARCA", 1}}},
                       {kNaN, 6, {{"IEX", 4}, {"NSDQ", 2}}}}},
        AggregateCase{"NaNLevelLastOnAsks", kNaNAmongPrices, 5, false,
                      {{9.0, 1, {{"ARCA", 1}}},
                       {10.0, 3, {{"BATS", 3}}},
                       {kNaN, 6, {{"IEX", 4}, {"NSDQ", 2}}}}},
        AggregateCase{"NaNLevelIsCutFirst", kNaNAmongPrices, 2, true,
                      {{10.0, 3, {{"BATS", 3}}}, {9.0, 1, {{"ARCA", 1}}}}},
        AggregateCase{"OnlyNaN", {{"ARCA", kNaN, 1}}, 3, true, {{kNaN, 1, {{"ARCA", 1}}}}},
        AggregateCase{"InfinitePricesAreOrdinaryLevels",
                      {{"ARCA", std::numeric_limits<double>::infinity(), 1}, {"NSDQ", 1.0, 2}},
                      5, true,
                      {{std::numeric_limits<double>::infinity(), 1, {{"ARCA", 1}}},
                       {1.0, 2, {{"NSDQ", 2}}}}}),
    [](const testing::TestParamInfo<AggregateCase>& info) { return std::string(info.param.name); });

TEST(AggregateTest, EqualSizesKeepTheOrderTheRowsAreWalked) {
  for (const int rows_at_price : {12, 40}) {  // a handful of rows, and many
    SCOPED_TRACE(rows_at_price);
    std::vector<Row> rows;
    for (int i = 0; i < rows_at_price; ++i) rows.push_back({"X" + std::to_string(i), 10.0, 100 + i % 3});
    rows.push_back({"BIG", 10.0, 300});
    const BookSideRows side = side_of(rows);

    Pairs expected = {{"BIG", 300}};
    for (const std::int64_t size : {102, 101, 100}) {
      for (const auto& [position, row] : side) {
        if (row.size == size) expected.emplace_back(row.market_maker, row.size);
      }
    }
    const auto levels = L2Book::aggregate(side, 1, true);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].exchanges, expected);
  }
}

TEST(AggregateTest, LevelPriceIsThePriceOfTheFirstRowWalked) {
  const BookSideRows side = side_of({{"A", 10.00001, 1}, {"B", 10.0, 1}, {"C", 9.99996, 1}});
  const auto levels = L2Book::aggregate(side, 5, true);
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].price, side.begin()->second.price);
}

TEST(AggregateTest, TotalsWrapInsteadOfOverflowing) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const auto levels = L2Book::aggregate(side_of({{"A", 1.0, max}, {"B", 1.0, 1}}), 1, true);
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].total_size, std::numeric_limits<std::int64_t>::min());
}

// A random book of many exchanges per price: every invariant of the result, and the cut is a
// prefix of the uncut list.
TEST(AggregateTest, InvariantsHoldOnARandomBook) {
  std::mt19937 rng(7);
  const std::vector<std::string> exchanges = {"ARCA", "NSDQ", "BATS", "EDGX", "IEX", "MEMX", ""};
  std::uniform_int_distribution<int> tick(0, 120), size(-5, 900), venue(0, 6);
  std::uniform_real_distribution<double> jitter(-0.4e-4, 0.4e-4);
  BookSideRows side;
  for (std::int32_t position = -50; position < 700; ++position) {
    side[position] = {exchanges[venue(rng)], 50.0 + tick(rng) * 0.01 + jitter(rng), size(rng)};
  }

  for (const bool descending : {true, false}) {
    SCOPED_TRACE(descending ? "bids" : "asks");
    const auto all = L2Book::aggregate(side, side.size(), descending);
    std::size_t pairs = 0;
    std::set<std::int64_t> keys;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const AggregatedLevel& level = all[i];
      if (i > 0) {
        EXPECT_TRUE(descending ? all[i - 1].price > level.price : all[i - 1].price < level.price);
      }
      EXPECT_TRUE(keys.insert(price_key(level.price)).second) << "two levels share a key";
      std::int64_t sum = 0;
      for (std::size_t j = 0; j < level.exchanges.size(); ++j) {
        sum += level.exchanges[j].second;
        if (j > 0) {
          EXPECT_GE(level.exchanges[j - 1].second, level.exchanges[j].second);
        }
      }
      EXPECT_EQ(level.total_size, sum);
      pairs += level.exchanges.size();
    }
    EXPECT_EQ(pairs, side.size()) << "every row belongs to exactly one level";
    std::set<std::int64_t> row_keys;
    for (const auto& [position, row] : side) row_keys.insert(price_key(row.price));
    EXPECT_EQ(keys, row_keys);

    for (const std::size_t depth : {1u, 7u, 50u, 120u}) {
      const auto cut = L2Book::aggregate(side, depth, descending);
      ASSERT_EQ(cut.size(), std::min(depth, all.size()));
      for (std::size_t i = 0; i < cut.size(); ++i) {
        EXPECT_EQ(cut[i].price, all[i].price);
        EXPECT_EQ(cut[i].total_size, all[i].total_size);
        EXPECT_EQ(cut[i].exchanges, all[i].exchanges);
      }
    }
  }
}

}  // namespace
}  // namespace varnel::book
