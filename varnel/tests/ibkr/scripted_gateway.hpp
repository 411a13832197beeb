#pragma once
// A minimal TWS peer for byte-exact cases: it completes the handshake (server version 193) and
// answers each request with whatever the test's script returns. One connection at a time.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "varnel/ibkr/wire.hpp"

namespace varnel::testing {

class ScriptedGateway {
 public:
  struct Reply {
    std::string frames;          // complete frames, sent at once
    bool close_after = false;    // then close the socket
  };
  using Script = std::function<Reply(const ibkr::wire::ClientMessage&)>;

  static constexpr int kServerVersion = 193;

  explicit ScriptedGateway(Script script);
  ~ScriptedGateway();
  ScriptedGateway(const ScriptedGateway&) = delete;
  ScriptedGateway& operator=(const ScriptedGateway&) = delete;

  std::uint16_t port() const { return port_; }
  // Requests decoded so far (START_API included).
  std::vector<ibkr::wire::ClientMessage> requests() const;
  // True once the client has closed its side of the connection.
  bool wait_for_client_close(int seconds = 20) const;

 private:
  void serve();
  void serve_one(asio::ip::tcp::socket& socket);

  Script script_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> client_closed_{false};
  std::atomic<int> connection_fd_{-1};
  mutable std::mutex m_;
  std::vector<ibkr::wire::ClientMessage> requests_;
};

// Frames of server messages at the scripted gateway's version.
template <class... Messages>
std::string frames(const Messages&... messages) {
  std::string out;
  ((void)ibkr::wire::encode_to(out, messages, ScriptedGateway::kServerVersion), ...);
  return out;
}

}  // namespace varnel::testing
