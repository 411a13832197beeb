// The connection's shared state: routes, the outgoing queue, closing and losing the connection.
#include "ibkr/client/connection.hpp"

#include <algorithm>
#include <chrono>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <fmt/format.h>

#include "varnel/log.hpp"

namespace varnel::ibkr::detail {

// How long a closing connection may take to flush its queued frames before the socket is shut.
constexpr std::chrono::seconds kCloseGrace{2};

Connection::Connection(asio::any_io_executor executor, std::int32_t client_id,
                       ClientOptions options)
    : executor_(std::move(executor)),
      strand_(asio::make_strand(executor_)),
      resolver_(strand_),
      socket_(strand_),
      timer_(strand_),
      heartbeat_timer_(strand_),
      pace_timer_(strand_),
      client_id_(client_id),
      options_(options),
      log_(varnel::log::get("varnel::ibkr::client")),
      link_(executor_, LinkState{}) {}

void Connection::start() {
  auto self = shared_from_this();
  asio::co_spawn(strand_, [self]() { return self->read_loop(); }, asio::detached);
  asio::co_spawn(strand_, [self]() { return self->write_loop(); }, asio::detached);
  asio::co_spawn(strand_, [self]() { return self->heartbeat_loop(); }, asio::detached);
}

void Connection::close() {
  {
    std::lock_guard lk(out_m_);
    if (!out_open_) return;
    out_open_ = false;
    closed_by_us_ = true;
  }
  writer_wake_.notify();
  // A peer that stops reading must not keep the socket open for ever.
  asio::post(strand_, [self = shared_from_this()] {
    self->timer_.expires_after(kCloseGrace);
    self->timer_.async_wait([self](std::error_code ec) {
      if (ec) return;
      std::error_code ignored;
      self->socket_.close(ignored);
    });
  });
}

bool Connection::connected() const {
  std::lock_guard lk(routes_m_);
  return routes_open_;
}

std::string Connection::lost_reason() const {
  std::lock_guard lk(routes_m_);
  return lost_reason_;
}

Status Connection::add_route(std::int32_t request_id, Route route) {
  std::lock_guard lk(routes_m_);
  if (!routes_open_) {
    return Error{fmt::format("not connected to TWS: {}", lost_reason_), ErrorKind::ConnectionLost};
  }
  routes_.insert_or_assign(request_id, std::move(route));
  routes_version_.fetch_add(1, std::memory_order_release);
  return ok_status();
}

void Connection::remove_route(std::int32_t request_id) {
  std::lock_guard lk(routes_m_);
  if (routes_.erase(request_id) > 0) routes_version_.fetch_add(1, std::memory_order_release);
}

const Route* Connection::cached_route(std::int32_t request_id) {
  const auto version = routes_version_.load(std::memory_order_acquire);
  if (cached_route_id_ != request_id || cached_route_version_ != version) {
    cached_route_ = find_route(request_id);
    cached_route_id_ = request_id;
    cached_route_version_ = version;
  }
  return cached_route_ ? &*cached_route_ : nullptr;
}

void Connection::wake_consumers() {
  for (auto& route : wakes_due_) {
    std::visit(
        [](auto& target) {
          if constexpr (requires { target->wake(); }) {
            target->wake_due = false;
            target->wake();
          }
        },
        route);
  }
  wakes_due_.clear();
}

std::optional<Route> Connection::find_route(std::int32_t request_id) {
  std::lock_guard lk(routes_m_);
  auto it = routes_.find(request_id);
  if (it == routes_.end()) return std::nullopt;
  return it->second;
}

Status Connection::send_frame(std::string_view frame) {
  bool wake = false;
  {
    std::lock_guard lk(out_m_);
    if (!out_open_) {
      return Error{"not connected to TWS: the connection is closed", ErrorKind::ConnectionLost};
    }
    outbox_.append(frame);
    wake = std::exchange(writer_waiting_, false);
  }
  if (wake) writer_wake_.notify();
  return ok_status();
}

void Connection::lost(const std::string& reason) {
  std::unordered_map<std::int32_t, Route> routes;
  {
    std::lock_guard lk(routes_m_);
    if (!routes_open_) return;
    routes_open_ = false;
    lost_reason_ = reason;
    routes.swap(routes_);
    routes_version_.fetch_add(1, std::memory_order_release);
  }
  wake_consumers();
  cached_route_.reset();
  heartbeat_timer_.cancel();
  update_link([&](LinkState& link) {
    link.connected = false;
    link.lost_reason = reason;
  });
  bool ours = false;
  {
    std::lock_guard lk(out_m_);
    ours = closed_by_us_;
    out_open_ = false;
  }
  writer_wake_.notify();
  if (ours) {
    log_->debug("Connection to TWS at {} closed", address_);
  } else {
    log_->warn("Connection to TWS at {} lost: {}", address_, reason);
  }
  const Error failure{fmt::format("connection to TWS lost: {}", reason), ErrorKind::ConnectionLost};
  for (auto& [id, route] : routes) {
    std::visit(
        [&](auto& target) {
          if constexpr (requires { target->finish(failure); }) {
            target->finish(failure);
          } else {
            target->end(failure);
          }
        },
        route);
  }
}

void Connection::update_link(const std::function<void(LinkState&)>& change) {
  std::lock_guard lk(link_m_);
  auto link = link_.get();
  const auto before = link;
  change(link);
  if (!(link == before)) link_.send(std::move(link));
}

namespace {

// "Market data farm connection is broken:usfarm" names its farm after the colon.
std::string farm_of(const std::string& message) {
  const auto colon = message.rfind(':');
  return colon == std::string::npos ? message : message.substr(colon + 1);
}

}  // namespace

void Connection::connection_message(const wire::ErrorMessage& m) {
  log_connection_message(m);
  switch (m.code) {
    case wire::code::kConnectivityLost:
      update_link([&](LinkState& link) {
        link.ib_lost = true;
        link.ib_message = m.message;
      });
      break;
    case wire::code::kConnectivityRestoredDataLost:
    case wire::code::kConnectivityRestored:
      update_link([&](LinkState& link) {
        link.ib_lost = false;
        link.ib_message = m.message;
      });
      break;
    case wire::code::kMarketDataFarmBroken:
      update_link([&](LinkState& link) {
        const auto farm = farm_of(m.message);
        if (std::find(link.broken_farms.begin(), link.broken_farms.end(), farm) == link.broken_farms.end()) {
          link.broken_farms.push_back(farm);
        }
        link.farm_message = m.message;
      });
      break;
    case wire::code::kMarketDataFarmOk:
      update_link([&](LinkState& link) { std::erase(link.broken_farms, farm_of(m.message)); });
      break;
    default:
      break;
  }
}

void Connection::log_connection_message(const wire::ErrorMessage& m) {
  // Farm status "OK"/"connecting" is progress; broken farms, connectivity between TWS and IB
  // (lost, restored) and anything unexpected deserve attention.
  const bool progress = wire::is_notice_code(m.code) && m.code != 2103 && m.code != 2105 &&
                        m.code != 2110 && m.code != 2157;
  if (progress) {
    log_->info("TWS message {}: {}", m.code, m.message);
  } else {
    log_->warn("TWS message {}: {}", m.code, m.message);
  }
}

}  // namespace varnel::ibkr::detail
