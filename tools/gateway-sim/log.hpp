#pragma once
// Log lines on stderr (stdout is kept for the lines tests and benchmarks read).
#include <chrono>
#include <cstdio>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace gateway_sim {

template <class... Args>
void log(fmt::format_string<Args...> format, Args&&... args) {
  auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  fmt::print(stderr, "{:%H:%M:%S} gateway-sim: {}\n", now, fmt::format(format, std::forward<Args>(args)...));
  std::fflush(stderr);
}

}  // namespace gateway_sim
