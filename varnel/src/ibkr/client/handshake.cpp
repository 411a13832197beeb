// Opening a connection: TCP connect, version negotiation, START_API, and waiting for
// NEXT_VALID_ID, all under one time-out.
#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "ibkr/client/connection.hpp"

namespace varnel::ibkr::detail {

namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t kHandshakeReadChunk = 4096;

Error early_eof() {
  return Error{"connection closed during handshake (early eof)", ErrorKind::ConnectionLost};
}

Error failed_during_handshake(const std::error_code& ec) {
  return Error{fmt::format("connection to TWS failed during the handshake: {}", ec.message()),
               ErrorKind::ConnectionLost};
}

Error malformed(const std::string& what) {
  return Error{fmt::format("TWS handshake failed: {}", what), ErrorKind::Protocol};
}

}  // namespace

asio::awaitable<Status> Connection::handshake(std::string host, std::uint16_t port) {
  address_ = fmt::format("{}:{}", host, port);
  // The timer closes the socket; the steps then fail and the time-out text replaces their error.
  struct Deadline {
    bool passed = false;
    bool over = false;
  };
  auto deadline = std::make_shared<Deadline>();
  timer_.expires_after(options_.handshake_timeout);
  timer_.async_wait([self = shared_from_this(), deadline](std::error_code ec) {
    if (ec || deadline->over) return;
    deadline->passed = true;
    std::error_code ignored;
    self->resolver_.cancel();
    self->socket_.close(ignored);
  });
  Status result = co_await handshake_steps(std::move(host), port);
  deadline->over = true;
  timer_.cancel();
  if (deadline->passed) {
    // Accepted but unanswered is TWS waiting (for instance for someone to accept the incoming
    // API connection); never accepted is no TWS there.
    result = tcp_connected_
                 ? Error{"TWS accepted the connection but did not complete the handshake in time "
                         "(time-out)",
                         ErrorKind::TimedOut}
                 : Error{"could not connect to TWS in time (time-out)", ErrorKind::Refused};
  }
  if (!result) {
    std::error_code ignored;
    socket_.close(ignored);
  }
  co_return result;
}

asio::awaitable<Status> Connection::handshake_steps(std::string host, std::uint16_t port) {
  auto [resolve_error, endpoints] =
      co_await resolver_.async_resolve(host, std::to_string(port), use_tuple);
  if (resolve_error) {
    co_return Error{fmt::format("could not resolve the TWS host: {}", resolve_error.message()),
                    ErrorKind::Refused};
  }
  auto [connect_error, endpoint] = co_await asio::async_connect(socket_, endpoints, use_tuple);
  if (connect_error) {
    co_return Error{fmt::format("could not connect to TWS: {}", connect_error.message()),
                    ErrorKind::Refused};
  }
  tcp_connected_ = true;
  std::error_code ignored;
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);

  if (auto s = co_await write_handshake_bytes(wire::encode_client_hello()); !s) co_return s;
  auto hello_frame = co_await read_handshake_frame();
  if (!hello_frame) co_return hello_frame.failure();
  auto hello = wire::decode_server_hello(hello_frame.value());
  if (!hello) co_return malformed(hello.error());
  if (auto s = wire::check_server_version(hello->server_version); !s) {
    co_return Error{s.error(), ErrorKind::Protocol};
  }
  server_version_ = hello->server_version;

  auto start_api = wire::encode(wire::StartApi{client_id_, {}}, server_version_);
  if (!start_api) co_return start_api.failure();
  co_await wait_for_turn(1);
  if (auto s = co_await write_handshake_bytes(start_api.value()); !s) co_return s;

  // MANAGED_ACCTS, NEXT_VALID_ID and farm notices come in no documented order.
  for (;;) {
    auto frame = co_await read_handshake_frame();
    if (!frame) co_return frame.failure();
    auto message = wire::decode_server_message(frame.value(), server_version_);
    if (!message) co_return malformed(message.error());
    if (std::holds_alternative<wire::NextValidId>(message.value())) {
      log_->debug("Connected to TWS at {} as client id {} (server version {})", address_,
                  client_id_, server_version_);
      co_return ok_status();
    }
    if (const auto* error = std::get_if<wire::ErrorMessage>(&message.value())) {
      if (wire::classify(*error) == wire::ErrorClass::ClientIdInUse) {
        co_return wire::tws_error(*error);
      }
      if (error->req_id < 0) connection_message(*error);
    } else if (const auto* accounts = std::get_if<wire::ManagedAccounts>(&message.value())) {
      log_->debug("Managed accounts: {}", accounts->accounts);
    }
  }
}

asio::awaitable<Result<std::string_view>> Connection::read_handshake_frame() {
  for (;;) {
    auto frame = frames_.next();
    if (!frame) co_return malformed(frame.error());
    if (frame.value()) co_return *frame.value();
    auto room = frames_.prepare(kHandshakeReadChunk);
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(room.data(), room.size()), use_tuple);
    frames_.commit(n);
    if (ec == asio::error::eof || ec == asio::error::connection_reset) co_return early_eof();
    if (ec) co_return failed_during_handshake(ec);
  }
}

asio::awaitable<Status> Connection::write_handshake_bytes(std::string_view bytes) {
  auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), use_tuple);
  (void)n;
  if (ec == asio::error::broken_pipe || ec == asio::error::connection_reset) co_return early_eof();
  if (ec) co_return failed_during_handshake(ec);
  co_return ok_status();
}

}  // namespace varnel::ibkr::detail
