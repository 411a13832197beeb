#pragma once
// One JSON line per decoded client request, flushed per line, so tests can read what a client sent.
#include <cstdint>
#include <fstream>
#include <string>

#include "varnel/ibkr/wire.hpp"

namespace gateway_sim {

class RequestLog {
 public:
  // An empty path disables the log.
  explicit RequestLog(const std::string& path);
  bool failed() const { return failed_; }

  void hello(std::uint64_t conn, const varnel::ibkr::wire::ClientHello& hello);
  void request(std::uint64_t conn, const varnel::ibkr::wire::ClientMessage& message);

 private:
  std::ofstream out_;
  bool enabled_ = false;
  bool failed_ = false;
};

}  // namespace gateway_sim
