#pragma once
// Runs a coroutine on a runtime and waits for it from the test thread, failing instead of hanging.
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <stdexcept>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>

namespace varnel::testing {

template <class T, class Executor>
T run_blocking(const Executor& ex, asio::awaitable<T> aw,
               std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto p = std::make_shared<std::promise<T>>();  // outlives a test that gave up waiting
  auto f = p->get_future();
  // On a strand, as the runtime's tasks are: asio's cancellation signals are not thread-safe.
  asio::co_spawn(asio::make_strand(ex), std::move(aw), [p](std::exception_ptr e, auto... v) {
    if (e) {
      p->set_exception(e);
    } else {
      if constexpr (sizeof...(v) == 0) {
        p->set_value();
      } else {
        p->set_value(std::move(v)...);
      }
    }
  });
  if (f.wait_for(limit) != std::future_status::ready) {
    throw std::runtime_error("coroutine did not finish in time");
  }
  return f.get();
}

}  // namespace varnel::testing
