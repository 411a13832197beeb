// Client: the shared handle of a connection. The last holder to let go closes it.
#include "varnel/ibkr/client.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "ibkr/client/connection.hpp"

namespace varnel::ibkr {

asio::awaitable<Result<std::shared_ptr<Client>>> Client::connect(asio::any_io_executor executor,
                                                                 std::string host,
                                                                 std::uint16_t port,
                                                                 std::int32_t client_id,
                                                                 ClientOptions options) {
  auto connection = std::make_shared<detail::Connection>(std::move(executor), client_id, options);
  // The handshake touches the socket, so it runs on the connection's strand.
  // (co_spawn needs a default-constructible result, hence the optional.)
  auto on_strand = [](std::shared_ptr<detail::Connection> c, std::string host,
                      std::uint16_t port) -> asio::awaitable<std::optional<Status>> {
    co_return co_await c->handshake(std::move(host), port);
  };
  // A cancellation of the caller (a task abort) reaches the handshake on the connection's strand:
  // emitted straight into it from the caller's strand, it would touch the handshake's state from
  // two threads at once.
  auto to_handshake = std::make_shared<asio::cancellation_signal>();
  auto caller = (co_await asio::this_coro::cancellation_state).slot();
  if (caller.is_connected()) {
    caller.assign([to_handshake, strand = connection->strand()](asio::cancellation_type type) {
      asio::post(strand, [to_handshake, type] { to_handshake->emit(type); });
    });
  }
  auto status = co_await asio::co_spawn(
      connection->strand(), on_strand(connection, std::move(host), port),
      asio::bind_cancellation_slot(to_handshake->slot(), asio::use_awaitable));
  if (!status->ok()) co_return status->failure();
  connection->start();
  co_return std::shared_ptr<Client>(new Client(std::move(connection)));
}

asio::awaitable<Result<std::shared_ptr<Client>>> Client::connect(asio::any_io_executor executor,
                                                                 std::string host,
                                                                 std::uint16_t port,
                                                                 std::int32_t client_id) {
  const ClientOptions options;
  co_return co_await connect(std::move(executor), std::move(host), port, client_id, options);
}

Client::Client(std::shared_ptr<detail::Connection> connection)
    : connection_(std::move(connection)) {}

Client::~Client() { connection_->close(); }

asio::any_io_executor Client::executor() const { return connection_->executor(); }

std::int32_t Client::client_id() const { return connection_->client_id(); }

int Client::server_version() const { return connection_->server_version(); }

bool Client::connected() const { return connection_->connected(); }

std::string Client::lost_reason() const { return connection_->lost_reason(); }

}  // namespace varnel::ibkr
