#include "send_log.hpp"

#include <chrono>

namespace gateway_sim {

SendLog::SendLog(const std::string& path) {
  if (path.empty()) return;
  file_ = std::fopen(path.c_str(), "a");
  failed_ = file_ == nullptr;
}

SendLog::~SendLog() {
  if (file_) std::fclose(file_);
}

void SendLog::rows_written(std::uint64_t conn, std::uint64_t rows) {
  if (!file_) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::fprintf(file_, "%llu %llu %lld\n", static_cast<unsigned long long>(conn),
               static_cast<unsigned long long>(rows),
               static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  std::fflush(file_);  // the simulator ends by signal
}

}  // namespace gateway_sim
