#include "varnel/book.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace varnel::book {

std::int64_t price_key(double price) {
  const double scaled = std::round(price * 10000.0);  // std::round rounds ties away from zero
  if (std::isnan(scaled)) return 0;
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (scaled >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (scaled < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(scaled);
}

L2Book::L2Book(std::string symbol) : symbol(std::move(symbol)) {}

void L2Book::apply(DepthUpdate update) {
  BookSideRows& side = update.side == BookSide::Bid ? bids : asks;
  if (update.operation != DepthOperation::Delete && update.size != 0) {
    BookRow& row = side[update.position];
    row.market_maker = std::move(update.market_maker);
    row.price = update.price;
    row.size = update.size;
  } else {
    side.erase(update.position);
  }
  ++update_count_;
}

// A NaN price has no place among numbers. It never becomes a best price, and its level sorts
// after every numbered level on both sides, so it is the first to fall to the cut.
namespace {

template <class Better>
std::optional<double> best_price(const BookSideRows& rows, Better better) {
  std::optional<double> best;
  for (const auto& [position, row] : rows) {
    if (std::isnan(row.price)) continue;
    if (!best || better(row.price, *best)) best = row.price;
  }
  return best;
}

// Strict weak order on level prices: the better price first, NaN after every number.
bool goes_before(double a, double b, bool descending) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return descending ? a > b : a < b;
}

}  // namespace

std::optional<double> L2Book::best_bid() const {
  return best_price(bids, [](double a, double b) { return a > b; });
}

std::optional<double> L2Book::best_ask() const {
  return best_price(asks, [](double a, double b) { return a < b; });
}

std::vector<AggregatedLevel> L2Book::aggregate(const BookSideRows& rows, std::size_t depth,
                                               bool descending) {
  if (depth == 0 || rows.empty()) return {};

  // Group the rows by price key in the map's walk order. The first row of a key gives the
  // level its price. Totals wrap like the hardware does rather than overflow into UB.
  struct Group {
    double price;
    std::uint64_t total;
    std::uint32_t first_member;  // into `members`, filled below
    std::uint32_t count;
  };
  std::vector<Group> groups;
  std::vector<std::pair<const BookRow*, std::uint32_t>> walked;  // row and its group
  std::unordered_map<std::int64_t, std::uint32_t> group_of_key;
  groups.reserve(rows.size());
  walked.reserve(rows.size());
  group_of_key.reserve(rows.size());
  for (const auto& [position, row] : rows) {
    const auto [it, fresh] =
        group_of_key.try_emplace(price_key(row.price), static_cast<std::uint32_t>(groups.size()));
    if (fresh) groups.push_back({row.price, 0, 0, 0});
    Group& group = groups[it->second];
    group.total += static_cast<std::uint64_t>(row.size);
    ++group.count;
    walked.emplace_back(&row, it->second);
  }

  // Each group's rows side by side, still in walk order (a counting sort).
  std::uint32_t next = 0;
  for (Group& group : groups) {
    group.first_member = next;
    next += group.count;
  }
  std::vector<const BookRow*> members(walked.size());
  std::vector<std::uint32_t> filled(groups.size(), 0);
  for (const auto& [row, g] : walked) members[groups[g].first_member + filled[g]++] = row;

  // Level prices are distinct (distinct keys), so a partial sort orders the kept levels exactly
  // as a stable sort of all levels would, and only kept levels pay for copying their names.
  std::vector<std::uint32_t> order(groups.size());
  std::iota(order.begin(), order.end(), 0u);
  const std::size_t keep = std::min(depth, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(),
                    [&](std::uint32_t a, std::uint32_t b) {
                      return goes_before(groups[a].price, groups[b].price, descending);
                    });

  std::vector<AggregatedLevel> levels(keep);
  for (std::size_t i = 0; i < keep; ++i) {
    const Group& group = groups[order[i]];
    AggregatedLevel& level = levels[i];
    level.price = group.price;
    level.total_size = static_cast<std::int64_t>(group.total);
    level.exchanges.reserve(group.count);
    for (std::uint32_t m = 0; m < group.count; ++m) {
      const BookRow& row = *members[group.first_member + m];
      level.exchanges.emplace_back(row.market_maker, row.size);
    }
    std::stable_sort(level.exchanges.begin(), level.exchanges.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
  }
  return levels;
}

}  // namespace varnel::book
