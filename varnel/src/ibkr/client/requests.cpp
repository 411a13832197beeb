// The requests a client makes: contract details, past ticks and the two subscriptions.
#include <utility>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "ibkr/client/connection.hpp"
#include "varnel/log.hpp"
#include "varnel/runtime/select.hpp"

namespace varnel::ibkr {

namespace {

// Removes a route however the request ends (answer, failure, or the caller's coroutine destroyed).
class RouteGuard {
 public:
  RouteGuard(detail::Connection& connection, std::int32_t id) : connection_(connection), id_(id) {}
  ~RouteGuard() { connection_.remove_route(id_); }
  RouteGuard(const RouteGuard&) = delete;
  RouteGuard& operator=(const RouteGuard&) = delete;

 private:
  detail::Connection& connection_;
  std::int32_t id_;
};

}  // namespace

asio::awaitable<Result<std::vector<wire::ContractData>>> Client::contract_details(
    wire::Contract contract) {
  auto self = shared_from_this();
  detail::Connection& connection = *connection_;
  const std::int32_t id = connection.next_request_id();
  std::string frame;
  // A text with a NUL byte is refused here, before anything is sent.
  if (auto s = wire::encode_to(frame, wire::ReqContractData{id, std::move(contract)},
                               connection.server_version());
      !s) {
    co_return s.failure();
  }
  auto request = std::make_shared<detail::DetailsRequest>();
  if (auto s = connection.add_route(id, request); !s) co_return s.failure();
  RouteGuard guard(connection, id);
  if (auto s = connection.send_frame(frame); !s) co_return s.failure();
  co_return co_await request->result();
}

asio::awaitable<Result<std::vector<wire::HistoricalTickLast>>> Client::historical_ticks(
    wire::ReqHistoricalTicks request, std::chrono::milliseconds timeout) {
  auto self = shared_from_this();
  detail::Connection& connection = *connection_;
  // Encoded before its turn is booked: a request that cannot go takes no turn.
  std::string frame;
  if (auto s = wire::encode_to(frame, request, connection.server_version()); !s) co_return s.failure();

  const auto now = HistoryPacer::clock::now();
  const auto turn = connection.options().history_pacer->book(pacing_of(request), now);
  if (turn > now) {
    varnel::log::get("varnel::ibkr::client")
        ->info("Past ticks of {} wait {:.1f} s for their turn (IB's historical pacing)",
               request.contract.symbol, std::chrono::duration<double>(turn - now).count());
    asio::steady_timer wait(co_await asio::this_coro::executor, turn);
    co_await wait.async_wait(asio::use_awaitable);
  }

  request.req_id = connection.next_request_id();
  frame.clear();
  if (auto s = wire::encode_to(frame, request, connection.server_version()); !s) co_return s.failure();
  auto answer = std::make_shared<detail::HistoryRequest>();
  if (auto s = connection.add_route(request.req_id, answer); !s) co_return s.failure();
  RouteGuard guard(connection, request.req_id);
  if (auto s = connection.send_frame(frame); !s) co_return s.failure();
  auto ticks = co_await runtime::unless(answer->result(), runtime::elapsed(timeout));
  if (ticks) co_return std::move(*ticks);
  const auto waited = std::chrono::duration<double>(timeout).count();
  if (auto notice = answer->notice()) {
    co_return Error{fmt::format("TWS error {}: {} (no past ticks within {:g} s)", notice->code, notice->message, waited),
                    ErrorKind::Tws, notice->code};
  }
  co_return Error{fmt::format("no past ticks from TWS within {:g} s (timed out)", waited), ErrorKind::TimedOut};
}

template <class Item, class Request, class Cancel>
Result<Subscription<Item>> Client::open(Request request, Cancel cancel) {
  detail::Connection& connection = *connection_;
  const int sv = connection.server_version();
  request.req_id = cancel.req_id = connection.next_request_id();
  std::string frame;
  if (auto s = wire::encode_to(frame, request, sv); !s) return s.failure();
  std::string cancel_frame;
  if (auto s = wire::encode_to(cancel_frame, cancel, sv); !s) return s.failure();

  auto queue = std::make_shared<detail::ItemQueue<Item>>(connection.options().subscription_buffer, frame);
  if (auto s = connection.add_route(request.req_id, queue); !s) return s.failure();
  // From here the handle owns the route: leaving early unregisters it (and cancels at TWS).
  Subscription<Item> subscription(shared_from_this(), std::move(queue), request.req_id,
                                  std::move(cancel_frame));
  if (auto s = connection.send_frame(frame); !s) return s.failure();
  return subscription;
}

template <class Item, class Request, class Cancel>
asio::awaitable<Result<Subscription<Item>>> Client::subscribe(Request request, Cancel cancel) {
  auto subscription = open<Item>(std::move(request), cancel);
  if (!subscription) co_return subscription.failure();
  if (auto s = co_await subscription->wait_accepted(); !s) co_return s.failure();
  co_return std::move(subscription).value();
}

namespace {

wire::ReqMktDepth depth_request(wire::Contract contract, std::int32_t rows, bool smart_depth) {
  wire::ReqMktDepth request;
  request.contract = std::move(contract);
  request.num_rows = rows;
  request.is_smart_depth = smart_depth;
  return request;
}

wire::ReqTickByTickData tick_request(wire::Contract contract, std::string tick_type,
                                     std::int32_t number_of_ticks, bool ignore_size) {
  wire::ReqTickByTickData request;
  request.contract = std::move(contract);
  request.tick_type = std::move(tick_type);
  request.number_of_ticks = number_of_ticks;
  request.ignore_size = ignore_size;
  return request;
}

}  // namespace

asio::awaitable<Result<DepthSubscription>> Client::market_depth(wire::Contract contract,
                                                                std::int32_t rows,
                                                                bool smart_depth) {
  co_return co_await subscribe<DepthItem>(depth_request(std::move(contract), rows, smart_depth),
                                          wire::CancelMktDepth{0, smart_depth});
}

asio::awaitable<Result<TickSubscription>> Client::tick_by_tick(wire::Contract contract,
                                                               std::string tick_type,
                                                               std::int32_t number_of_ticks,
                                                               bool ignore_size) {
  co_return co_await subscribe<TickItem>(
      tick_request(std::move(contract), std::move(tick_type), number_of_ticks, ignore_size),
      wire::CancelTickByTickData{});
}

Result<DepthSubscription> Client::open_market_depth(wire::Contract contract, std::int32_t rows,
                                                    bool smart_depth) {
  return open<DepthItem>(depth_request(std::move(contract), rows, smart_depth),
                         wire::CancelMktDepth{0, smart_depth});
}

Result<TickSubscription> Client::open_tick_by_tick(wire::Contract contract, std::string tick_type,
                                                   std::int32_t number_of_ticks, bool ignore_size) {
  return open<TickItem>(
      tick_request(std::move(contract), std::move(tick_type), number_of_ticks, ignore_size),
      wire::CancelTickByTickData{});
}

runtime::WatchReceiver<LinkState> Client::link() const { return connection_->link(); }

}  // namespace varnel::ibkr
