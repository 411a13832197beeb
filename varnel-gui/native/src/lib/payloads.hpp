#pragma once
// The records the back end sends to the page, and their JSON forms (keys in field order,
// absent values and non-finite doubles as null).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "varnel/book.hpp"
#include "varnel/ibkr.hpp"

namespace varnel_gui {

struct CompanyInfoPayload {
  std::string long_name;
  std::string industry;
  std::string category;
};

struct ConnectionStatusPayload {
  bool connected = false;
  std::optional<std::string> symbol;
  std::int32_t ibkr_rows = 0;
};

struct StatePayload {
  std::optional<std::string> symbol;
  bool connected = false;
  std::size_t depth = 0;
  std::int32_t ibkr_rows = 0;
  std::optional<CompanyInfoPayload> company_info;
  bool heatmap = false;  // the heatmap starts shown (--heatmap)
};

struct DepthUpdatePayload {
  std::vector<varnel::book::AggregatedLevel> bids;
  std::vector<varnel::book::AggregatedLevel> asks;
  std::optional<double> spread;
  std::optional<double> best_bid;
  std::optional<double> best_ask;
  std::uint64_t update_count = 0;
  double pressure = 1.0;
  std::optional<double> pressure_z;
  double cumulative_delta = 0.0;
  std::uint32_t upticks = 0;
  std::uint32_t downticks = 0;
};

// A price level as the heatmap gets it: the size resting at the price, all makers together.
struct BookLevel {
  double price = 0.0;
  std::int64_t size = 0;

  bool operator==(const BookLevel&) const = default;
};

// One tick of the aggregated book for the heatmap: both sides as flat price, size pairs, best
// price first, so a 1,000-row book stays a compact record ten times a second. A record holds the
// whole book or only the levels that changed since the record before (lib/book_history.hpp).
struct BookHistoryPayload {
  std::int64_t time_ms = 0;  // the viewer's clock, ms since the Unix epoch
  bool start = false;        // the first record after a session start, reconnect or depth reset
  bool whole = true;         // bids and asks hold the whole book; else the changed levels, a
                             // level that left a side as size 0
  std::optional<double> best_bid;
  std::optional<double> best_ask;
  std::vector<BookLevel> bids;
  std::vector<BookLevel> asks;
};

std::string to_json(const CompanyInfoPayload& p);
std::string to_json(const BookHistoryPayload& p);
std::string to_json(const ConnectionStatusPayload& p);
std::string to_json(const StatePayload& p);
std::string to_json(const DepthUpdatePayload& p);
std::string to_json(const varnel::ibkr::TradeUpdate& t);

}  // namespace varnel_gui
