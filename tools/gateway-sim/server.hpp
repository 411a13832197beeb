#pragma once
// The listening socket on 127.0.0.1, the sessions it accepted, and what they share.
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>

#include <asio.hpp>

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

  // TWS allows one API connection per client id.
  bool claim_client_id(int id);
  void release_client_id(int id);
  // Seed of one symbol's market on one connection: reproducible with --seed.
  std::uint64_t market_seed(std::uint64_t conn, const std::string& symbol);

 private:
  asio::awaitable<void> accept_loop();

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
};

}  // namespace gateway_sim
