#pragma once
// Priority wait: wait until any of several sources is ready, then the caller checks them in its
// own fixed order. Only non-consuming readiness waits are raced, so the loser of a race never
// loses a record (asio's `||` cancels the others). The runtime's readiness waits (a channel's
// ready() and receiver_gone(), a watch's unseen_change(), IntervalTimer::ready(), wait_forever(),
// elapsed()) return without a throw when cancelled: the losers are cancelled at every race, and
// each C++ exception costs a search of the unwind tables of every library the process has loaded.
// A wait_any that is itself cancelled (its task aborted) still ends its caller with asio's
// operation_aborted. Use only in a coroutine that runs on a strand (runtime::spawn gives each
// task one): asio's cancellation signals are not thread-safe.
#include <chrono>
#include <optional>
#include <system_error>
#include <utility>

#include <asio/cancellation_type.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace varnel::runtime {

namespace detail {
// Throws asio's operation_aborted when the calling coroutine has been cancelled: the race of a
// cancelled wait_any may end without any exception, its waits having returned quietly. Inline, so
// that a program using only the header needs no runtime library.
inline asio::awaitable<void> end_if_cancelled() {
  const auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw std::system_error(asio::error::operation_aborted, "wait_any");
  }
}
}  // namespace detail

inline asio::awaitable<void> wait_any(asio::awaitable<void> a, asio::awaitable<void> b) {
  using namespace asio::experimental::awaitable_operators;
  co_await (std::move(a) || std::move(b));
  co_await detail::end_if_cancelled();
}

inline asio::awaitable<void> wait_any(asio::awaitable<void> a, asio::awaitable<void> b,
                                      asio::awaitable<void> c) {
  using namespace asio::experimental::awaitable_operators;
  co_await (std::move(a) || std::move(b) || std::move(c));
  co_await detail::end_if_cancelled();
}

inline asio::awaitable<void> wait_any(asio::awaitable<void> a, asio::awaitable<void> b,
                                      asio::awaitable<void> c, asio::awaitable<void> d) {
  using namespace asio::experimental::awaitable_operators;
  co_await (std::move(a) || std::move(b) || std::move(c) || std::move(d));
  co_await detail::end_if_cancelled();
}

// A wait that never completes (until cancelled, when it returns without a throw): stands in for a
// source that is gone.
asio::awaitable<void> wait_forever();

// A readiness wait for wait_any that is ready once `d` has passed; cancelled, it returns without a
// throw. (sleep_for throws when cancelled, which ends a task that sleeps.)
asio::awaitable<void> elapsed(std::chrono::steady_clock::duration d);

// Awaits a readiness wait inside a race: true when it completed, false when it returned because it
// was cancelled (it lost the race, or the race itself was cancelled).
asio::awaitable<bool> completed(asio::awaitable<void> wait);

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
