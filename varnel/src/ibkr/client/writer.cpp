// The writer: the only coroutine that writes to the socket, so whole frames never interleave.
// Senders append complete frames to the outbox; everything queued goes out in one write.
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "ibkr/client/connection.hpp"

namespace varnel::ibkr::detail {

asio::awaitable<void> Connection::write_loop() {
  auto self = shared_from_this();
  std::string batch;
  for (;;) {
    bool closing = false;
    {
      std::lock_guard lk(out_m_);
      batch.swap(outbox_);
      if (batch.empty()) {
        closing = !out_open_;
        writer_waiting_ = !closing;
      }
    }
    if (closing) break;
    if (batch.empty()) {
      co_await writer_wake_.wait();
      continue;
    }
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(batch),
                                              asio::experimental::as_tuple(asio::use_awaitable));
    (void)n;
    batch.clear();
    if (ec) {
      std::lock_guard lk(out_m_);
      out_open_ = false;
      outbox_.clear();
      break;
    }
  }
  // Ends the reader as well, which then fails or ends whatever is still routed.
  std::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  timer_.cancel();
}

}  // namespace varnel::ibkr::detail
