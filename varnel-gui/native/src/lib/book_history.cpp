/*
 * Turns the order book into the records the page draws, whole or as differences. book_snapshot()
 * reduces the book to drawable levels, and BookHistorySender::next() compares that with the
 * snapshot it kept from the last record, using changed_levels() for each side. The two snapshots
 * must be sorted alike, best price first.
 */
#include "lib/book_history.hpp"

#include <chrono>
#include <cmath>
#include <limits>

namespace varnel_gui {
namespace {

std::vector<BookLevel> side_levels(const varnel::book::BookSideRows& rows, bool descending) {
  constexpr auto kWhole = std::numeric_limits<std::size_t>::max();
  const auto aggregated = varnel::book::L2Book::aggregate(rows, kWhole, descending);
  std::vector<BookLevel> levels;
  levels.reserve(aggregated.size());
  for (const auto& level : aggregated) {
    if (std::isfinite(level.price) && level.total_size != 0) {
      levels.push_back({level.price, level.total_size});
    }
  }
  return levels;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

BookSnapshot book_snapshot(const varnel::book::L2Book& book) {
  return {side_levels(book.bids, true), side_levels(book.asks, false), book.best_bid(),
          book.best_ask()};
}

// Merges two sorted lists. For bids, before {101: 5, 100: 3} and now {101: 7, 99: 2} give 101 with
// 7, 100 with 0 and 99 with 2. A wrong `descending` would misreport levels as gone or new.
std::vector<BookLevel> changed_levels(const std::vector<BookLevel>& before,
                                      const std::vector<BookLevel>& now, bool descending) {
  const auto better = [descending](double a, double b) { return descending ? a > b : a < b; };
  std::vector<BookLevel> changed;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < before.size() || j < now.size()) {
    if (j == now.size() || (i < before.size() && better(before[i].price, now[j].price))) {
      changed.push_back({before[i++].price, 0});
    } else if (i == before.size() || better(now[j].price, before[i].price)) {
      changed.push_back(now[j++]);
    } else {
      if (before[i].size != now[j].size) changed.push_back(now[j]);
      ++i;
      ++j;
    }
  }
  return changed;
}

std::optional<BookHistoryPayload> BookHistorySender::next(BookSnapshot now, bool start) {
  // Leaves the kept snapshot and the count alone, so the next record still builds on what was last
  // sent.
  if (now.bids.empty() && now.asks.empty()) return std::nullopt;
  BookHistoryPayload record;
  record.time_ms = now_ms();
  record.start = start;
  record.best_bid = now.best_bid;
  record.best_ask = now.best_ask;
  // The count is 1 after a whole record and 50 after 49 changes, so the next one is whole again.
  record.whole = start || !sent_ || since_whole_ >= kWholeBookEvery;
  if (record.whole) {
    record.bids = now.bids;
    record.asks = now.asks;
    since_whole_ = 0;
  } else {
    record.bids = changed_levels(sent_->bids, now.bids, true);
    record.asks = changed_levels(sent_->asks, now.asks, false);
  }
  ++since_whole_;
  // Moved only after both uses above; any earlier and the record would be built from empty lists.
  sent_ = Sides{std::move(now.bids), std::move(now.asks)};
  return record;
}

void BookHistorySender::forget() { sent_.reset(); }

}  // namespace varnel_gui
