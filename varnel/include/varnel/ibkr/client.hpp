#pragma once
// The TWS API client: one TCP connection to TWS/Gateway, shared by reference counting.
//
//   auto c = co_await Client::connect(ex, "127.0.0.1", 4002, 1100);   // usable on NEXT_VALID_ID
//   auto details = co_await (*c)->contract_details(wire::stock_contract("AAPL"));
//   auto depth = co_await (*c)->market_depth(wire::stock_contract("AAPL"), 10, true);
//   while (auto item = co_await depth->next()) { ... }                 // nothing: end of stream
//
// One reader coroutine decodes every frame and routes it by request id; frames are written whole
// by one writer. Every request and subscription handle holds the client; the reader does not, so
// the connection closes when the last handle lets go. A lost connection fails pending requests and
// ends every subscription after the items already queued.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "varnel/ibkr/history_pacer.hpp"
#include "varnel/ibkr/pacer.hpp"
#include "varnel/ibkr/wire/messages.hpp"
#include "varnel/result.hpp"
#include "varnel/runtime/watch.hpp"

namespace varnel::ibkr {

struct ClientOptions {
  // From the TCP connect to NEXT_VALID_ID; a silent peer fails the connect after this.
  std::chrono::milliseconds handshake_timeout{std::chrono::seconds(10)};
  // Items a subscription holds for a slow consumer before the reader stops reading the socket.
  std::size_t subscription_buffer = 4096;
  // TWS sends nothing on a quiet connection. After this long without a message the client asks
  // TWS for its time; no answer within heartbeat_answer means a frozen TWS or a half-open socket,
  // and the connection is closed as lost. Zero turns the heartbeat off.
  std::chrono::milliseconds heartbeat_idle{std::chrono::seconds(10)};
  std::chrono::milliseconds heartbeat_answer{std::chrono::seconds(5)};
  // Every message sent takes its turn here (shared by all connections unless tests give their own).
  std::shared_ptr<MessagePacer> pacer = MessagePacer::process_wide();
  // Every historical request takes its turn here (shared by all connections unless tests give
  // their own): IB's historical pacing counts per user, not per connection.
  std::shared_ptr<HistoryPacer> history_pacer = HistoryPacer::process_wide();
};

// What this connection knows of the links behind it: whether it is still up, and what TWS said
// about its own connection to IB (1100 lost until 1101/1102 restored) and about its market-data
// farms (2103 broken until 2104 OK). Streams pause while either is down.
struct LinkState {
  bool connected = true;
  std::string lost_reason;           // once the connection is lost
  bool ib_lost = false;              // TWS lost its connection to IB (1100)
  std::string ib_message;            // TWS's text of the latest 1100/1101/1102
  std::vector<std::string> broken_farms;  // market-data farms TWS reports broken
  std::string farm_message;               // TWS's text of the latest farm that broke
  bool operator==(const LinkState&) const = default;
};

// An informational message of TWS about a request (2100-2199, 10167, 10090, 317), or the news
// that the request was made again (316, 1101).
struct Notice {
  std::int32_t code = 0;
  std::string message;  // the gateway's text
};

// An error TWS reported about a running subscription.
struct RequestError {
  std::int32_t code = 0;
  std::string message;  // "TWS error <code>: <text>"
};

using DepthItem = std::variant<wire::MarketDepth, wire::MarketDepthL2, Notice, RequestError>;
// A tick-by-tick request that asks for past prints first gets them as one HistoricalTicksLast
// before its live ticks.
using TickItem = std::variant<wire::TickByTick, wire::HistoricalTicksLast, Notice, RequestError>;

class Client;

namespace detail {
class Connection;
template <class Item>
class ItemQueue;
}  // namespace detail

// A running subscription. Releasing it cancels the request at TWS (when TWS has not ended it
// already) and drops what is still queued.
template <class Item>
class Subscription {
 public:
  Subscription(std::shared_ptr<Client> client, std::shared_ptr<detail::ItemQueue<Item>> queue,
               std::int32_t request_id, std::string cancel_frame);
  Subscription(Subscription&&) noexcept;
  Subscription& operator=(Subscription&&) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription();

  // The next item in arrival order; nothing once the stream has ended (connection lost, or TWS
  // ended the request) and every queued item was taken.
  asio::awaitable<std::optional<Item>> next();
  // The next item if one is there already, without waiting (nothing says nothing about the end).
  std::optional<Item> try_next();
  // Waits until an item is there or the stream has ended, taking nothing, so it can be raced
  // against another wait; next() then answers without waiting. Cancelled, it returns without a
  // throw (see runtime::wait_any).
  asio::awaitable<void> ready();
  // next(), unless `stop` completes while no item is there: then nothing, as at the end. Only
  // ready() is raced against `stop`, so no item is lost. Await it on a strand (runtime::spawn).
  asio::awaitable<std::optional<Item>> next_unless(asio::awaitable<void> stop);

  std::int32_t request_id() const { return request_id_; }

  // Waits for TWS's first answer: a data item accepts the request, an error before any data
  // refuses it (the error's text). Used by Client before handing the subscription out.
  asio::awaitable<Status> wait_accepted();

  // Why the stream ended before any data: TWS's refusal (kind Tws, with its code), or the lost
  // connection. Nothing while it runs or once data came.
  std::optional<Error> refusal() const;

 private:
  void release();

  std::shared_ptr<Client> client_;
  std::shared_ptr<detail::ItemQueue<Item>> queue_;
  std::vector<Item> taken_;  // a batch moved out of the shared queue in one step
  std::size_t taken_next_ = 0;
  std::int32_t request_id_ = 0;
  std::string cancel_frame_;
};

using DepthSubscription = Subscription<DepthItem>;
using TickSubscription = Subscription<TickItem>;

class Client : public std::enable_shared_from_this<Client> {
 public:
  // Connects, negotiates the version (v100..193, at least 146) and starts the API as client_id.
  // Failures by kind: Refused for a refused, failed or unanswered TCP connect ("could not connect
  // to TWS: <OS text>"); Tws with code 326 for a client id in use; ConnectionLost when the peer
  // closes during the handshake ("... (early eof)"); TimedOut when TWS accepted the connection but
  // did not complete the handshake within options.handshake_timeout; Protocol for bytes that are
  // not the handshake.
  static asio::awaitable<Result<std::shared_ptr<Client>>> connect(asio::any_io_executor executor,
                                                                 std::string host,
                                                                 std::uint16_t port,
                                                                 std::int32_t client_id,
                                                                 ClientOptions options);
  // The same with the default options. (An overload, not a default argument: GCC 12 destroys a
  // default argument's temporary twice when the call is co_awaited, and the options own a pointer.)
  static asio::awaitable<Result<std::shared_ptr<Client>>> connect(asio::any_io_executor executor,
                                                                 std::string host,
                                                                 std::uint16_t port,
                                                                 std::int32_t client_id);

  ~Client();  // closes the connection (queued requests and cancels are written first)
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The executor the client was created with; subscription tasks run there.
  asio::any_io_executor executor() const;
  std::int32_t client_id() const;
  int server_version() const;
  // False once the connection is lost.
  bool connected() const;
  // Why the connection was lost ("connection closed by TWS"); empty while it is up.
  std::string lost_reason() const;

  // Every CONTRACT_DATA record until CONTRACT_DATA_END, in TWS's order (possibly none). Fails with
  // the error TWS reports for the request ("TWS error 200: ..."), a text with a NUL byte, or a
  // lost connection.
  asio::awaitable<Result<std::vector<wire::ContractData>>> contract_details(wire::Contract contract);

  // Depth subscription (MARKET_DEPTH and MARKET_DEPTH_L2 rows, notices, errors).
  //
  // TWS never confirms a subscription; it answers with data or with an error that ends the request
  // (200, 309, 354, 10089, 10092, ...). So the call returns once the first row arrives (accepted),
  // or fails with the first error when it comes before any row; errors after the first row are
  // items of the stream. Notices never decide the answer and stay queued in order.
  //
  // When TWS drops a running request and asks for it again (316: depth halted; 1101:
  // connectivity restored with data lost, for every subscription), the client sends the same
  // request again under the same id and queues a Notice with that code: what follows is a fresh
  // stream (for depth, a book inserted from position 0).
  asio::awaitable<Result<DepthSubscription>> market_depth(wire::Contract contract,
                                                          std::int32_t rows, bool smart_depth);

  // Tick-by-tick subscription; the same rule for the answer, with trades as the data.
  asio::awaitable<Result<TickSubscription>> tick_by_tick(wire::Contract contract,
                                                         std::string tick_type,
                                                         std::int32_t number_of_ticks,
                                                         bool ignore_size);

  // The same requests without waiting for TWS's answer: the subscription comes back as soon as
  // the request is sent, so notices before the first row (2152) are seen at once. A refusal ends
  // the stream; refusal() then tells why. Fails only when the request cannot be sent.
  Result<DepthSubscription> open_market_depth(wire::Contract contract, std::int32_t rows,
                                              bool smart_depth);
  Result<TickSubscription> open_tick_by_tick(wire::Contract contract, std::string tick_type,
                                             std::int32_t number_of_ticks, bool ignore_size);

  // TWS's past ticks of an interval (REQ_HISTORICAL_TICKS), oldest first, the request id filled
  // in here. The request first takes its turn at the history pacer: one that would break IB's
  // historical pacing waits for its time rather than fail. Fails with TWS's error for the request
  // (kind Tws with its code: 162 pacing or no permission, 354, 321 a malformed request, 200...), a
  // text with a NUL byte, a lost connection, or when the whole answer has not come `timeout` after
  // the request went out (kind TimedOut; kind Tws with its code when TWS's last word about the
  // request was a notice such as 10167).
  asio::awaitable<Result<std::vector<wire::HistoricalTickLast>>> historical_ticks(
      wire::ReqHistoricalTicks request, std::chrono::milliseconds timeout);

  // The connection and the links behind it, with change notification.
  runtime::WatchReceiver<LinkState> link() const;

 private:
  template <class Item>
  friend class Subscription;

  explicit Client(std::shared_ptr<detail::Connection> connection);

  template <class Item, class Request, class Cancel>
  Result<Subscription<Item>> open(Request request, Cancel cancel);
  template <class Item, class Request, class Cancel>
  asio::awaitable<Result<Subscription<Item>>> subscribe(Request request, Cancel cancel);

  std::shared_ptr<detail::Connection> connection_;
};

extern template class Subscription<DepthItem>;
extern template class Subscription<TickItem>;

}  // namespace varnel::ibkr
