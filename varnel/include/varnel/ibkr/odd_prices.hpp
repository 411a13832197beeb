#pragma once
// Prices no US stock can have: TWS's "unset" value (Java's Double.MAX_VALUE), values that are not
// finite and values not above zero. The subscriptions drop rows and prints that carry one before
// the book or the tape sees them, and say so in the log without flooding it.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "varnel/book.hpp"
#include "varnel/ibkr.hpp"

namespace varnel::ibkr {

enum class PriceFault { Unset, NotFinite, NotAboveZero };

// What is wrong with a price, or nothing when a stock can be quoted at it.
std::optional<PriceFault> price_fault(double price);

// The records of one subscription that may go on. What it drops it logs as WARN lines (module
// varnel::ibkr): the first of each fault at once, naming the field and the value, then at most
// one line per fault every kReportEvery with the count dropped since the last line.
class OddPriceFilter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kReportEvery{60};

  explicit OddPriceFilter(std::string symbol, Clock clock = &std::chrono::steady_clock::now);

  // A row the book takes as a removal (a delete, a row of size 0, a reset) passes whatever price
  // it carries: its price is never stored, and dropping it would leave a stale row behind.
  bool admit(const book::DepthUpdate& row);
  bool admit(const TradeUpdate& trade);
  // Logs the counts not reported yet (at the end of the stream).
  void flush();

 private:
  enum Record { kDepthRow, kTrade };
  struct Tally {
    std::optional<std::chrono::steady_clock::time_point> reported_at;
    std::uint64_t unreported = 0;
  };

  // True when the first line of this fault is due (the caller writes it with its details).
  bool count(Record record, PriceFault fault);
  void report(Record record, PriceFault fault, Tally& tally,
              std::chrono::steady_clock::time_point now);

  std::string symbol_;
  Clock clock_;
  std::array<std::array<Tally, 3>, 2> tallies_{};
};

}  // namespace varnel::ibkr
