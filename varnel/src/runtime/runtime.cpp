#include "varnel/runtime/runtime.hpp"

#include <algorithm>

namespace varnel::runtime {

Runtime::Runtime(std::size_t threads) : work_(asio::make_work_guard(ctx_)) {
  threads = std::max<std::size_t>(threads, 2);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { ctx_.run(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  work_.reset();
  ctx_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

}  // namespace varnel::runtime
