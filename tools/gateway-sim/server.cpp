#include "server.hpp"

#include <random>

#include "log.hpp"
#include "session.hpp"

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
  for (auto& weak : sessions_) {
    if (auto s = weak.lock()) s->stop("server stopping");
  }
}

bool Server::claim_client_id(int id) { return client_ids_.insert(id).second; }

void Server::release_client_id(int id) { client_ids_.erase(id); }

std::uint64_t Server::market_seed(std::uint64_t conn, const std::string& symbol) {
  std::uint64_t h = random_base_ ^ (conn * 0x9E3779B97F4A7C15ull);
  for (unsigned char c : symbol) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace gateway_sim
