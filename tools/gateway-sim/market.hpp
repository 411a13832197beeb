#pragma once
// The simulated market of one symbol on one connection: the top of book that depth and trades
// share, and the SMART depth book that produces row operations.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "varnel/ibkr/wire.hpp"

namespace gateway_sim {

using Rng = std::mt19937_64;

// Prices are kept in whole ticks of one cent so they never drift.
inline constexpr double kTick = 0.01;
inline double to_price(std::int64_t ticks) { return static_cast<double>(ticks) / 100.0; }

// Best bid and ask, shared by the depth book (which moves them) and the trade tape (which reads
// them, and walks them itself while no depth subscription runs).
struct Market {
  std::int64_t bid = 0;
  std::int64_t ask = 0;
  Rng rng;
  bool depth_driven = false;
  // The tape's aggressors come in runs of one side: mostly a print or three, now and then a burst.
  bool run_buys = false;
  int run_left = 0;
  // Shares the tape took from each touch that the depth book has not taken out yet.
  double bought = 0;  // from the best ask
  double sold = 0;    // from the best bid

  Market(double reference_price, std::uint64_t seed);
  void random_walk();  // a step of a tick or so, spread kept between 1 and 4 ticks
  bool next_aggressor_buys();
};

// A SMART depth book: price levels with several exchanges each, flattened into rows by position.
// Every mutation is published as the row operations that turn the previous rows into the new ones:
// updates in place, inserts only past the last row and deletes only of the last row, so a book
// keyed by (side, position) and one that shifts rows on insert/delete hold the same rows. The
// market never locks or crosses, and the client's book is sorted and uncrossed after every row.
class DepthBook {
 public:
  DepthBook(Market& market, int rows_per_side, bool fractional_sizes);

  // The initial book: inserts, bids then asks, each side from position 0.
  void initial_rows(std::int32_t req_id, std::vector<varnel::ibkr::wire::MarketDepthL2>& out);
  // One market event and the rows it changes (at least one).
  void step(std::int32_t req_id, std::vector<varnel::ibkr::wire::MarketDepthL2>& out);
  // Takes what the tape bought and sold from the touch, and the rows that changes (none when the
  // tape took nothing).
  void take_traded(std::int32_t req_id, std::vector<varnel::ibkr::wire::MarketDepthL2>& out);

 private:
  struct Quote {
    const char* exchange;
    double size;
  };
  struct Level {
    std::int64_t price;
    std::vector<Quote> quotes;
  };
  struct Row {
    const char* exchange = "";
    std::int64_t price = 0;
    double size = 0;
    bool operator==(const Row&) const = default;
  };
  struct Side {
    int code;                   // 0 ask, 1 bid
    std::vector<Level> levels;  // best first
    std::vector<Row> rows;      // as last published
  };

  double random_size();
  Level new_level(std::int64_t price);
  const char* exchange_not_at(const Level& level);
  void refill(Side& side);  // keeps the row count near rows_per_side_
  static bool better(const Side& side, std::int64_t price, std::int64_t than);
  void publish(Side& side, std::int32_t req_id, std::vector<varnel::ibkr::wire::MarketDepthL2>& out);
  void publish_both(std::int32_t req_id, std::vector<varnel::ibkr::wire::MarketDepthL2>& out);
  void change_size(Side& side);
  void add_quote(Side& side);
  void remove_quote(Side& side);
  bool improve(Side& side);  // a new best level one tick inside the spread
  bool retreat(Side& side);  // the best level is taken out
  void take(Side& side, Side& other, double shares);
  void sync_market();

  Market& market_;
  int rows_per_side_;
  bool fractional_;
  Side bids_{1, {}, {}};
  Side asks_{0, {}, {}};
};

// One AllLast trade at the current prices, at the current time: mostly at the touch (a buyer at
// the ask, a seller at the bid, taking from it while a depth book runs), some at the midpoint.
varnel::ibkr::wire::TickByTick next_trade(Market& market, std::int32_t req_id, bool fractional_sizes);

}  // namespace gateway_sim
