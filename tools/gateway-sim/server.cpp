#include "server.hpp"

#include <chrono>
#include <cstdio>
#include <random>

#include "log.hpp"
#include "session.hpp"
#include "varnel/runtime/select.hpp"

namespace gateway_sim {

Server::Server(asio::io_context& io, const Options& options)
    : io_(io),
      options_(options),
      request_log_(options.request_log),
      send_log_(options.send_log),
      acceptor_(io),
      random_base_(options.seed ? *options.seed : std::random_device{}()) {}

varnel::Result<std::uint16_t> Server::listen() {
  if (request_log_.failed()) {
    return varnel::Error{fmt::format("cannot open request log {}", options_.request_log)};
  }
  if (send_log_.failed()) return varnel::Error{fmt::format("cannot open send log {}", options_.send_log)};
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), options_.port);
  asio::error_code ec;
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return varnel::Error{fmt::format("cannot listen on 127.0.0.1:{}: {}", options_.port, ec.message())};
  return acceptor_.local_endpoint().port();
}

void Server::start() {
  asio::co_spawn(io_, accept_loop(), [](std::exception_ptr e) {
    if (e) log("accept loop ended by an exception");
  });
}

asio::awaitable<void> Server::accept_loop() {
  while (!stopped_) {
    asio::error_code ec;
    auto socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (stopped_ || ec == asio::error::operation_aborted) break;
      log("accept failed: {}", ec.message());
      continue;
    }
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    auto session = std::make_shared<Session>(std::move(socket), *this, next_conn_++);
    sessions_.remove_if([](const auto& w) { return w.expired(); });
    sessions_.push_back(session);
    session->start();
  }
}

void Server::stop() {
  stopped_ = true;
  asio::error_code ec;
  acceptor_.close(ec);
  for_each_session([](Session& s) { s.stop("server stopping"); });
}

bool Server::take_subscription(Feed feed) {
  int& open = feed == Feed::Depth ? depth_subscriptions_ : tick_subscriptions_;
  const int limit =
      feed == Feed::Depth ? options_.max_depth_subscriptions : options_.max_tick_by_tick_subscriptions;
  if (limit > 0 && open >= limit) return false;
  ++open;
  report_subscriptions();
  return true;
}

void Server::release_subscription(Feed feed) {
  int& open = feed == Feed::Depth ? depth_subscriptions_ : tick_subscriptions_;
  if (open > 0) --open;
  report_subscriptions();
}

// Tests read the live counts from stdout; only printed when a limit is set.
void Server::report_subscriptions() const {
  if (options_.max_depth_subscriptions == 0 && options_.max_tick_by_tick_subscriptions == 0) return;
  std::printf("subscriptions: depth %d, tick-by-tick %d\n", depth_subscriptions_, tick_subscriptions_);
  std::fflush(stdout);
}

template <class Action>
void Server::for_each_session(Action action) {
  for (auto& weak : sessions_) {
    if (auto s = weak.lock()) action(*s);
  }
}

void Server::api_started() {
  if (options_.connectivity_lost_after_ms <= 0 || std::exchange(connectivity_armed_, true)) return;
  asio::co_spawn(io_, connectivity_break(), [](std::exception_ptr) {});
}

asio::awaitable<void> Server::connectivity_break() {
  co_await varnel::runtime::sleep_for(std::chrono::milliseconds(options_.connectivity_lost_after_ms));
  if (stopped_) co_return;
  log("connectivity between IB and TWS lost (1100)");
  for_each_session([](Session& s) { s.connectivity_lost(); });
  co_await varnel::runtime::sleep_for(std::chrono::milliseconds(options_.connectivity_gap_ms));
  if (stopped_) co_return;
  log("connectivity between IB and TWS restored ({})", options_.connectivity_restored);
  for_each_session([this](Session& s) { s.connectivity_restored(options_.connectivity_restored); });
}

bool Server::claim_client_id(int id) { return client_ids_.insert(id).second; }

void Server::release_client_id(int id) { client_ids_.erase(id); }

std::uint64_t Server::market_seed(std::uint64_t conn, const std::string& symbol) {
  std::uint64_t h = random_base_ ^ (conn * 0x9E3779B97F4A7C15ull);
  for (unsigned char c : symbol) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace gateway_sim
