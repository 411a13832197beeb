#include "varnel/runtime/select.hpp"

#include <system_error>
#include <utility>

#include <asio/cancellation_state.hpp>
#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace varnel::runtime {

namespace {

// Waits for the timer; a cancellation ends the wait without a throw.
asio::awaitable<void> quietly(asio::steady_timer& timer) {
  std::error_code cancelled;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
}

bool cancelled(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

asio::awaitable<bool> completed(asio::awaitable<void> wait) {
  co_await std::move(wait);
  const auto state = co_await asio::this_coro::cancellation_state;
  co_return !cancelled(state);
}

asio::awaitable<void> wait_forever() {
  asio::steady_timer t(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await quietly(t);
}

asio::awaitable<void> elapsed(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await quietly(t);
}

}  // namespace varnel::runtime
