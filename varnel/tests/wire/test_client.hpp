#pragma once
// A TWS API client for the simulator's tests: talks to it through the wire layer over a small
// blocking socket.
#include <poll.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio.hpp>

#include "varnel/ibkr/wire.hpp"

namespace varnel::ibkr::wire::testing {

// Generous upper bound on a single wait: only protects the test run from hanging.
inline constexpr int kWaitMs = 20000;

// A blocking TWS API client over the wire layer.
class TestClient {
 public:
  explicit TestClient(std::uint16_t port) : socket_(io_) {
    socket_.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  }

  void send_bytes(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }
  template <class Message>
  void send(const Message& m) {
    send_bytes(encode(m, server_version).value());
  }

  // The next payload, or nothing at end of stream.
  std::optional<std::string> next_payload(int wait_ms = kWaitMs) {
    for (;;) {
      auto frame = reader_.next();
      if (!frame.ok()) throw std::runtime_error(frame.error());
      if (frame.value()) return std::string(*frame.value());
      pollfd p{socket_.native_handle(), POLLIN, 0};
      if (::poll(&p, 1, wait_ms) <= 0) throw std::runtime_error("timed out waiting for the simulator");
      auto room = reader_.prepare(65536);
      asio::error_code ec;
      std::size_t n = socket_.read_some(asio::buffer(room.data(), room.size()), ec);
      reader_.commit(n);
      if (ec == asio::error::eof || ec == asio::error::connection_reset) return std::nullopt;
      if (ec) throw std::runtime_error(ec.message());
    }
  }

  // True when nothing arrives within wait_ms (the connection stays open and quiet).
  bool quiet_for(int wait_ms) {
    pollfd p{socket_.native_handle(), POLLIN, 0};
    return reader_.buffered() == 0 && ::poll(&p, 1, wait_ms) == 0;
  }

  std::optional<ServerMessage> next_message() {
    auto payload = next_payload();
    if (!payload) return std::nullopt;
    auto m = decode_server_message(*payload, server_version);
    if (!m.ok()) throw std::runtime_error(m.error());
    return m.value();
  }

  // Client hello and server hello; returns the negotiated version.
  int hello(int min_version = kMinClientVersion, int max_version = kMaxClientVersion) {
    send_bytes(encode_client_hello(min_version, max_version));
    auto payload = next_payload();
    if (!payload) throw std::runtime_error("no server hello");
    server_version = decode_server_hello(*payload).value().server_version;
    return server_version;
  }

  // Full handshake: messages up to and including NEXT_VALID_ID (or up to the end of stream).
  std::vector<ServerMessage> connect(int client_id) {
    hello();
    send(StartApi{client_id, ""});
    std::vector<ServerMessage> seen;
    while (auto m = next_message()) {
      seen.push_back(*m);
      if (std::holds_alternative<NextValidId>(*m)) break;
    }
    return seen;
  }

  int server_version = kMaxClientVersion;

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  FrameReader reader_;
};

}  // namespace varnel::ibkr::wire::testing
