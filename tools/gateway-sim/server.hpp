#pragma once
// The listening socket on 127.0.0.1, the sessions it accepted, and what they share.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include <asio.hpp>

#include "history_pacing.hpp"
#include "options.hpp"
#include "request_log.hpp"
#include "send_log.hpp"
#include "varnel/result.hpp"

namespace gateway_sim {

class ReplaySource;
class Session;

class Server {
 public:
  Server(asio::io_context& io, const Options& options);

  // Binds 127.0.0.1:port and returns the port actually bound.
  varnel::Result<std::uint16_t> listen();
  void start();
  void stop();

  const Options& options() const { return options_; }
  // With --replay: the recording every session serves; null in live mode.
  void serve(std::shared_ptr<const ReplaySource> replay) { replay_ = std::move(replay); }
  const ReplaySource* replay() const { return replay_.get(); }
  RequestLog& request_log() { return request_log_; }
  SendLog& send_log() { return send_log_; }

  // Subscriptions open at once across every connection, as TWS counts them against the account.
  enum class Feed { Depth, TickByTick };
  bool take_subscription(Feed feed);  // false when its limit is reached
  void release_subscription(Feed feed);
  // The first market-data request (depth or tick-by-tick) arms the day's events: a connectivity
  // break, a broken farm, a competing session, a freeze and the daily restart, as their switches
  // ask. Timed from there, they find the streams running however slowly the client started.
  void market_data_requested();
  // --halt-after-rows halts one subscription per run: true for the first caller only.
  bool take_halt() { return !std::exchange(halted_, true); }
  // Once another live session has taken the market data (--competing-session-after-ms) it keeps
  // it: TWS refuses every later depth or tick-by-tick request with 10197 as well.
  bool competing_session() const { return competing_; }

  // IB's historical pacing over every connection.
  HistoryPacing& history_pacing() { return history_pacing_; }

  // Every message from any client, for --report-message-rate.
  void message_received();

  // TWS allows one API connection per client id.
  bool claim_client_id(int id);
  void release_client_id(int id);
  // Seed of one symbol's market on one connection: reproducible with --seed.
  std::uint64_t market_seed(std::uint64_t conn, const std::string& symbol);

 private:
  asio::awaitable<void> accept_loop();
  // Runs `event` this long after the first market-data request, unless the server stopped meanwhile.
  void after_ms(int ms, std::function<asio::awaitable<void>()> event);
  asio::awaitable<void> connectivity_break();
  asio::awaitable<void> farm_break();
  asio::awaitable<void> daily_restart();
  template <class Action>
  void for_each_session(Action action);
  void report_subscriptions() const;

  asio::io_context& io_;
  const Options& options_;
  RequestLog request_log_;
  SendLog send_log_;
  asio::ip::tcp::acceptor acceptor_;
  std::list<std::weak_ptr<Session>> sessions_;
  std::set<int> client_ids_;
  std::uint64_t next_conn_ = 1;
  std::uint64_t random_base_;
  bool stopped_ = false;
  std::shared_ptr<const ReplaySource> replay_;
  int depth_subscriptions_ = 0;
  int tick_subscriptions_ = 0;
  std::deque<std::chrono::steady_clock::time_point> received_;  // all clients, the last second
  std::size_t peak_rate_ = 0;
  bool day_armed_ = false;
  bool frozen_ = false;
  std::uint16_t bound_port_ = 0;
  bool halted_ = false;
  bool competing_ = false;
  HistoryPacing history_pacing_;
};

}  // namespace gateway_sim
