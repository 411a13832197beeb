#include "market.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <utility>

namespace gateway_sim {
namespace {

constexpr std::array<const char*, 12> kExchanges = {"NSDQ", "ARCA", "BATS", "EDGX",  "IEX",  "MEMX",
                                                    "BYX",  "NYSE", "EDGEA", "PEARL", "AMEX", "CHX"};
constexpr std::int64_t kMaxSpread = 4;

std::uint64_t below(Rng& rng, std::uint64_t n) { return n == 0 ? 0 : rng() % n; }

}  // namespace

Market::Market(double reference_price, std::uint64_t seed) : rng(seed) {
  auto mid = std::max<std::int64_t>(3, std::llround(reference_price * 100));
  std::int64_t spread = 1 + static_cast<std::int64_t>(below(rng, 3));
  bid = std::max<std::int64_t>(1, mid - spread / 2);
  ask = bid + spread;
}

void Market::random_walk() {
  switch (below(rng, 8)) {
    case 0: case 1: if (bid + 1 < ask) ++bid; break;
    case 2: case 3: if (ask - 1 > bid) --ask; break;
    case 4: if (bid > 1) --bid; break;
    case 5: ++ask; break;
    default: break;
  }
  if (ask - bid > kMaxSpread) bid = ask - kMaxSpread;
  if (bid < 1) bid = 1, ask = std::max(ask, std::int64_t{2});
}

bool Market::next_aggressor_buys() {
  if (run_left > 0) {
    --run_left;
    return run_buys;
  }
  run_buys = below(rng, 2) == 1;
  // One run in seven is a burst of 6 to 20 prints (a sweep, an algorithm working an order).
  run_left = static_cast<int>(below(rng, 7) == 0 ? 5 + below(rng, 15) : below(rng, 3));
  return run_buys;
}

DepthBook::DepthBook(Market& market, int rows_per_side, bool fractional_sizes)
    : market_(market), rows_per_side_(std::max(1, rows_per_side)), fractional_(fractional_sizes) {
  market_.depth_driven = true;
  market_.bought = market_.sold = 0;  // taken from an earlier book
  bids_.levels.push_back(new_level(market_.bid));
  asks_.levels.push_back(new_level(market_.ask));
}

double DepthBook::random_size() {
  auto r = below(market_.rng, 100);
  double size;
  if (r < 70) size = 100.0 * static_cast<double>(1 + below(market_.rng, 30));
  else if (r < 90) size = static_cast<double>(1 + below(market_.rng, 99));
  else size = 100.0 * static_cast<double>(30 + below(market_.rng, 70));
  if (fractional_ && below(market_.rng, 100) < 3) size += below(market_.rng, 2) ? 0.5 : 0.25;
  return size;
}

const char* DepthBook::exchange_not_at(const Level& level) {
  for (int attempt = 0; attempt < 24; ++attempt) {
    const char* candidate = kExchanges[below(market_.rng, kExchanges.size())];
    bool taken = std::any_of(level.quotes.begin(), level.quotes.end(),
                             [&](const Quote& q) { return q.exchange == candidate; });
    if (!taken) return candidate;
  }
  return nullptr;
}

DepthBook::Level DepthBook::new_level(std::int64_t price) {
  Level level{price, {}};
  auto r = below(market_.rng, 10);
  int quotes = r < 4 ? 1 : r < 8 ? 2 : 3;
  for (int i = 0; i < quotes; ++i) {
    if (const char* ex = exchange_not_at(level)) level.quotes.push_back({ex, random_size()});
  }
  return level;
}

void DepthBook::refill(Side& side) {
  auto total = [&] {
    std::size_t n = 0;
    for (const auto& l : side.levels) n += l.quotes.size();
    return static_cast<int>(n);
  };
  // Rows may run a little short before a far level is added back: that is where inserts and
  // deletes at the end of the book come from.
  int slack = std::min(2, rows_per_side_ - 1);
  if (side.rows.empty()) slack = 0;  // the initial book is complete
  while (total() < rows_per_side_ - slack) {
    std::int64_t far = side.levels.back().price;
    std::int64_t gap = 1 + static_cast<std::int64_t>(below(market_.rng, 4) == 0);
    std::int64_t price = side.code == 1 ? far - gap : far + gap;
    if (price < 1) break;
    side.levels.push_back(new_level(price));
  }
  while (side.levels.size() > 1 &&
         total() - static_cast<int>(side.levels.back().quotes.size()) >= rows_per_side_) {
    side.levels.pop_back();
  }
}

// A row at a better price than `than` on this side: higher for bids, lower for asks.
bool DepthBook::better(const Side& side, std::int64_t price, std::int64_t than) {
  return side.code == 1 ? price > than : price < than;
}

// The operations that turn the published rows into the new ones, in an order that keeps the
// client's book sorted after every single row (a viewer may take its snapshot between any two):
// deletes of the tail first, then the updates, each before a neighbour whose new price would
// otherwise pass it, then the inserts past the end.
void DepthBook::publish(Side& side, std::int32_t req_id, std::vector<varnel::ibkr::wire::MarketDepthL2>& out) {
  namespace op = varnel::ibkr::wire::depth_op;
  std::vector<Row> rows;
  rows.reserve(rows_per_side_);
  for (const auto& level : side.levels) {
    for (const auto& q : level.quotes) {
      if (static_cast<int>(rows.size()) == rows_per_side_) break;
      rows.push_back({q.exchange, level.price, q.size});
    }
  }
  auto emit = [&](std::size_t position, int operation, const Row& row) {
    out.push_back({req_id, static_cast<int>(position), row.exchange, operation, side.code,
                   to_price(row.price), row.size, true});
  };
  const auto& old = side.rows;
  for (std::size_t i = old.size(); i > rows.size(); --i) emit(i - 1, op::kDelete, old[i - 1]);

  // Position i must change before i + 1 when the new row at i + 1 is better than the old row at
  // i, and after it when the new row at i is worse than the old row at i + 1. Both at once would
  // need the new rows out of order, so the constraints along the rows never form a cycle.
  const std::size_t common = std::min(rows.size(), old.size());
  std::vector<bool> after_above(common, false), after_below(common, false), done(common, false);
  for (std::size_t i = 0; i + 1 < common; ++i) {
    if (better(side, rows[i + 1].price, old[i].price)) after_above[i + 1] = true;
    else if (better(side, old[i + 1].price, rows[i].price)) after_below[i] = true;
  }
  std::function<void(std::size_t)> change = [&](std::size_t i) {
    if (done[i]) return;
    done[i] = true;
    if (after_above[i]) change(i - 1);
    if (after_below[i]) change(i + 1);
    if (!(rows[i] == old[i])) emit(i, op::kUpdate, rows[i]);
  };
  for (std::size_t i = 0; i < common; ++i) change(i);

  for (std::size_t i = common; i < rows.size(); ++i) emit(i, op::kInsert, rows[i]);
  side.rows = std::move(rows);
}

// Both sides, the one moving away from the other first, so the book never locks or crosses
// between the rows of one event either.
void DepthBook::publish_both(std::int32_t req_id, std::vector<varnel::ibkr::wire::MarketDepthL2>& out) {
  const bool bid_improves = !bids_.rows.empty() &&
                            better(bids_, bids_.levels.front().price, bids_.rows.front().price);
  if (bid_improves) {
    publish(asks_, req_id, out);
    publish(bids_, req_id, out);
  } else {
    publish(bids_, req_id, out);
    publish(asks_, req_id, out);
  }
}

void DepthBook::initial_rows(std::int32_t req_id, std::vector<varnel::ibkr::wire::MarketDepthL2>& out) {
  refill(bids_);
  refill(asks_);
  publish_both(req_id, out);
  sync_market();
}

void DepthBook::change_size(Side& side) {
  // Activity concentrates near the top of the book.
  std::size_t visible = std::min<std::size_t>(side.levels.size(), 1 + below(market_.rng, 6));
  Level& level = side.levels[below(market_.rng, visible)];
  level.quotes[below(market_.rng, level.quotes.size())].size = random_size();
}

void DepthBook::add_quote(Side& side) {
  Level& level = side.levels[below(market_.rng, side.levels.size())];
  if (const char* ex = exchange_not_at(level)) {
    level.quotes.insert(level.quotes.begin() + below(market_.rng, level.quotes.size() + 1), {ex, random_size()});
  }
}

void DepthBook::remove_quote(Side& side) {
  std::size_t index = below(market_.rng, side.levels.size());
  Level& level = side.levels[index];
  if (level.quotes.size() > 1) {
    level.quotes.erase(level.quotes.begin() + below(market_.rng, level.quotes.size()));
  } else if (index > 0) {
    side.levels.erase(side.levels.begin() + index);
  } else {
    change_size(side);
  }
}

bool DepthBook::improve(Side& side) {
  std::int64_t best = side.levels.front().price;
  std::int64_t price = side.code == 1 ? best + 1 : best - 1;
  bool inside = side.code == 1 ? price < asks_.levels.front().price : price > bids_.levels.front().price;
  if (!inside) return false;
  side.levels.insert(side.levels.begin(), new_level(price));
  return true;
}

bool DepthBook::retreat(Side& side) {
  if (side.levels.size() < 2) return false;
  std::int64_t next = side.levels[1].price;
  std::int64_t spread = side.code == 1 ? asks_.levels.front().price - next : next - bids_.levels.front().price;
  if (spread > kMaxSpread) return false;
  side.levels.erase(side.levels.begin());
  return true;
}

// Quote by quote from the best level. A level taken out leaves the next one best; where that
// would open the spread past its limit, the other side follows first with a better price (the
// market moves with the aggressor), and where even that is not enough, fresh size shows at the
// same price, as a hidden order or a market maker refilling does.
void DepthBook::take(Side& side, Side& other, double shares) {
  while (shares > 0) {
    Level& best = side.levels.front();
    Quote& quote = best.quotes.front();
    if (quote.size > shares) {
      quote.size -= shares;
      return;
    }
    shares -= quote.size;
    if (best.quotes.size() > 1) {
      best.quotes.erase(best.quotes.begin());
    } else if (!retreat(side) && !(improve(other) && retreat(side))) {
      quote.size = random_size();
      return;
    }
  }
}

void DepthBook::take_traded(std::int32_t req_id, std::vector<varnel::ibkr::wire::MarketDepthL2>& out) {
  if (market_.bought <= 0 && market_.sold <= 0) return;
  take(asks_, bids_, std::exchange(market_.bought, 0.0));
  take(bids_, asks_, std::exchange(market_.sold, 0.0));
  refill(bids_);
  refill(asks_);
  publish_both(req_id, out);
  sync_market();
}

void DepthBook::sync_market() {
  market_.bid = bids_.levels.front().price;
  market_.ask = asks_.levels.front().price;
}

void DepthBook::step(std::int32_t req_id, std::vector<varnel::ibkr::wire::MarketDepthL2>& out) {
  std::size_t before = out.size();
  for (int attempt = 0; attempt < 16 && out.size() == before; ++attempt) {
    Side& side = below(market_.rng, 2) ? bids_ : asks_;
    Side& other = &side == &bids_ ? asks_ : bids_;
    auto r = below(market_.rng, 100);
    if (r < 62) {
      change_size(side);
    } else if (r < 76) {
      add_quote(side);
    } else if (r < 90) {
      remove_quote(side);
    } else if (r < 95) {
      // A better price; when the spread is one tick the other side's best level is taken first.
      if (!improve(side) && retreat(other)) improve(side);
    } else {
      if (!retreat(side)) improve(other);
    }
    refill(bids_);
    refill(asks_);
    publish_both(req_id, out);
  }
  sync_market();
}

varnel::ibkr::wire::TickByTick next_trade(Market& market, std::int32_t req_id, bool fractional_sizes) {
  static constexpr std::array<const char*, 10> kTape = {"NASDAQ", "ARCA", "NYSE", "BATS", "IEX",
                                                        "EDGX",   "MEMX", "FINRA", "BYX", "EDGEA"};
  if (!market.depth_driven) market.random_walk();
  auto& rng = market.rng;
  varnel::ibkr::wire::TickByTick t;
  t.req_id = req_id;
  t.tick_type = varnel::ibkr::wire::tick_type::kAllLast;
  t.time = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto r = below(rng, 100);
  double size = r < 60 ? 100.0 * static_cast<double>(1 + below(rng, 5))
              : r < 90 ? static_cast<double>(1 + below(rng, 99))
                       : 100.0 * static_cast<double>(5 + below(rng, 50));
  if (fractional_sizes && below(rng, 100) < 3) size = 0.5 + static_cast<double>(below(rng, 3));
  t.size = size;
  const bool buy = market.next_aggressor_buys();
  if (below(rng, 100) < 88) {
    t.price = to_price(buy ? market.ask : market.bid);
    if (market.depth_driven) (buy ? market.bought : market.sold) += size;
  } else {
    t.price = static_cast<double>(market.bid + market.ask) / 200.0;  // a midpoint cross
  }
  t.exchange = kTape[below(rng, kTape.size())];
  bool odd_lot = size < 100;
  if (odd_lot) t.special_conditions.push_back('I');
  if (std::string_view(t.exchange) == "FINRA" && odd_lot) t.attrib_mask = 2;  // unreported
  return t;
}

}  // namespace gateway_sim
