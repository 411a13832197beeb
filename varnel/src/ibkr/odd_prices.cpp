#include "varnel/ibkr/odd_prices.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "varnel/log.hpp"

namespace varnel::ibkr {
namespace {

const char* fault_text(PriceFault fault) {
  switch (fault) {
    case PriceFault::Unset: return "TWS's unset value";
    case PriceFault::NotFinite: return "not a finite number";
    case PriceFault::NotAboveZero: return "not above zero";
  }
  return "";
}

const char* side_text(book::BookSide side) { return side == book::BookSide::Bid ? "bid" : "ask"; }

const char* operation_text(book::DepthOperation operation) {
  return operation == book::DepthOperation::Insert ? "insert" : "update";
}

}  // namespace

std::optional<PriceFault> price_fault(double price) {
  if (price == std::numeric_limits<double>::max()) return PriceFault::Unset;
  if (!std::isfinite(price)) return PriceFault::NotFinite;
  if (!(price > 0.0)) return PriceFault::NotAboveZero;
  return std::nullopt;
}

OddPriceFilter::OddPriceFilter(std::string symbol, Clock clock)
    : symbol_(std::move(symbol)), clock_(std::move(clock)) {}

bool OddPriceFilter::admit(const book::DepthUpdate& row) {
  if (row.operation == book::DepthOperation::Delete ||
      row.operation == book::DepthOperation::Reset || row.size == 0) {
    return true;
  }
  const auto fault = price_fault(row.price);
  if (!fault) return true;
  if (count(kDepthRow, *fault)) {
    varnel::log::get("varnel::ibkr")
        ->warn("Skipped a depth row for {}: price {} is {} ({} {} at position {}{}{})", symbol_,
               row.price, fault_text(*fault), side_text(row.side), operation_text(row.operation),
               row.position, row.market_maker.empty() ? "" : ", market maker ", row.market_maker);
  }
  return false;
}

bool OddPriceFilter::admit(const TradeUpdate& trade) {
  const auto fault = price_fault(trade.price);
  if (!fault) return true;
  if (count(kTrade, *fault)) {
    varnel::log::get("varnel::ibkr")
        ->warn("Skipped a trade for {}: price {} is {} ({} shares{}{} at {})", symbol_, trade.price,
               fault_text(*fault), trade.size, trade.exchange.empty() ? "" : " on ", trade.exchange,
               trade.time);
  }
  return false;
}

bool OddPriceFilter::count(Record record, PriceFault fault) {
  Tally& tally = tallies_[record][static_cast<std::size_t>(fault)];
  const auto now = clock_();
  if (!tally.reported_at) {
    tally.reported_at = now;
    return true;
  }
  ++tally.unreported;
  if (now - *tally.reported_at >= kReportEvery) report(record, fault, tally, now);
  return false;
}

void OddPriceFilter::report(Record record, PriceFault fault, Tally& tally,
                            std::chrono::steady_clock::time_point now) {
  const bool one = tally.unreported == 1;
  varnel::log::get("varnel::ibkr")
      ->warn("Skipped {} more {} for {} whose price is {} since the last report", tally.unreported,
             record == kDepthRow ? (one ? "depth row" : "depth rows") : (one ? "trade" : "trades"),
             symbol_, fault_text(fault));
  tally.unreported = 0;
  tally.reported_at = now;
}

void OddPriceFilter::flush() {
  for (std::size_t record = 0; record < tallies_.size(); ++record) {
    for (std::size_t fault = 0; fault < tallies_[record].size(); ++fault) {
      Tally& tally = tallies_[record][fault];
      if (tally.unreported > 0) {
        report(static_cast<Record>(record), static_cast<PriceFault>(fault), tally, clock_());
      }
    }
  }
}

}  // namespace varnel::ibkr
