// The aggressor side of a print: the book's touch first, the tick rule where the book cannot tell.
#include "varnel/flow/aggressor.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace varnel::flow {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr auto B = Aggressor::Buy;
constexpr auto S = Aggressor::Sell;
constexpr auto U = Aggressor::Unknown;
const std::optional<double> kNone;

struct ClassifyCase {
  const char* name;
  friend void PrintTo(const ClassifyCase& c, std::ostream* os) { *os << c.name; }
  std::vector<double> earlier;  // prints before this one, for the tick rule
  std::optional<double> bid;
  std::optional<double> ask;
  double price;
  Aggressor side;
};

class ClassifyTest : public testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyTest, DecidesTheSide) {
  const ClassifyCase& c = GetParam();
  TickRule ticks;
  for (const double price : c.earlier) ticks.record(level_key(price));
  EXPECT_EQ(name(classify_aggressor(c.price, c.bid, c.ask, ticks)), name(c.side));
}

// Where the quotes decide, the earlier prints point the other way, so a case that fell through
// to the tick rule would fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyTest,
    testing::Values(
        // An ordinary book, 10.00 x 10.02.
        ClassifyCase{"at the ask", {10.05}, 10.00, 10.02, 10.02, B},
        ClassifyCase{"at the bid", {9.95}, 10.00, 10.02, 10.00, S},
        ClassifyCase{"through the ask", {10.05}, 10.00, 10.02, 10.04, B},
        ClassifyCase{"through the bid", {9.95}, 10.00, 10.02, 9.97, S},
        ClassifyCase{"at the ask within a level", {10.05}, 10.00, 10.02, 10.01999999999, B},
        ClassifyCase{"at the bid within a level", {9.95}, 10.00000000001, 10.02, 10.00, S},
        ClassifyCase{"inside, above the last print", {10.00}, 10.00, 10.02, 10.01, B},
        ClassifyCase{"inside, below the last print", {10.015}, 10.00, 10.02, 10.01, S},
        ClassifyCase{"inside, same price after an uptick", {10.00, 10.01, 10.01}, 10.00, 10.02,
                     10.01, B},
        ClassifyCase{"inside, same price after a downtick", {10.015, 10.01}, 10.00, 10.02, 10.01,
                     S},
        ClassifyCase{"inside, sub-penny midpoint", {10.01}, 10.00, 10.02, 10.0105, B},
        ClassifyCase{"inside, first print", {}, 10.00, 10.02, 10.01, U},
        ClassifyCase{"inside, only this price before", {10.01, 10.01}, 10.00, 10.02, 10.01, U},
        // Locked, 10.01 x 10.01: the touch cannot tell.
        ClassifyCase{"locked, at the lock after an uptick", {10.00}, 10.01, 10.01, 10.01, B},
        ClassifyCase{"locked, at the lock after a downtick", {10.02}, 10.01, 10.01, 10.01, S},
        ClassifyCase{"locked, at the lock, first print", {}, 10.01, 10.01, 10.01, U},
        ClassifyCase{"locked, above the lock", {10.05}, 10.01, 10.01, 10.02, B},
        ClassifyCase{"locked, below the lock", {9.95}, 10.01, 10.01, 10.00, S},
        // Crossed, bid 10.02 over ask 10.00.
        ClassifyCase{"crossed, between", {10.00}, 10.02, 10.00, 10.01, B},
        ClassifyCase{"crossed, at the ask", {10.05}, 10.02, 10.00, 10.00, S},
        ClassifyCase{"crossed, at the bid", {9.95}, 10.02, 10.00, 10.02, B},
        ClassifyCase{"crossed, between, first print", {}, 10.02, 10.00, 10.01, U},
        ClassifyCase{"crossed, above the bid", {10.05}, 10.02, 10.00, 10.03, B},
        ClassifyCase{"crossed, below the ask", {9.95}, 10.02, 10.00, 9.99, S},
        // One side empty.
        ClassifyCase{"asks only, at the ask", {10.05}, kNone, 10.02, 10.02, B},
        ClassifyCase{"asks only, below the ask", {10.05}, kNone, 10.02, 10.00, S},
        ClassifyCase{"asks only, below the ask, first print", {}, kNone, 10.02, 9.00, U},
        ClassifyCase{"bids only, at the bid", {9.95}, 10.00, kNone, 10.00, S},
        ClassifyCase{"bids only, above the bid", {9.95}, 10.00, kNone, 10.50, B},
        ClassifyCase{"bids only, above the bid, first print", {}, 10.00, kNone, 10.50, U},
        // No book: no depth yet in this session, or a reset emptied it.
        ClassifyCase{"no book, uptick", {9.99}, kNone, kNone, 10.00, B},
        ClassifyCase{"no book, downtick", {10.01}, kNone, kNone, 10.00, S},
        ClassifyCase{"no book, zero tick", {10.01, 10.00}, kNone, kNone, 10.00, S},
        ClassifyCase{"no book, first print", {}, kNone, kNone, 10.00, U},
        // What no quote should be.
        ClassifyCase{"a NaN bid is no bid", {}, kNaN, 10.02, 9.00, U},
        ClassifyCase{"a NaN ask is no ask", {}, 10.00, kNaN, 11.00, U},
        ClassifyCase{"a NaN price", {10.00}, 10.00, 10.02, kNaN, U},
        ClassifyCase{"an infinite price", {10.00}, 10.00, 10.02, kInf, U}));

// The tick rule over a run of prints, each decided before it is recorded.
TEST(TickRule, ComparesWithTheLatestPrintAtAnotherPrice) {
  const std::vector<std::pair<double, Aggressor>> prints = {
      {10.00, U}, {10.00, U}, {10.01, B}, {10.01, B}, {10.01, B}, {10.00, S}, {10.00, S},
      {10.02, B}, {9.99, S},  {9.99, S},  {10.00, B}, {9.99, S},
  };
  TickRule ticks;
  for (std::size_t i = 0; i < prints.size(); ++i) {
    const auto [price, side] = prints[i];
    EXPECT_EQ(name(ticks.side_of(level_key(price))), name(side)) << "print " << i << " at " << price;
    ticks.record(level_key(price));
  }
}

}  // namespace
}  // namespace varnel::flow
