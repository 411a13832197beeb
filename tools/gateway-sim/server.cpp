#include "server.hpp"

#include <chrono>
#include <cstdio>
#include <random>

#include "log.hpp"
#include "session.hpp"
#include "varnel/runtime/select.hpp"

namespace gateway_sim {

// The options are kept by reference and must outlive the server. Without a seed, random_device
// picks the base, so market_seed() differs from run to run.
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
  // Each step runs only if the one before succeeded, so ec holds the first failure.
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return varnel::Error{fmt::format("cannot listen on 127.0.0.1:{}: {}", options_.port, ec.message())};
  // Port 0 lets the system pick a free port, so the real number is read back; daily_restart()
  // binds that one again.
  bound_port_ = acceptor_.local_endpoint().port();
  return bound_port_;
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
    // stop() and daily_restart() end the loop by closing the acceptor; another failure costs one
    // attempt.
    if (ec) {
      if (stopped_ || ec == asio::error::operation_aborted || !acceptor_.is_open()) break;
      log("accept failed: {}", ec.message());
      continue;
    }
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    auto session = std::make_shared<Session>(std::move(socket), *this, next_conn_++);
    sessions_.remove_if([](const auto& w) { return w.expired(); });
    sessions_.push_back(session);
    session->start();
    // The freeze event reached the sessions of that moment, so a later one is frozen here.
    if (frozen_) session->freeze();
  }
}

void Server::stop() {
  // Set first, so that coroutines waking from a sleep see it and do nothing more.
  stopped_ = true;
  asio::error_code ec;
  acceptor_.close(ec);
  for_each_session([](Session& s) { s.stop("server stopping"); });
}

// A limit of 0 means none. With a limit of 3, the third open subscription is accepted and a fourth
// refused. Each true must be paired with one release_subscription(), which Session::end_stream()
// makes.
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

// lock() keeps a session alive during its action. Entries are added and removed in accept_loop()
// alone, so an action may stop sessions during the walk.
template <class Action>
void Server::for_each_session(Action action) {
  for (auto& weak : sessions_) {
    if (auto s = weak.lock()) action(*s);
  }
}

void Server::market_data_requested() {
  // The delays all run from this first call; a delay of 0 leaves its event out.
  if (std::exchange(day_armed_, true)) return;
  after_ms(options_.connectivity_lost_after_ms, [this] { return connectivity_break(); });
  after_ms(options_.farm_broken_after_ms, [this] { return farm_break(); });
  after_ms(options_.restart_after_ms, [this] { return daily_restart(); });
  after_ms(options_.competing_session_after_ms, [this]() -> asio::awaitable<void> {
    log("competing live session: every stream ends (10197)");
    competing_ = true;
    for_each_session([](Session& s) { s.competing_session(); });
    co_return;
  });
  after_ms(options_.freeze_after_ms, [this]() -> asio::awaitable<void> {
    log("frozen: nothing is answered any more");
    frozen_ = true;
    for_each_session([](Session& s) { s.freeze(); });
    co_return;
  });
}

void Server::after_ms(int ms, std::function<asio::awaitable<void>()> event) {
  if (ms <= 0) return;
  asio::co_spawn(
      io_,
      [this, ms, event = std::move(event)]() -> asio::awaitable<void> {
        co_await varnel::runtime::sleep_for(std::chrono::milliseconds(ms));
        if (!stopped_) co_await event();
      },
      [](std::exception_ptr) {});
}

asio::awaitable<void> Server::connectivity_break() {
  log("connectivity between IB and TWS lost (1100)");
  for_each_session([](Session& s) { s.connectivity_lost(); });
  // Without a restore code the outage has no end.
  if (options_.connectivity_restored == 0) co_return;
  co_await varnel::runtime::sleep_for(std::chrono::milliseconds(options_.connectivity_gap_ms));
  if (stopped_) co_return;
  log("connectivity between IB and TWS restored ({})", options_.connectivity_restored);
  for_each_session([this](Session& s) { s.connectivity_restored(options_.connectivity_restored); });
}

asio::awaitable<void> Server::farm_break() {
  log("market data farm broken (2103)");
  for_each_session([](Session& s) { s.farm_broken(); });
  if (options_.farm_broken_ms == 0) co_return;
  co_await varnel::runtime::sleep_for(std::chrono::milliseconds(options_.farm_broken_ms));
  if (stopped_) co_return;
  log("market data farm OK again (2104)");
  for_each_session([](Session& s) { s.farm_restored(); });
}

// As TWS or IB Gateway at their daily restart: every API connection closes, connects are refused
// while it is down, and it listens again on the same port.
asio::awaitable<void> Server::daily_restart() {
  log("daily restart: closing every connection, down for {} ms", options_.restart_down_ms);
  asio::error_code ec;
  // This aborts the pending accept and so ends the running accept loop; start() below spawns a new
  // one.
  acceptor_.close(ec);
  for_each_session([](Session& s) { s.stop("daily restart"); });
  co_await varnel::runtime::sleep_for(std::chrono::milliseconds(options_.restart_down_ms));
  if (stopped_) co_return;
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), bound_port_);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    log("daily restart: cannot listen again on 127.0.0.1:{}: {}", bound_port_, ec.message());
    co_return;
  }
  log("daily restart: listening again on 127.0.0.1:{}", bound_port_);
  start();
}

void Server::message_received() {
  if (!options_.report_message_rate) return;
  // Sliding window: a time exactly one second old drops out. Messages at 0, 400 and 1000 ms leave
  // two in it, so the peak stays 2 and the third prints nothing.
  const auto now = std::chrono::steady_clock::now();
  while (!received_.empty() && received_.front() + std::chrono::seconds(1) <= now) received_.pop_front();
  received_.push_back(now);
  if (received_.size() <= peak_rate_) return;
  peak_rate_ = received_.size();
  std::printf("message rate peak: %zu\n", peak_rate_);
  std::fflush(stdout);
}

bool Server::claim_client_id(int id) { return client_ids_.insert(id).second; }

void Server::release_client_id(int id) { client_ids_.erase(id); }

// Equal base, connection number and symbol give an equal seed; the multiplications wrap modulo
// 2^64. unsigned char keeps bytes above 127 from being sign-extended.
std::uint64_t Server::market_seed(std::uint64_t conn, const std::string& symbol) {
  std::uint64_t h = random_base_ ^ (conn * 0x9E3779B97F4A7C15ull);
  for (unsigned char c : symbol) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace gateway_sim
