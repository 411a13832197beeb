#pragma once
// The heatmap's "book-history" records. Each tick sends the levels that changed since the record
// before; the whole book goes out instead at the first record, at every start mark (the book
// started over), every kWholeBookEvery records, and whenever the page may lack the record before.
// A thousand-level book mostly changes at a few dozen levels a tick, and the page keeps its
// history the same way (whole books now and then, changes in between).
#include <cstdint>
#include <optional>
#include <vector>

#include "lib/payloads.hpp"
#include "varnel/book.hpp"

namespace varnel_gui {

inline constexpr int kWholeBookEvery = 50;  // records: five seconds of 100 ms ticks

// The book at one tick as the heatmap gets it. Levels the page cannot draw (no finite price,
// nothing resting) are left out, so that size 0 in a record always means "gone".
struct BookSnapshot {
  std::vector<BookLevel> bids;  // best (highest) first
  std::vector<BookLevel> asks;  // best (lowest) first
  std::optional<double> best_bid;
  std::optional<double> best_ask;
};

// Taken under the book's lock.
BookSnapshot book_snapshot(const varnel::book::L2Book& book);

// The levels of one side that differ between `before` and `now` (both best first), best first:
// a level new or resized with its size, a level gone with size 0. One walk through both.
std::vector<BookLevel> changed_levels(const std::vector<BookLevel>& before,
                                      const std::vector<BookLevel>& now, bool descending);

// Decides each record against the book last sent. One per depth loop, so one per session.
class BookHistorySender {
 public:
  // The record for this tick, or nothing while the book is empty (the page keeps the record
  // before, and the next one still builds on it). `start` marks the first record of a fresh book.
  std::optional<BookHistoryPayload> next(BookSnapshot now, bool start);

  // The page may not hold the last record (the pane was hidden, or asked for afresh): the next
  // record is whole. Also frees the last book while nothing is sent.
  void forget();

 private:
  struct Sides {
    std::vector<BookLevel> bids;
    std::vector<BookLevel> asks;
  };
  std::optional<Sides> sent_;  // the book as the page holds it after the last record
  int since_whole_ = 0;        // records sent since the last whole one, that one included
};

}  // namespace varnel_gui
