// The reader: decodes every frame and hands it to the request or subscription named by its id.
#include <type_traits>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "ibkr/client/connection.hpp"

namespace varnel::ibkr::detail {

namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);
// Large reads let one wake-up decode hundreds of rows.
constexpr std::size_t kReadChunk = 64 * 1024;

template <class Item>
class StalledItem final : public StalledPush {
 public:
  StalledItem(Connection& connection, std::int32_t id, std::shared_ptr<ItemQueue<Item>> queue,
              Item item)
      : connection_(connection), id_(id), queue_(std::move(queue)), item_(std::move(item)) {}

  asio::awaitable<void> wait() override { co_await queue_->wait_writable(); }

  bool retry() override {
    switch (queue_->push(item_)) {
      case PushResult::Full: return false;
      case PushResult::Pushed: queue_->wake(); return true;
      case PushResult::Refused: connection_.remove_route(id_); return true;
      default: return true;
    }
  }

 private:
  Connection& connection_;
  std::int32_t id_;
  std::shared_ptr<ItemQueue<Item>> queue_;
  Item item_;
};

// The request id of a message whose decoding failed, read from its fixed position.
std::optional<std::int32_t> request_id_of(std::string_view payload, int message_id, int sv) {
  int index = 0;  // fields after the message id
  switch (message_id) {
    case wire::incoming::kErrMsg: index = sv < wire::since::kErrorTime ? 1 : 0; break;
    case wire::incoming::kContractData: index = sv < wire::since::kSizeRules ? 1 : 0; break;
    case wire::incoming::kContractDataEnd:
    case wire::incoming::kMarketDepth:
    case wire::incoming::kMarketDepthL2: index = 1; break;
    case wire::incoming::kTickByTick:
    case wire::incoming::kHistoricalTicksLast: index = 0; break;
    default: return std::nullopt;
  }
  wire::FieldReader r(payload, "message");
  r.text("msgId");
  for (int i = 0; i < index; ++i) r.text("field");
  std::int32_t id = r.int32("reqId");
  if (r.failed()) return std::nullopt;
  return id;
}

}  // namespace

asio::awaitable<void> Connection::read_loop() {
  auto self = shared_from_this();  // the reader keeps the connection, never the Client
  std::string reason;
  last_read_ = std::chrono::steady_clock::now();
  for (;;) {
    // Frames already buffered first: the handshake may have read past NEXT_VALID_ID.
    for (;;) {
      auto frame = frames_.next();
      if (!frame) {
        reason = frame.error();
        break;
      }
      if (!frame.value()) break;
      for (auto stalled = route_frame(*frame.value()); stalled;) {
        wake_consumers();  // let the full queue drain
        co_await stalled->wait();
        if (stalled->retry()) stalled.reset();
      }
    }
    if (!reason.empty()) break;
    wake_consumers();
    auto room = frames_.prepare(kReadChunk);
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(room.data(), room.size()), use_tuple);
    frames_.commit(n);
    last_read_ = std::chrono::steady_clock::now();
    if (!dead_reason_.empty()) {
      reason = dead_reason_;
      break;
    }
    if (ec == asio::error::eof) {
      reason = "connection closed by TWS";
      break;
    }
    if (ec) {
      reason = ec.message();
      break;
    }
  }
  lost(reason);
}

std::unique_ptr<StalledPush> Connection::route_frame(std::string_view payload) {
  wire::FieldReader fields(payload, "message");
  const std::int32_t id = fields.int32("msgId");
  if (fields.failed()) {
    log_->warn("Skipping a TWS message without a valid id: {}", fields.error());
    return nullptr;
  }
  switch (id) {
    case wire::incoming::kErrMsg:
    case wire::incoming::kContractData:
    case wire::incoming::kContractDataEnd:
    case wire::incoming::kMarketDepth:
    case wire::incoming::kMarketDepthL2:
    case wire::incoming::kTickByTick:
    case wire::incoming::kHistoricalTicksLast: break;
    default: return nullptr;  // nothing this client asked for (open orders, account updates, ...)
  }
  auto message = wire::decode_server_message_fields(id, fields, server_version_);
  if (!message) return route_malformed(payload, id, message.error());
  return route_message(message.value());
}

std::unique_ptr<StalledPush> Connection::route_message(wire::ServerMessage& message) {
  if (auto* m = std::get_if<wire::MarketDepthL2>(&message)) {
    return deliver<DepthItem>(m->req_id, std::move(*m));
  }
  if (auto* m = std::get_if<wire::MarketDepth>(&message)) {
    return deliver<DepthItem>(m->req_id, std::move(*m));
  }
  if (auto* m = std::get_if<wire::TickByTick>(&message)) {
    return deliver<TickItem>(m->req_id, std::move(*m));
  }
  if (auto* m = std::get_if<wire::ErrorMessage>(&message)) return route_error(*m);
  if (auto* m = std::get_if<wire::HistoricalTicksLast>(&message)) return route_past_ticks(*m);
  if (auto* m = std::get_if<wire::ContractData>(&message)) {
    if (auto route = find_route(m->req_id)) {
      if (auto* request = std::get_if<std::shared_ptr<DetailsRequest>>(&*route)) {
        (*request)->add(std::move(*m));
      }
    }
    return nullptr;
  }
  if (auto* m = std::get_if<wire::ContractDataEnd>(&message)) {
    if (auto route = find_route(m->req_id)) {
      if (auto* request = std::get_if<std::shared_ptr<DetailsRequest>>(&*route)) {
        remove_route(m->req_id);
        (*request)->finish(ok_status());
      }
    }
  }
  return nullptr;
}

// Past ticks answer a historical-ticks request, or come first on a tick-by-tick subscription.
std::unique_ptr<StalledPush> Connection::route_past_ticks(wire::HistoricalTicksLast& message) {
  const Route* route = cached_route(message.req_id);
  if (!route) return nullptr;
  if (auto* request = std::get_if<std::shared_ptr<HistoryRequest>>(route)) {
    auto answer = *request;  // the route goes once the answer is whole
    answer->add_all(message.ticks);
    if (message.done) {
      remove_route(message.req_id);
      answer->finish(ok_status());
    }
    return nullptr;
  }
  return deliver<TickItem>(message.req_id, std::move(message));
}

std::unique_ptr<StalledPush> Connection::route_error(const wire::ErrorMessage& message) {
  if (message.req_id < 0) {
    connection_message(message);
    if (message.code == wire::code::kConnectivityRestoredDataLost) resubscribe_all(message);
    return nullptr;
  }
  const bool notice = wire::classify(message) == wire::ErrorClass::RequestNotice;
  auto route = find_route(message.req_id);
  if (!route) return nullptr;  // a late answer to a cancelled request
  const auto answer = [&](auto& request) {
    if (notice) {
      log_->info("TWS message {} for request {}: {}", message.code, message.req_id, message.message);
      request->note(Notice{message.code, message.message});
    } else {
      remove_route(message.req_id);
      request->finish(wire::tws_error(message));
    }
    return nullptr;
  };
  if (auto* request = std::get_if<std::shared_ptr<DetailsRequest>>(&*route)) return answer(*request);
  if (auto* request = std::get_if<std::shared_ptr<HistoryRequest>>(&*route)) return answer(*request);
  if (auto* depth = std::get_if<std::shared_ptr<ItemQueue<DepthItem>>>(&*route)) {
    if (message.code == wire::code::kDepthHalted) {
      // TWS ended the request and asks for it again: the same request under the same id, and the
      // subscriber learns that a fresh book follows.
      (void)send_frame((*depth)->request_frame);
      return deliver<DepthItem>(message.req_id, Notice{message.code, message.message});
    }
    if (notice) return deliver<DepthItem>(message.req_id, Notice{message.code, message.message});
    return deliver<DepthItem>(message.req_id, RequestError{message.code, wire::describe(message)});
  }
  if (notice) return deliver<TickItem>(message.req_id, Notice{message.code, message.message});
  return deliver<TickItem>(message.req_id, RequestError{message.code, wire::describe(message)});
}

void Connection::resubscribe_all(const wire::ErrorMessage& message) {
  std::vector<Route> subscriptions;
  {
    std::lock_guard lk(routes_m_);
    for (const auto& [id, route] : routes_) {
      if (!std::holds_alternative<std::shared_ptr<DetailsRequest>>(route) &&
          !std::holds_alternative<std::shared_ptr<HistoryRequest>>(route)) {
        subscriptions.push_back(route);
      }
    }
  }
  // TWS forgot every subscription of this connection: each is asked for again under its own id,
  // and its subscriber learns that its stream starts over.
  for (auto& route : subscriptions) {
    std::visit(
        [&](auto& target) {
          if constexpr (requires { target->request_frame; }) {
            if (target->push_notice(Notice{message.code, message.message})) {
              (void)send_frame(target->request_frame);
            }
          }
        },
        route);
  }
}

asio::awaitable<void> Connection::heartbeat_loop() {
  auto self = shared_from_this();
  const auto idle = options_.heartbeat_idle;
  const auto answer = options_.heartbeat_answer;
  if (idle.count() <= 0) co_return;
  std::string probe;
  if (!wire::encode_to(probe, wire::ReqCurrentTime{}, server_version_)) co_return;
  for (;;) {
    heartbeat_timer_.expires_at(last_read_ + idle);
    auto [ec] = co_await heartbeat_timer_.async_wait(use_tuple);
    if (ec || !connected()) co_return;
    if (std::chrono::steady_clock::now() - last_read_ < idle) continue;
    const auto asked = std::chrono::steady_clock::now();
    if (!send_frame(probe)) co_return;
    heartbeat_timer_.expires_after(answer);
    auto [ec2] = co_await heartbeat_timer_.async_wait(use_tuple);
    if (ec2 || !connected()) co_return;
    if (last_read_ >= asked) continue;  // TWS answered, or sent anything at all
    dead_reason_ = fmt::format("TWS did not answer for {:g} s (no reply to a time request)",
                               std::chrono::duration<double>(idle + answer).count());
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    co_return;
  }
}

std::unique_ptr<StalledPush> Connection::route_malformed(std::string_view payload, int message_id,
                                                         const std::string& error) {
  log_->warn("Skipping a malformed TWS message: {}", error);
  auto id = request_id_of(payload, message_id, server_version_);
  if (!id || *id < 0) return nullptr;
  auto route = find_route(*id);
  if (!route) return nullptr;
  const std::string text = fmt::format("malformed answer from TWS: {}", error);
  const auto fail = [&](auto& request) {
    remove_route(*id);
    request->finish(Error{text, ErrorKind::Protocol});
    return nullptr;
  };
  if (auto* request = std::get_if<std::shared_ptr<DetailsRequest>>(&*route)) return fail(*request);
  if (auto* request = std::get_if<std::shared_ptr<HistoryRequest>>(&*route)) return fail(*request);
  if (std::holds_alternative<std::shared_ptr<ItemQueue<DepthItem>>>(*route)) {
    return deliver<DepthItem>(*id, RequestError{0, text});
  }
  return deliver<TickItem>(*id, RequestError{0, text});
}

template <class Item, class Message>
std::unique_ptr<StalledPush> Connection::deliver(std::int32_t request_id, Message&& message) {
  const Route* route = cached_route(request_id);
  if (!route) return nullptr;
  auto* queue = std::get_if<std::shared_ptr<ItemQueue<Item>>>(route);
  if (!queue) return nullptr;  // an id of another kind of request: not for a subscription
  const auto wake_later = [&] {
    if (!(*queue)->wake_due) {
      (*queue)->wake_due = true;
      wakes_due_.push_back(*route);
    }
  };
  using Data = std::decay_t<Message>;
  if constexpr (!std::is_same_v<Data, Notice> && !std::is_same_v<Data, RequestError>) {
    if ((*queue)->stage(message)) {
      wake_later();
      return nullptr;
    }
  }
  Item item(std::forward<Message>(message));
  switch ((*queue)->push(item)) {
    case PushResult::Pushed:
      wake_later();
      return nullptr;
    case PushResult::Full:
      return std::make_unique<StalledItem<Item>>(*this, request_id, *queue, std::move(item));
    case PushResult::Refused: remove_route(request_id); return nullptr;
    default: return nullptr;
  }
}

}  // namespace varnel::ibkr::detail
