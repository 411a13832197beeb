#pragma once
// The aggressor side of a print, decided against the book as it stands when the print arrives.
#include <optional>

#include "varnel/flow/prints.hpp"

namespace varnel::flow {

// The tick rule's memory: the latest print's level and the level of the print before the run of
// prints at that level. 32 bytes, no allocation.
class TickRule {
 public:
  // Above the latest print at a different level: buy; below it: sell; no such print: unknown.
  Aggressor side_of(PriceKey level) const;
  // Remembers a print (every print, however its side was decided).
  void record(PriceKey level);

 private:
  std::optional<PriceKey> last_;    // the latest print
  std::optional<PriceKey> before_;  // the latest print at a level other than last_
};

// The side of a print at `price` with the book's best prices at its arrival (absent: that side has
// no rows, or no depth has come yet in this session). Pure, constant time, allocation-free; prices
// are compared as levels (level_key). Decided as follows:
//
//   at or above the best ask, and above the best bid      -> Buy
//   at or below the best bid, and below the best ask      -> Sell
//   otherwise                                              -> the tick rule
//
// In an ordinary book (bid < ask) that is: at the ask or through it, buy; at the bid or through
// it, sell; strictly inside the spread, the tick rule. The other books:
// - Locked (bid == ask): a print at the lock is at both touches, so the quotes cannot tell; the
//   tick rule decides. Above the lock only a buyer pays that much: buy; below it, sell.
// - Crossed (bid > ask): a SMART book crosses when one venue's quote is stale, so a print between
//   the two (at or above the ask and at or below the bid) is at both touches: the tick rule. Above
//   the bid it is above every quote: buy; below the ask, sell.
// - One side empty: the missing side is as far away as it can be. With asks only: at or above
//   the ask, buy; below it nothing says it met a bid, so the tick rule. With bids only, mirrored.
// - No book (no depth yet in this session, or a reset emptied it): the tick rule alone.
// A best price that is not a number counts as absent; a price that is not finite gives Unknown.
Aggressor classify_aggressor(double price, std::optional<double> best_bid,
                             std::optional<double> best_ask, const TickRule& ticks);

}  // namespace varnel::flow
