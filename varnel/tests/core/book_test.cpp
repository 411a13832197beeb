// L2Book::apply and the best prices.
#include "varnel/book.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <tuple>

namespace varnel::book {
namespace {

using Op = DepthOperation;
using Side = BookSide;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

DepthUpdate op(Op operation, Side side, std::int32_t position, double price, std::int64_t size,
               std::string market_maker = "ARCA") {
  return {position, std::move(market_maker), operation, side, price, size};
}

// A side as an ordered map, so whole sides compare in one assertion.
using Rows = std::map<std::int32_t, std::tuple<std::string, double, std::int64_t>>;

Rows rows_of(const BookSideRows& side) {
  Rows out;
  for (const auto& [position, row] : side) out[position] = {row.market_maker, row.price, row.size};
  return out;
}

struct ApplyCase {
  const char* name;
  friend void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name; }
  std::vector<DepthUpdate> before;
  DepthUpdate update;
  Rows bids;
  Rows asks;
};

class ApplyTest : public testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyTest, LeavesTheSidesAsExpectedAndCountsEveryUpdate) {
  const ApplyCase& c = GetParam();
  L2Book book("AAPL");
  for (const DepthUpdate& u : c.before) book.apply(u);
  book.apply(c.update);
  EXPECT_EQ(rows_of(book.bids), c.bids);
  EXPECT_EQ(rows_of(book.asks), c.asks);
  EXPECT_EQ(book.update_count(), c.before.size() + 1);
}

const std::vector<DepthUpdate> kTwoBids = {op(Op::Insert, Side::Bid, 0, 10.00, 100, "ARCA"),
                                           op(Op::Insert, Side::Bid, 1, 9.99, 200, "NSDQ")};

std::vector<DepthUpdate> five_bids() {
  std::vector<DepthUpdate> out;
  for (int p = 0; p < 5; ++p) out.push_back(op(Op::Insert, Side::Bid, p, 10.0 - p * 0.01, 100));
  return out;
}

Rows five_bids_and(std::int32_t position, double price, std::int64_t size) {
  Rows out;
  for (int p = 0; p < 5; ++p) out[p] = {"ARCA", 10.0 - p * 0.01, 100};
  out[position] = {"ARCA", price, size};
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyTest,
    testing::Values(
        ApplyCase{"InsertIntoEmptyBook", {}, op(Op::Insert, Side::Ask, 0, 10.01, 300, "IEX"),
                  {}, {{0, {"IEX", 10.01, 300}}}},
        ApplyCase{"InsertOverOccupiedPositionReplacesOnlyThatRow", kTwoBids,
                  op(Op::Insert, Side::Bid, 0, 10.02, 50, "BATS"),
                  {{0, {"BATS", 10.02, 50}}, {1, {"NSDQ", 9.99, 200}}}, {}},
        ApplyCase{"UpdateReplacesTheWholeRow", kTwoBids,
                  op(Op::Update, Side::Bid, 1, 9.98, 7, "EDGX"),
                  {{0, {"ARCA", 10.00, 100}}, {1, {"EDGX", 9.98, 7}}}, {}},
        ApplyCase{"UpdateOfAbsentPositionCreatesIt", kTwoBids,
                  op(Op::Update, Side::Bid, 2, 9.97, 10, "IEX"),
                  {{0, {"ARCA", 10.00, 100}}, {1, {"NSDQ", 9.99, 200}}, {2, {"IEX", 9.97, 10}}},
                  {}},
        ApplyCase{"DeleteRemovesTheRow", kTwoBids, op(Op::Delete, Side::Bid, 0, 0.0, 0),
                  {{1, {"NSDQ", 9.99, 200}}}, {}},
        ApplyCase{"DeleteIgnoresPriceAndSize", kTwoBids, op(Op::Delete, Side::Bid, 1, 9.99, 200),
                  {{0, {"ARCA", 10.00, 100}}}, {}},
        ApplyCase{"DeleteOfAbsentPositionChangesNothing", kTwoBids,
                  op(Op::Delete, Side::Bid, 7, 10.0, 1),
                  {{0, {"ARCA", 10.00, 100}}, {1, {"NSDQ", 9.99, 200}}}, {}},
        ApplyCase{"InsertOfSizeZeroRemovesTheRow", kTwoBids, op(Op::Insert, Side::Bid, 0, 10.0, 0),
                  {{1, {"NSDQ", 9.99, 200}}}, {}},
        ApplyCase{"UpdateOfSizeZeroRemovesTheRow", kTwoBids, op(Op::Update, Side::Bid, 1, 9.99, 0),
                  {{0, {"ARCA", 10.00, 100}}}, {}},
        ApplyCase{"SizeZeroAtAbsentPositionChangesNothing", kTwoBids,
                  op(Op::Update, Side::Bid, 5, 9.0, 0),
                  {{0, {"ARCA", 10.00, 100}}, {1, {"NSDQ", 9.99, 200}}}, {}},
        ApplyCase{"NegativePositionIsAnOrdinaryKey", kTwoBids,
                  op(Op::Insert, Side::Bid, -3, 9.5, 10, "IEX"),
                  {{-3, {"IEX", 9.5, 10}}, {0, {"ARCA", 10.00, 100}}, {1, {"NSDQ", 9.99, 200}}},
                  {}},
        ApplyCase{"NegativeSizeIsStored", {}, op(Op::Insert, Side::Bid, 0, 10.0, -25),
                  {{0, {"ARCA", 10.0, -25}}}, {}},
        ApplyCase{"EmptyMarketMakerIsStored", {}, op(Op::Insert, Side::Ask, 0, 10.0, 5, ""),
                  {}, {{0, {"", 10.0, 5}}}},
        ApplyCase{"FarPositionAddsOneRowAndNoGaps", five_bids(),
                  op(Op::Insert, Side::Bid, 40, 9.5, 300), five_bids_and(40, 9.5, 300), {}},
        ApplyCase{"SamePositionOnTheOtherSideIsAnotherRow", kTwoBids,
                  op(Op::Insert, Side::Ask, 0, 10.01, 400, "IEX"),
                  {{0, {"ARCA", 10.00, 100}}, {1, {"NSDQ", 9.99, 200}}},
                  {{0, {"IEX", 10.01, 400}}}},
        ApplyCase{"DeleteOnOneSideLeavesTheOtherSideAlone",
                  {op(Op::Insert, Side::Bid, 0, 10.0, 100), op(Op::Insert, Side::Ask, 0, 10.1, 200)},
                  op(Op::Delete, Side::Ask, 0, 0.0, 0), {{0, {"ARCA", 10.0, 100}}}, {}}),
    [](const testing::TestParamInfo<ApplyCase>& info) { return std::string(info.param.name); });

TEST(L2BookTest, NewBookIsEmptyAndKeepsItsSymbol) {
  const L2Book book("MSFT");
  EXPECT_EQ(book.symbol, "MSFT");
  EXPECT_TRUE(book.bids.empty());
  EXPECT_TRUE(book.asks.empty());
  EXPECT_EQ(book.update_count(), 0u);
  EXPECT_EQ(book.best_bid(), std::nullopt);
  EXPECT_EQ(book.best_ask(), std::nullopt);
}

TEST(L2BookTest, PriceAndMarketMakerAreTakenAsTheyCome) {
  L2Book book;
  book.apply(op(Op::Insert, Side::Bid, 0, 10.123456789, 1, " arca\t"));
  EXPECT_EQ(book.bids.at(0).price, 10.123456789);
  EXPECT_EQ(book.bids.at(0).market_maker, " arca\t");
}

struct BestCase {
  const char* name;
  friend void PrintTo(const BestCase& c, std::ostream* os) { *os << c.name; }
  std::vector<double> bid_prices;
  std::vector<double> ask_prices;
  std::optional<double> best_bid;
  std::optional<double> best_ask;
};

class BestPriceTest : public testing::TestWithParam<BestCase> {};

TEST_P(BestPriceTest, LooksAtEveryRowOfItsSide) {
  const BestCase& c = GetParam();
  L2Book book;
  std::int32_t position = 0;
  for (double p : c.bid_prices) book.apply(op(Op::Insert, Side::Bid, position++, p, 100));
  for (double p : c.ask_prices) book.apply(op(Op::Insert, Side::Ask, position++, p, 100));
  EXPECT_EQ(book.best_bid(), c.best_bid);
  EXPECT_EQ(book.best_ask(), c.best_ask);
}

// A NaN price never becomes a best price; a side of NaN rows only has none.
INSTANTIATE_TEST_SUITE_P(
    Cases, BestPriceTest,
    testing::Values(
        BestCase{"EmptySides", {}, {}, std::nullopt, std::nullopt},
        BestCase{"OneRowEach", {10.0}, {10.05}, 10.0, 10.05},
        BestCase{"HighestBidLowestAsk", {9.98, 10.01, 9.5, 10.0}, {10.2, 10.03, 10.9}, 10.01, 10.03},
        BestCase{"CrossedBookIsReportedAsItIs", {10.05, 9.9}, {10.0, 10.2}, 10.05, 10.0},
        BestCase{"EqualPrices", {10.0, 10.0}, {10.1, 10.1}, 10.0, 10.1},
        BestCase{"NegativePrices", {-1.0, -2.0}, {-0.5, -0.25}, -1.0, -0.5},
        BestCase{"NaNOnlyGivesNoBestPrice", {kNaN}, {kNaN, kNaN}, std::nullopt, std::nullopt},
        BestCase{"NaNIsSkipped", {kNaN, 9.0, kNaN, 10.0, kNaN}, {kNaN, 11.0, kNaN, 10.5}, 10.0,
                 10.5}),
    [](const testing::TestParamInfo<BestCase>& info) { return std::string(info.param.name); });

TEST(L2BookTest, BestPricesIgnoreRowsOnceDeleted) {
  L2Book book;
  book.apply(op(Op::Insert, Side::Bid, 0, 10.0, 100));
  book.apply(op(Op::Insert, Side::Bid, 1, 9.9, 100));
  book.apply(op(Op::Delete, Side::Bid, 0, 0.0, 0));
  EXPECT_EQ(book.best_bid(), 9.9);
  book.apply(op(Op::Update, Side::Bid, 1, 9.9, 0));
  EXPECT_EQ(book.best_bid(), std::nullopt);
  EXPECT_EQ(book.update_count(), 4u);
}

struct KeyCase {
  double price;
  std::int64_t key;
};

class PriceKeyTest : public testing::TestWithParam<KeyCase> {};

TEST_P(PriceKeyTest, RoundsTenThousandthsHalfAwayFromZeroAndSaturates) {
  EXPECT_EQ(price_key(GetParam().price), GetParam().key) << GetParam().price;
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The ties below are exact in double arithmetic (x * 10000.0 == n + 0.5).
INSTANTIATE_TEST_SUITE_P(Cases, PriceKeyTest,
                         testing::Values(KeyCase{0.0, 0}, KeyCase{-0.0, 0}, KeyCase{1.0, 10000},
                                         KeyCase{-1.0, -10000}, KeyCase{10.0001, 100001},
                                         KeyCase{10.000004, 100000}, KeyCase{0.00005, 1},
                                         KeyCase{-0.00005, -1}, KeyCase{0.00025, 3},
                                         KeyCase{-0.00025, -3}, KeyCase{10.00005, 100001},
                                         KeyCase{1.23455, 12346}, KeyCase{0.00015, 1},
                                         KeyCase{1e300, kMax}, KeyCase{-1e300, kMin},
                                         KeyCase{kInf, kMax}, KeyCase{-kInf, kMin},
                                         KeyCase{std::numeric_limits<double>::quiet_NaN(), 0},
                                         KeyCase{9.2e14, 9200000000000000000},
                                         KeyCase{9.3e14, kMax}, KeyCase{-9.3e14, kMin}));

}  // namespace
}  // namespace varnel::book
