// The writer: the only coroutine that writes to the socket, so whole frames never interleave.
// Senders append complete frames to the outbox; the writer sends as many of them as the message
// pacer allows in one write, and the rest when their turn comes.
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <limits>
#include <utility>

#include "ibkr/client/connection.hpp"

namespace varnel::ibkr::detail {

namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Bytes of the first `count` frames of `bytes` (each a 4-byte big-endian length and its payload),
// and how many frames that is: all of them when fewer.
std::pair<std::size_t, std::size_t> frames_prefix(std::string_view bytes, std::size_t count) {
  std::size_t at = 0;
  std::size_t frames = 0;
  while (frames < count && at + 4 <= bytes.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    const std::size_t length = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) |
                               (std::size_t{p[2]} << 8) | std::size_t{p[3]};
    at = std::min(bytes.size(), at + 4 + length);
    ++frames;
  }
  return {at, frames};
}

}  // namespace

asio::awaitable<std::size_t> Connection::wait_for_turn(std::size_t frames) {
  if (!options_.pacer || frames == 0) co_return frames;
  for (;;) {
    const auto turn = options_.pacer->take(frames);
    if (turn.granted > 0) co_return turn.granted;
    pace_timer_.expires_at(turn.next);
    (void)co_await pace_timer_.async_wait(use_tuple);
  }
}

asio::awaitable<void> Connection::write_loop() {
  auto self = shared_from_this();
  std::string batch;  // frames taken from the outbox and not yet written
  for (;;) {
    bool closing = false;
    {
      std::lock_guard lk(out_m_);
      if (batch.empty()) {
        batch.swap(outbox_);
      } else {
        batch.append(outbox_);
        outbox_.clear();
      }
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
    const auto [bytes, frames] = frames_prefix(batch, std::numeric_limits<std::size_t>::max());
    const std::size_t turn = co_await wait_for_turn(frames);
    const std::size_t length = turn == frames ? bytes : frames_prefix(batch, turn).first;
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(batch.data(), length), use_tuple);
    (void)n;
    batch.erase(0, length);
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
  heartbeat_timer_.cancel();
  pace_timer_.cancel();
}

}  // namespace varnel::ibkr::detail
