#pragma once
// Gateway session operations: connection with client-id fallback, the two subscriptions and the
// contract-details lookup.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "varnel/book.hpp"
#include "varnel/config.hpp"
#include "varnel/ibkr/past_prints.hpp"
#include "varnel/result.hpp"
#include "varnel/runtime/channel.hpp"
#include "varnel/runtime/task.hpp"
#include "varnel/runtime/watch.hpp"

namespace varnel::ibkr {

class Client;  // the connected TWS API client (varnel/ibkr/client.hpp)
struct ClientOptions;
using SharedClient = std::shared_ptr<Client>;

namespace wire {
struct MarketDepth;
struct MarketDepthL2;
struct TickByTick;
}  // namespace wire

inline constexpr std::size_t kChannelCapacity = 1000;

// One trade print.
struct TradeUpdate {
  std::string time;  // UTC time of day, HH:MM:SS
  double price = 0.0;
  std::int64_t size = 0;
  std::string exchange;
};

struct CompanyInfo {
  std::string long_name;
  std::string industry;
  std::string category;
};

// Connects as args.client_id, moving on to the next ids (up to ten attempts) while the id is in use.
asio::awaitable<Result<SharedClient>> connect(const config::Args& args);
// The same with the client's own settings (a shorter handshake time-out, for instance).
asio::awaitable<Result<SharedClient>> connect(const config::Args& args,
                                              const ClientOptions& options);

// The exchanges TWS's SMART-depth notice (2152) names: those that feed the book in depth, those
// that give only their top of book, and those the account lacks depth permissions for.
struct DepthExchanges {
  std::vector<std::string> depth;
  std::vector<std::string> top;
  std::vector<std::string> missing;
  bool operator==(const DepthExchanges&) const = default;
};
// Nothing when the text is not in the form TWS uses ("Exchanges - Depth: ...; Top: ...;").
std::optional<DepthExchanges> parse_depth_exchanges(std::string_view notice);

// What a subscription task knows of its request at TWS, for showing the session's health.
struct FeedStatus {
  enum class Phase {
    Requested,  // sent; TWS has answered with nothing but notices yet
    Streaming,  // data came
    Refused,    // TWS refused the request before any data (problem: its error)
    Ended,      // TWS ended a running request, or the connection was lost (problem: why)
  };
  Phase phase = Phase::Requested;
  Error problem;
  std::optional<DepthExchanges> exchanges;  // depth: what the latest 2152 notice named
  bool operator==(const FeedStatus& o) const {
    return phase == o.phase && problem.message == o.problem.message &&
           problem.code == o.problem.code && exchanges == o.exchanges;
  }
};

// A subscription task, the receiving end of its channel, and what it knows of its request. Once
// the receiver is gone the task ends at once, whether or not the gateway sends anything more, and
// gives its subscription back (the cancel goes out, and the connection closes with its last
// holder): joining the task tells that this has happened.
template <class T>
struct Feed {
  runtime::Receiver<T> receiver;
  runtime::TaskHandle task;
  runtime::WatchReceiver<FeedStatus> status;
  // When the latest row or trade arrived (steady clock, nanoseconds); 0 before the first.
  std::shared_ptr<const std::atomic<std::int64_t>> last_item;
};

// A trade subscription's feed: the live prints on the trade channel, one record each, and the
// prints TWS sent from before them on a channel of their own (asked for with past_prints > 0).
struct TradeFeed : Feed<TradeUpdate> {
  // One record when the stream starts, and one more each time TWS starts it over (1101); the
  // channel ends with the task. A record nobody takes in time is dropped rather than holding the
  // live prints up (kPastBatches wait at most).
  runtime::Receiver<PastPrints> past;
};
inline constexpr std::size_t kPastBatches = 8;

// Start a subscription task on the client's executor and return at once. Depth rows come as
// DepthUpdate records; a record with operation Reset means that TWS starts the book over (a depth
// reset or halt, or lost data after a connectivity break): the rows before it are void.
Feed<book::DepthUpdate> subscribe_depth(SharedClient client, std::string symbol, std::int32_t rows);
// past_prints: how many of the last prints TWS is asked for first (0 to kMaxPastPrints; more is
// taken as the most). 0 asks for none, and the request is the one without past prints.
TradeFeed subscribe_trades(SharedClient client, std::string symbol, std::int32_t past_prints = 0);

// How long a past-prints request waits for TWS's whole answer once it went out.
inline constexpr std::chrono::seconds kHistoryTimeout{30};

// The past prints of an interval (REQ_HISTORICAL_TICKS, TRADES, all hours), oldest first, without
// quote-only ticks and prices no stock can have. The request takes its turn under IB's
// historical pacing first (HistoryPacer, shared by the process), waiting rather than failing.
// Fails with TWS's error, its code kept (162: pacing violation or no permission; 354; 321: a
// malformed request; 10167 when TWS said only that), a query without exactly one of start and
// end or with a count outside 1 to 1000, a lost connection, or no whole answer within `timeout`.
asio::awaitable<Result<std::vector<PastPrint>>> fetch_past_prints(
    SharedClient client, std::string symbol, PastPrintsQuery query,
    std::chrono::milliseconds timeout = kHistoryTimeout);

// How long a contract-details lookup waits: TWS can leave it unanswered (security-definition
// farm down, notice 2157).
inline constexpr std::chrono::seconds kLookupTimeout{10};

// Long name, industry and category of the first contract-details record; nothing on failure or
// when TWS has not answered within `timeout`.
asio::awaitable<std::optional<CompanyInfo>> fetch_company_info(
    SharedClient client, std::string symbol,
    std::chrono::milliseconds timeout = kLookupTimeout);

// The same lookup, saying why it gave nothing: TWS's error (200: no such symbol), no answer in
// time (kind TimedOut), or an empty answer (nothing, no error). Logs as fetch_company_info does.
asio::awaitable<Result<std::optional<CompanyInfo>>> look_up_company(
    SharedClient client, std::string symbol,
    std::chrono::milliseconds timeout = kLookupTimeout);

// Conversions used by the subscriptions (exposed for tests).
std::int64_t size_to_shares(double size);  // truncates toward zero, saturates, NaN gives 0
book::DepthOperation operation_from_code(std::int32_t code);
book::BookSide side_from_code(std::int32_t code);
std::string utc_time_of_day(std::int64_t epoch_seconds);  // "HH:MM:SS"
book::DepthUpdate depth_update(const wire::MarketDepth& row);    // empty market maker
book::DepthUpdate depth_update(const wire::MarketDepthL2& row);
TradeUpdate trade_update(const wire::TickByTick& tick);

}  // namespace varnel::ibkr
