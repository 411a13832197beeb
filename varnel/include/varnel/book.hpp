#pragma once
// The level-2 book of one symbol and its price-level view.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace varnel::book {

// Reset empties both sides: TWS starts the book over and the rows held so far are void.
enum class DepthOperation { Insert, Update, Delete, Reset };
enum class BookSide { Bid, Ask };

// One market-depth row operation as the depth subscription delivers it.
struct DepthUpdate {
  std::int32_t position = 0;
  std::string market_maker;
  DepthOperation operation = DepthOperation::Insert;
  BookSide side = BookSide::Bid;
  double price = 0.0;
  std::int64_t size = 0;
};

struct BookRow {
  std::string market_maker;
  double price = 0.0;
  std::int64_t size = 0;
};

// One price level of one side.
struct AggregatedLevel {
  double price = 0.0;
  std::int64_t total_size = 0;
  std::vector<std::pair<std::string, std::int64_t>> exchanges;  // largest size first
};

using BookSideRows = std::unordered_map<std::int32_t, BookRow>;

class L2Book {
 public:
  explicit L2Book(std::string symbol = {});

  // Applies one row operation (a Reset empties the book; it counts as an update); never fails.
  void apply(DepthUpdate update);

  std::optional<double> best_bid() const;
  std::optional<double> best_ask() const;
  std::uint64_t update_count() const { return update_count_; }

  // The price-level view of one side, best price first, cut to `depth` levels.
  static std::vector<AggregatedLevel> aggregate(const BookSideRows& rows, std::size_t depth,
                                                bool descending);

  std::string symbol;
  BookSideRows bids;
  BookSideRows asks;

 private:
  std::uint64_t update_count_ = 0;
};

// The grouping key of a price: price * 10000 rounded half away from zero, saturated to 64 bits, NaN gives 0.
std::int64_t price_key(double price);

}  // namespace varnel::book
