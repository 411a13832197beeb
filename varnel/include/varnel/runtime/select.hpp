#pragma once
// Priority wait: wait until any of several sources is ready, then the caller checks them in its
// own fixed order. Only non-consuming readiness waits are raced, so the loser of a race never
// loses a record (asio's `||` cancels the others). Use only in a coroutine that runs on a strand
// (runtime::spawn gives each task one): asio's cancellation signals are not thread-safe.
#include <chrono>
#include <optional>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace varnel::runtime {

inline asio::awaitable<void> wait_any(asio::awaitable<void> a, asio::awaitable<void> b) {
  using namespace asio::experimental::awaitable_operators;
  co_await (std::move(a) || std::move(b));
}

inline asio::awaitable<void> wait_any(asio::awaitable<void> a, asio::awaitable<void> b,
                                      asio::awaitable<void> c) {
  using namespace asio::experimental::awaitable_operators;
  co_await (std::move(a) || std::move(b) || std::move(c));
}

inline asio::awaitable<void> wait_any(asio::awaitable<void> a, asio::awaitable<void> b,
                                      asio::awaitable<void> c, asio::awaitable<void> d) {
  using namespace asio::experimental::awaitable_operators;
  co_await (std::move(a) || std::move(b) || std::move(c) || std::move(d));
}

// A wait that never completes (until cancelled): stands in for a source that is gone.
asio::awaitable<void> wait_forever();

inline asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

namespace detail {
template <class R>
asio::awaitable<void> store_result(asio::awaitable<R> operation, std::optional<R>& out) {
  out.emplace(co_await std::move(operation));
}

template <class R>
asio::awaitable<void> race(asio::awaitable<R> operation, asio::awaitable<void> stopper,
                           std::optional<R>& out) {
  co_await wait_any(store_result(std::move(operation), out), std::move(stopper));
}
}  // namespace detail

// Awaits `operation` unless `stopper` completes first: then the operation is cancelled at its
// waiting point and nothing comes back. The race runs on a strand of its own, so any coroutine
// may await this.
template <class R>
asio::awaitable<std::optional<R>> unless(asio::awaitable<R> operation,
                                         asio::awaitable<void> stopper) {
  std::optional<R> result;
  co_await asio::co_spawn(asio::make_strand(co_await asio::this_coro::executor),
                          detail::race(std::move(operation), std::move(stopper), result),
                          asio::use_awaitable);
  co_return result;
}

}  // namespace varnel::runtime
