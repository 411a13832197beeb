/*
 * Waits for an awaitable through run_blocking, carrying a non-void result in a std::optional and
 * moving it out at the end.
 */
#pragma once
// run_blocking for awaitables whose result is not default-constructible (Result<T>).
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

#include "support/run_blocking.hpp"

namespace varnel::testing {

template <class T, class Executor>
T run_result(const Executor& ex, asio::awaitable<T> aw) {
  if constexpr (std::is_void_v<T>) {
    run_blocking(ex, std::move(aw));
  } else {
    // Captures nothing: the awaitable is a parameter, so the coroutine frame owns it.
    auto wrapped = [](asio::awaitable<T> a) -> asio::awaitable<std::optional<T>> {
      co_return co_await std::move(a);
    };
    return std::move(*run_blocking(ex, wrapped(std::move(aw))));
  }
}

}  // namespace varnel::testing
