#pragma once
// The multi-threaded asynchronous runtime: one io_context run by a pool of threads.
#include <cstddef>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace varnel::runtime {

class Runtime {
 public:
  explicit Runtime(std::size_t threads = 2);
  ~Runtime();  // stops the context and joins the threads
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return ctx_.get_executor(); }
  asio::io_context& context() { return ctx_; }

  // Stops running handlers and joins the threads; idempotent.
  void shutdown();

 private:
  asio::io_context ctx_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace varnel::runtime
