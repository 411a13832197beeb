// connect: the TWS connection with the client-id fallback.
#include <cstdint>
#include <string>
#include <string_view>

#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "varnel/ibkr.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/ibkr/wire/errors.hpp"
#include "varnel/log.hpp"

namespace varnel::ibkr {

namespace {

constexpr int kMaxAttempts = 10;

// id + k with signed 32-bit wrap-around (2147483647 + 1 is -2147483648).
std::int32_t wrapping_add(std::int32_t id, std::int32_t k) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(id) + static_cast<std::uint32_t>(k));
}

// 326 is TWS's code for a client id taken by another API connection; a peer that drops the
// socket during the handshake ("early eof") may have sent that 326 before we could read it.
bool id_in_use(const Error& error) {
  return error.is_tws(wire::code::kClientIdInUse) || error.kind == ErrorKind::ConnectionLost;
}

// The client outlives the task that connects it: give it the pool, not that task's strand.
asio::any_io_executor pool_executor(asio::any_io_executor ex) {
  if (auto* s = ex.target<asio::strand<asio::any_io_executor>>()) return s->get_inner_executor();
  if (auto* s = ex.target<asio::strand<asio::io_context::executor_type>>()) {
    return s->get_inner_executor();
  }
  return ex;
}

}  // namespace

asio::awaitable<Result<SharedClient>> connect(const config::Args& args) {
  // A named local, not a temporary in the co_await: GCC 12 destroys such a temporary twice,
  // which drops a reference to the shared pacer once too often.
  const ClientOptions options;
  co_return co_await connect(args, options);
}

asio::awaitable<Result<SharedClient>> connect(const config::Args& args,
                                              const ClientOptions& options) {
  auto log = varnel::log::get("varnel::ibkr");
  const std::string host = args.host;
  const std::uint16_t port = args.port;
  const std::int32_t first_id = args.client_id;
  const ClientOptions client_options = options;
  const std::string address = fmt::format("{}:{}", host, port);
  const auto executor = pool_executor(co_await asio::this_coro::executor);

  for (int k = 0; k < kMaxAttempts; ++k) {
    const std::int32_t id = wrapping_add(first_id, k);
    log->info("Connecting to IBKR at {} (client_id={}{})", address, id,
              k == 0 ? std::string() : fmt::format(", retry {}/{}", k + 1, kMaxAttempts));
    auto client = co_await Client::connect(executor, host, port, id, client_options);
    if (client) {
      if (k > 0) {
        log->warn("Connected with alternate client_id={} (original {} was in use)", id, first_id);
      } else {
        log->info("Connected to IBKR at {}", address);
      }
      co_return std::move(client).value();
    }
    if (!id_in_use(client.failure()) || k == kMaxAttempts - 1) co_return client.failure();
    log->warn("Client ID {} in use, trying {}", id, wrapping_add(id, 1));
  }
  co_return Error{"unreachable"};  // the last attempt returns above
}

}  // namespace varnel::ibkr
