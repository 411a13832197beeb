// The heatmap's records: whole books and the changes between them, replayed as the page replays
// them and compared with the book they were taken from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "lib/book_history.hpp"

namespace varnel_gui {
namespace {

using Levels = std::vector<BookLevel>;
using Bids = std::map<double, std::int64_t, std::greater<>>;  // best (highest) first
using Asks = std::map<double, std::int64_t>;                  // best (lowest) first

template <class Side>
Levels levels_of(const Side& side) {
  Levels out;
  for (const auto& [price, size] : side) out.push_back({price, size});
  return out;
}

// The book as the page holds it: a whole record replaces it, a change record is applied to it.
struct ReplayedBook {
  Bids bids;
  Asks asks;

  void take(const BookHistoryPayload& record) {
    if (record.whole) {
      bids.clear();
      asks.clear();
    }
    apply(bids, record.bids);
    apply(asks, record.asks);
  }
  template <class Side>
  static void apply(Side& side, const Levels& levels) {
    for (const auto& level : levels) {
      if (level.size == 0) {
        side.erase(level.price);
      } else {
        side[level.price] = level.size;
      }
    }
  }
};

// Best first, no price twice; a whole record has no size 0 in it.
void expect_well_formed(const BookHistoryPayload& record) {
  for (std::size_t i = 1; i < record.bids.size(); ++i) EXPECT_GT(record.bids[i - 1].price, record.bids[i].price);
  for (std::size_t i = 1; i < record.asks.size(); ++i) EXPECT_LT(record.asks[i - 1].price, record.asks[i].price);
  if (!record.whole) return;
  for (const auto& side : {record.bids, record.asks}) {
    for (const auto& level : side) EXPECT_NE(level.size, 0) << level.price;
  }
}

// A made-up market moving a few levels a tick: sizes change, levels come and go, and a price
// near the touch changes sides now and then, as when the market moves through it.
class MovingMarket {
 public:
  MovingMarket() {
    for (int i = 1; i <= 300; ++i) {
      bids_[100.0 - i * 0.01] = 100 * i;
      asks_[100.0 + i * 0.01] = 50 * i;
    }
  }

  // One tick's moves; gives how many levels they touched.
  std::size_t move() {
    std::size_t touched = 0;
    std::uniform_int_distribution<int> moves(1, 6);
    for (int n = moves(rng_); n > 0; --n) {
      switch (std::uniform_int_distribution<int>(0, 4)(rng_)) {
        case 0:  // a bid resized
          pick(bids_)->second += 7;
          touched += 1;
          break;
        case 1:  // an ask gone
          if (asks_.size() > 10) {
            asks_.erase(pick(asks_));
            touched += 1;
          }
          break;
        case 2:  // a new bid level between the others
          bids_.emplace(100.0 - std::uniform_int_distribution<int>(1, 400)(rng_) * 0.01 - 0.005, 3);
          touched += 1;
          break;
        case 3: {  // the best bid is taken and offered: the price changes sides
          const auto best = bids_.begin();
          asks_[best->first] = best->second + 1;
          bids_.erase(best);
          touched += 2;
          break;
        }
        default: {  // the best ask is taken and bid
          const auto best = asks_.begin();
          bids_[best->first] = best->second + 2;
          asks_.erase(best);
          touched += 2;
          break;
        }
      }
    }
    return touched;
  }

  BookSnapshot snapshot() const {
    return {levels_of(bids_), levels_of(asks_), bids_.begin()->first, asks_.begin()->first};
  }
  const Bids& bids() const { return bids_; }
  const Asks& asks() const { return asks_; }

 private:
  template <class Side>
  typename Side::iterator pick(Side& side) {
    auto it = side.begin();
    std::advance(it, std::uniform_int_distribution<std::size_t>(0, side.size() - 1)(rng_));
    return it;
  }

  std::mt19937 rng_{29};
  Bids bids_;
  Asks asks_;
};

// Record by record: whole at the first, every 50th after a whole one, at a start mark and after
// forget(); in between only what changed, and the replay always equals the book.
TEST(BookHistorySender, ChangesReplayedOntoTheLastWholeBookGiveTheBookAtEveryRecord) {
  constexpr int kRecords = 175;
  constexpr int kStartAt = 73;   // the book started over (a reset in the stream)
  constexpr int kForgetAt = 120;  // the page may lack the record before (the pane was shown again)
  const std::set<int> expected_whole{0, 50, kStartAt, kForgetAt, kForgetAt + 50};

  MovingMarket market;
  BookHistorySender sender;
  ReplayedBook page;
  std::set<int> whole;
  std::size_t side_changes = 0;
  for (int r = 0; r < kRecords; ++r) {
    SCOPED_TRACE("record " + std::to_string(r));
    const std::size_t touched = r == 0 ? 0 : market.move();
    if (r == 100) {
      // An empty book sends nothing; the record after it still builds on the last one sent.
      EXPECT_FALSE(sender.next(BookSnapshot{}, false));
    }
    if (r == kForgetAt) sender.forget();
    const auto record = sender.next(market.snapshot(), r == kStartAt);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->start, r == kStartAt);
    EXPECT_EQ(record->best_bid, market.bids().begin()->first);
    EXPECT_EQ(record->best_ask, market.asks().begin()->first);
    expect_well_formed(*record);
    if (record->whole) {
      whole.insert(r);
    } else {
      EXPECT_LE(record->bids.size() + record->asks.size(), touched) << "only what changed";
    }
    for (const auto& gone : record->bids) {
      if (gone.size != 0) continue;
      for (const auto& joined : record->asks) side_changes += joined.price == gone.price && joined.size != 0;
    }
    page.take(*record);
    ASSERT_EQ(page.bids, market.bids());
    ASSERT_EQ(page.asks, market.asks());
  }
  EXPECT_EQ(whole, expected_whole);
  EXPECT_GT(side_changes, 0u) << "the market moved prices from bid to ask";
}

TEST(BookHistorySender, APriceThatChangesSidesLeavesOneWithSizeZeroAndJoinsTheOther) {
  BookHistorySender sender;
  ASSERT_TRUE(sender.next({{{10.0, 100}, {9.99, 50}}, {{10.01, 30}}, 10.0, 10.01}, true));
  // The bid at 10.00 is taken and 10.00 is offered: the best prices move down a tick.
  auto record = sender.next({{{9.99, 50}}, {{10.0, 40}, {10.01, 30}}, 9.99, 10.0}, false);
  ASSERT_TRUE(record);
  record->time_ms = 1765000000123;
  EXPECT_EQ(to_json(*record),
            R"({"time":1765000000123,"start":false,"whole":false,"best_bid":9.99,"best_ask":10.0,)"
            R"("bids":[10.0,0],"asks":[10.0,40]})");

  // Nothing moved: a record all the same, with no levels, so the page still gets its tick.
  record = sender.next({{{9.99, 50}}, {{10.0, 40}, {10.01, 30}}, 9.99, 10.0}, false);
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->whole);
  EXPECT_TRUE(record->bids.empty());
  EXPECT_TRUE(record->asks.empty());
}

TEST(BookHistorySender, ChangedLevelsWalkBothSidesBestFirst) {
  struct Case {
    const char* what;
    Levels before;
    Levels now;
    bool descending;
    Levels changed;
  };
  const Case cases[] = {
      {"unchanged", {{10, 1}, {9, 2}}, {{10, 1}, {9, 2}}, true, {}},
      {"resized and new in between", {{10, 1}, {8, 2}}, {{10, 5}, {9, 3}, {8, 2}}, true, {{10, 5}, {9, 3}}},
      {"gone at both ends", {{11, 1}, {10, 2}, {9, 3}}, {{10, 2}}, true, {{11, 0}, {9, 0}}},
      {"all gone", {{10, 1}}, {}, true, {{10, 0}}},
      {"from nothing", {}, {{10, 1}}, true, {{10, 1}}},
      {"asks rise", {{10, 1}, {12, 2}}, {{11, 4}, {12, 2}, {13, 1}}, false, {{10, 0}, {11, 4}, {13, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(changed_levels(c.before, c.now, c.descending), c.changed);
  }
}

// The snapshot sums the makers of a price and leaves out what the page cannot draw, so a size of
// 0 in a record only ever means a level left.
TEST(BookHistorySender, SnapshotSumsMakersAndLeavesOutLevelsWithoutAPlaceOrASize) {
  using varnel::book::BookSide;
  using varnel::book::DepthOperation;
  varnel::book::L2Book book;
  const auto put = [&](BookSide side, int position, double price, std::int64_t size) {
    book.apply({position, std::string("M").append(std::to_string(position)), DepthOperation::Insert, side, price, size});
  };
  put(BookSide::Bid, 0, 10.0, 100);
  put(BookSide::Bid, 1, 10.0, 50);
  put(BookSide::Bid, 2, 9.5, 5);
  put(BookSide::Bid, 3, std::numeric_limits<double>::quiet_NaN(), 7);
  put(BookSide::Ask, 0, 10.5, 5);
  put(BookSide::Ask, 1, 10.5, -5);  // a gateway's odd value: the level sums to nothing
  put(BookSide::Ask, 2, 11.0, 1);
  put(BookSide::Ask, 3, std::numeric_limits<double>::infinity(), 2);
  const auto snapshot = book_snapshot(book);
  EXPECT_EQ(snapshot.bids, (Levels{{10.0, 150}, {9.5, 5}}));
  EXPECT_EQ(snapshot.asks, (Levels{{11.0, 1}}));
  EXPECT_EQ(snapshot.best_bid, 10.0);
}

}  // namespace
}  // namespace varnel_gui
