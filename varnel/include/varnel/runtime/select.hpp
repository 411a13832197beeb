#pragma once
// Priority wait: wait until any of several sources is ready, then the caller checks them in its
// own fixed order. Only non-consuming readiness waits are raced, so the loser of a race never
// loses a record (asio's `||` cancels the others). Use only in a coroutine that runs on a strand
// (runtime::spawn gives each task one): asio's cancellation signals are not thread-safe.
#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>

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

// A wait that never completes (until cancelled): stands in for a source that is gone.
asio::awaitable<void> wait_forever();

}  // namespace varnel::runtime
