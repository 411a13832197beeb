#include "varnel/book.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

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
  if (update.operation == DepthOperation::Reset) {
    bids.clear();
    asks.clear();
    ++update_count_;
    return;
  }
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
// after every numbered level on both sides, so it is the first to fall to the cut. (Its key is 0,
// shared with a price of 0.0; whichever of those rows is walked first names that level.)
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

// Price key to group number: an open-addressing table in two flat arrays, so grouping a side
// costs two allocations instead of one per price.
class GroupIndex {
 public:
  explicit GroupIndex(std::size_t rows) {
    std::size_t capacity = 16;
    while (capacity < rows * 2) capacity *= 2;
    mask_ = capacity - 1;
    keys_.resize(capacity);
    groups_.assign(capacity, kEmpty);
  }

  // The group of `key`, or `next` (recorded as its group) when the key is new.
  std::pair<std::uint32_t, bool> find_or_add(std::int64_t key, std::uint32_t next) {
    std::size_t slot = hash(key) & mask_;
    while (groups_[slot] != kEmpty) {
      if (keys_[slot] == key) return {groups_[slot], false};
      slot = (slot + 1) & mask_;
    }
    keys_[slot] = key;
    groups_[slot] = next;
    return {next, true};
  }

 private:
  static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
  static std::size_t hash(std::int64_t key) {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> 32);
  }

  std::size_t mask_;
  std::vector<std::int64_t> keys_;
  std::vector<std::uint32_t> groups_;
};

// Stable, largest size first. Sorting the row pointers before the names are copied spares
// moving strings around; a level holds a handful of rows, where an insertion sort beats
// std::stable_sort, which allocates a buffer on every call.
void largest_first(std::span<const BookRow*> rows) {
  const auto larger = [](const BookRow* a, const BookRow* b) { return a->size > b->size; };
  if (rows.size() > 16) {
    std::stable_sort(rows.begin(), rows.end(), larger);
    return;
  }
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const BookRow* row = rows[i];
    std::size_t j = i;
    for (; j > 0 && larger(row, rows[j - 1]); --j) rows[j] = rows[j - 1];
    rows[j] = row;
  }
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
  groups.reserve(rows.size());
  walked.reserve(rows.size());
  GroupIndex group_of_key(rows.size());
  for (const auto& [position, row] : rows) {
    const auto [group, fresh] =
        group_of_key.find_or_add(price_key(row.price), static_cast<std::uint32_t>(groups.size()));
    if (fresh) groups.push_back({row.price, 0, 0, 0});
    groups[group].total += static_cast<std::uint64_t>(row.size);
    ++groups[group].count;
    walked.emplace_back(&row, group);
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
  std::vector<std::pair<double, std::uint32_t>> order;  // price and group
  order.reserve(groups.size());
  for (std::uint32_t g = 0; g < groups.size(); ++g) order.emplace_back(groups[g].price, g);
  const std::size_t keep = std::min(depth, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(),
                    [descending](const auto& a, const auto& b) {
                      return goes_before(a.first, b.first, descending);
                    });

  std::vector<AggregatedLevel> levels(keep);
  for (std::size_t i = 0; i < keep; ++i) {
    const Group& group = groups[order[i].second];
    AggregatedLevel& level = levels[i];
    level.price = group.price;
    level.total_size = static_cast<std::int64_t>(group.total);
    const std::span<const BookRow*> level_rows(members.data() + group.first_member, group.count);
    largest_first(level_rows);
    level.exchanges.reserve(group.count);
    for (const BookRow* row : level_rows) level.exchanges.emplace_back(row->market_maker, row->size);
  }
  return levels;
}

}  // namespace varnel::book
