#pragma once
// With --send-log: one line "<conn> <depth rows written> <unix time ns>" each time the writer has
// handed a batch holding new depth rows to the socket. Row n of a connection left the simulator at
// the first line whose count reaches n, so a client can measure its latency row by row.
#include <cstdint>
#include <cstdio>
#include <string>

namespace gateway_sim {

class SendLog {
 public:
  // An empty path disables the log.
  explicit SendLog(const std::string& path);
  ~SendLog();
  SendLog(const SendLog&) = delete;
  SendLog& operator=(const SendLog&) = delete;

  bool enabled() const { return file_ != nullptr; }
  bool failed() const { return failed_; }
  void rows_written(std::uint64_t conn, std::uint64_t rows);

 private:
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

}  // namespace gateway_sim
