// Prices no stock can have: which prices, which records pass all the same, and how the log reports
// what was dropped (first of each fault at once, then one line a minute with the count), on a
// clock the test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "varnel/ibkr/odd_prices.hpp"

using namespace std::chrono_literals;
using varnel::book::BookSide;
using varnel::book::DepthOperation;
using varnel::book::DepthUpdate;
using varnel::ibkr::OddPriceFilter;
using varnel::ibkr::PriceFault;
using varnel::ibkr::TradeUpdate;

namespace {

constexpr double kUnset = std::numeric_limits<double>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(PriceFault, OnlyTheUnsetValueInfinitiesNaNAndPricesNotAboveZero) {
  const std::pair<double, std::optional<PriceFault>> cases[] = {
      {189.25, std::nullopt},
      {0.0001, std::nullopt},
      {723456.0, std::nullopt},
      {std::numeric_limits<double>::denorm_min(), std::nullopt},
      {1e300, std::nullopt},  // absurd, but neither of the three faults
      {kUnset, PriceFault::Unset},
      {std::nextafter(kUnset, 0.0), std::nullopt},
      {kInf, PriceFault::NotFinite},
      {-kInf, PriceFault::NotFinite},
      {kNaN, PriceFault::NotFinite},
      {-kNaN, PriceFault::NotFinite},
      {0.0, PriceFault::NotAboveZero},
      {-0.0, PriceFault::NotAboveZero},
      {-1.0, PriceFault::NotAboveZero},
      {-kUnset, PriceFault::NotAboveZero},
  };
  for (const auto& [price, fault] : cases) EXPECT_EQ(varnel::ibkr::price_fault(price), fault) << price;
}

TEST(OddPriceFilter, RemovalsPassWhateverTheirPriceOtherRowsOnlyWithAPriceAboveZero) {
  varnel::testing::LogCapture log;  // keeps the WARN lines off the test's output
  OddPriceFilter filter("AAPL");
  struct Case {
    DepthUpdate row;
    bool admitted;
  };
  const Case cases[] = {
      {{0, "ARCA", DepthOperation::Insert, BookSide::Bid, 189.25, 100}, true},
      {{0, "ARCA", DepthOperation::Update, BookSide::Bid, 189.25, -300}, true},  // sizes are not judged
      {{0, "ARCA", DepthOperation::Insert, BookSide::Bid, kUnset, 100}, false},
      {{1, "NSDQ", DepthOperation::Update, BookSide::Ask, 0.0, 100}, false},
      {{1, "NSDQ", DepthOperation::Update, BookSide::Ask, -1.0, 100}, false},
      {{2, "IEX", DepthOperation::Insert, BookSide::Bid, kInf, 100}, false},
      {{3, "MEMX", DepthOperation::Insert, BookSide::Ask, kNaN, 100}, false},
      // What the book takes as a removal never stores its price.
      {{0, "ARCA", DepthOperation::Delete, BookSide::Bid, 0.0, 0}, true},
      {{0, "ARCA", DepthOperation::Delete, BookSide::Ask, kUnset, 100}, true},
      {{0, "ARCA", DepthOperation::Delete, BookSide::Ask, kNaN, 100}, true},
      {{4, "BATS", DepthOperation::Update, BookSide::Bid, 0.0, 0}, true},
      {{4, "BATS", DepthOperation::Insert, BookSide::Bid, kUnset, 0}, true},
      {{0, "", DepthOperation::Reset, BookSide::Bid, 0.0, 0}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter.admit(c.row), c.admitted) << c.row.position << " " << c.row.price;
  }
  const std::pair<double, bool> trades[] = {{189.25, true}, {0.0, false}, {-0.01, false},
                                            {kNaN, false},  {kInf, false}, {kUnset, false}};
  for (const auto& [price, admitted] : trades) {
    EXPECT_EQ(filter.admit(TradeUpdate{"14:05:09", price, 100, "NASDAQ"}), admitted) << price;
  }
}

TEST(OddPriceFilter, FirstOfEachFaultAtOnceThenOneLineAMinuteWithTheCount) {
  varnel::testing::LogCapture log;
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  OddPriceFilter filter("AAPL", [&now] { return now; });
  const auto row = [](double price, std::int32_t position = 0) {
    return DepthUpdate{position, "ARCA", DepthOperation::Update, BookSide::Bid, price, 100};
  };
  const auto at = [&](std::chrono::seconds t) { now = std::chrono::steady_clock::time_point{} + 1h + t; };

  filter.admit(row(kUnset));
  at(1s);
  filter.admit(row(kUnset));
  filter.admit(DepthUpdate{3, "", DepthOperation::Insert, BookSide::Ask, 0.0, 200});
  at(30s);
  for (int i = 0; i < 3; ++i) filter.admit(row(kUnset));
  filter.admit(row(kNaN, 2));
  at(59s);
  filter.admit(row(kUnset));
  EXPECT_EQ(log.lines().size(), 3u) << "nothing more before a minute has passed";
  at(60s);
  filter.admit(row(kUnset));  // the sixth since the first line: a minute after it
  at(61s);
  filter.admit(row(kUnset));
  filter.admit(TradeUpdate{"14:05:09", 0.0, 100, "NASDAQ"});
  filter.admit(TradeUpdate{"14:05:10", 0.0, 100, ""});
  filter.admit(TradeUpdate{"14:05:11", kNaN, 300, ""});
  at(200s);
  filter.flush();
  filter.flush();  // nothing left to report

  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "WARN Skipped a depth row for AAPL: price 1.7976931348623157e+308 is TWS's unset value "
                "(bid update at position 0, market maker ARCA)",
                "WARN Skipped a depth row for AAPL: price 0 is not above zero (ask insert at position 3)",
                "WARN Skipped a depth row for AAPL: price nan is not a finite number (bid update at "
                "position 2, market maker ARCA)",
                "WARN Skipped 6 more depth rows for AAPL whose price is TWS's unset value since the "
                "last report",
                "WARN Skipped a trade for AAPL: price 0 is not above zero (100 shares on NASDAQ at "
                "14:05:09)",
                "WARN Skipped a trade for AAPL: price nan is not a finite number (300 shares at 14:05:11)",
                "WARN Skipped 1 more depth row for AAPL whose price is TWS's unset value since the last "
                "report",
                "WARN Skipped 1 more trade for AAPL whose price is not above zero since the last report",
            }));
}

}  // namespace
