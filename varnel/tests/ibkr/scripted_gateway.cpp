/*
 * Plays the server side of a connection on its own thread, one client after another. serve()
 * accepts, and serve_one() reads the handshake, then decodes frames, records each decoded request
 * and writes back what the script returns. The test thread shares the request list under a mutex
 * and the rest through atomics; the destructor shuts the sockets down to wake the thread, then
 * joins it.
 */
#include "scripted_gateway.hpp"

#include <sys/socket.h>

#include <chrono>

#include <asio/read.hpp>
#include <asio/write.hpp>

namespace varnel::testing {

namespace wire = ibkr::wire;

ScriptedGateway::ScriptedGateway(Script script)
    : script_(std::move(script)), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
  port_ = acceptor_.local_endpoint().port();
  // Started here and not in the initialiser list, because serve() uses members declared after
  // thread_.
  thread_ = std::thread([this] { serve(); });
}

ScriptedGateway::~ScriptedGateway() {
  // Set before the descriptor is read: either the destructor sees the new connection, or serve()
  // sees the flag after storing it.
  stopping_ = true;
  // Wakes a blocked accept or read.
  ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
  if (int fd = connection_fd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
  thread_.join();
}

std::vector<wire::ClientMessage> ScriptedGateway::requests() const {
  std::lock_guard lk(m_);
  return requests_;
}

// The flag is set when a read fails after the handshake, not when the script itself closes the
// connection.
bool ScriptedGateway::wait_for_client_close(int seconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (client_closed_) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void ScriptedGateway::serve() {
  while (!stopping_) {
    asio::ip::tcp::socket socket(io_);
    std::error_code ec;
    acceptor_.accept(socket, ec);
    if (ec) return;
    connection_fd_ = socket.native_handle();
    if (stopping_) return;
    serve_one(socket);
    connection_fd_ = -1;
  }
}

void ScriptedGateway::serve_one(asio::ip::tcp::socket& socket) {
  std::error_code ec;
  // "API\0", a length, the version text.
  char head[8];
  if (asio::read(socket, asio::buffer(head), ec) != sizeof head) return;
  std::uint32_t length = (std::uint32_t(std::uint8_t(head[4])) << 24) |
                         (std::uint32_t(std::uint8_t(head[5])) << 16) |
                         (std::uint32_t(std::uint8_t(head[6])) << 8) | std::uint8_t(head[7]);
  std::string version(length, '\0');
  if (asio::read(socket, asio::buffer(version), ec) != length) return;
  auto hello = wire::encode_server_hello({kServerVersion, "20250115 14:30:00 Greenwich Mean Time"});
  asio::write(socket, asio::buffer(hello.value()), ec);

  wire::FrameReader reader;
  bool started = false;
  char buf[4096];
  for (;;) {
    auto frame = reader.next();
    if (!frame || !frame.value()) {
      std::size_t n = socket.read_some(asio::buffer(buf), ec);
      if (ec) break;
      reader.feed({buf, n});
      continue;
    }
    auto message = wire::decode_client_message(*frame.value(), kServerVersion);
    if (!message) continue;
    {
      std::lock_guard lk(m_);
      // Recorded before the reply is written, so a test that has received the reply finds the
      // request here.
      requests_.push_back(message.value());
    }
    if (!started && std::holds_alternative<wire::StartApi>(message.value())) {
      started = true;
      asio::write(socket,
                  asio::buffer(frames(wire::ManagedAccounts{"DU1234567"}, wire::NextValidId{1})),
                  ec);
      continue;
    }
    // Runs on the gateway's thread, so whatever the script captures by reference must outlive the
    // gateway.
    Reply reply = script_(message.value());
    if (!reply.frames.empty()) asio::write(socket, asio::buffer(reply.frames), ec);
    if (reply.close_after) return;
  }
  client_closed_ = true;
}

}  // namespace varnel::testing
