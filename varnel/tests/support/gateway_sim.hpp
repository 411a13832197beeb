#pragma once
// The gateway simulator (varnel_gateway_sim) as a child process on 127.0.0.1 with a free port, for
// tests and benchmarks. Linking varnel_test_support builds the simulator first and tells this
// harness where it is. The simulator's log stays out of the test's output unless VARNEL_SIM_LOG is
// set.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace varnel::testing {

class GatewaySim {
 public:
  // Starts varnel_gateway_sim with `switches` plus --port 0 and a request log; waits for its port.
  explicit GatewaySim(std::vector<std::string> switches = {});
  ~GatewaySim();
  GatewaySim(const GatewaySim&) = delete;
  GatewaySim& operator=(const GatewaySim&) = delete;

  std::uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The decoded requests so far, one JSON object each, in arrival order.
  std::vector<nlohmann::json> requests() const;
  std::vector<nlohmann::json> requests_of(const std::string& msg) const;
  // Waits until a request `msg` has been logged; false after `seconds`.
  bool wait_for_request(const std::string& msg, int seconds = 20) const {
    return wait_for_requests(msg, 1, seconds);
  }
  // Waits until `count` requests `msg` have been logged; false after `seconds`.
  bool wait_for_requests(const std::string& msg, std::size_t count, int seconds = 20) const;
  // Lines the simulator printed on stdout after the first one (flood reports).
  std::vector<std::string> output() const;
  // Waits until a line of output() contains `text`; false after `seconds`.
  bool wait_for_output(const std::string& text, int seconds = 20) const;

  // Ends the simulator with SIGTERM (SIGKILL after two seconds) and returns its wait status;
  // -1 once it has been stopped. The destructor calls it.
  int stop();

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::filesystem::path dir_;
  int stdout_fd_ = -1;
  std::thread stdout_reader_;
  mutable std::mutex output_m_;
  std::vector<std::string> output_;
};

// A port on 127.0.0.1 that nothing listens on (bound once, then released).
std::uint16_t unused_port();

}  // namespace varnel::testing
