#include "support/gateway_sim.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

extern char** environ;

namespace varnel::testing {

namespace {

std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "varnel-sim-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Reads one line from fd, giving up after `timeout`.
std::string read_line(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("the simulator did not print its port");
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c;
    if (read(fd, &c, 1) != 1) throw std::runtime_error("the simulator exited: " + line);
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace

GatewaySim::GatewaySim(std::vector<std::string> switches) {
  dir_ = make_temp_dir();
  std::vector<std::string> args = {VARNEL_GATEWAY_SIM, "--port", "0", "--request-log",
                                   (dir_ / "requests.jsonl").string()};
  args.insert(args.end(), switches.begin(), switches.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // Its log goes to a file beside the request log, to keep test output readable; VARNEL_SIM_LOG
  // set leaves it on the test's standard error.
  if (std::getenv("VARNEL_SIM_LOG") == nullptr) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir_ / "sim.log").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  stdout_fd_ = out[0];
  try {
    if (rc != 0) throw std::runtime_error("could not start " + args[0]);
    const std::string first = read_line(stdout_fd_, std::chrono::seconds(20));
    const auto colon = first.rfind(':');
    if (first.rfind("listening on 127.0.0.1:", 0) != 0 || colon == std::string::npos) {
      throw std::runtime_error("unexpected first line from the simulator: " + first);
    }
    port_ = static_cast<std::uint16_t>(std::stoi(first.substr(colon + 1)));
  } catch (...) {  // no destructor runs for a constructor that throws
    if (rc != 0) pid_ = -1;
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    throw;
  }
  stdout_reader_ = std::thread([this] {
    std::string line;
    char buf[4096];
    for (;;) {
      ssize_t n = read(stdout_fd_, buf, sizeof buf);
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\n') {
          line += buf[i];
          continue;
        }
        std::lock_guard lk(output_m_);
        output_.push_back(std::exchange(line, {}));
      }
    }
  });
}

GatewaySim::~GatewaySim() {
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

int GatewaySim::stop() {
  int status = -1;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    pid_t done = 0;
    for (int i = 0; i < 200 && (done = waitpid(pid_, &status, WNOHANG)) == 0; ++i) usleep(10000);
    if (done == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  if (stdout_reader_.joinable()) stdout_reader_.join();  // the pipe closed with the process
  if (stdout_fd_ >= 0) {
    close(stdout_fd_);
    stdout_fd_ = -1;
  }
  return status;
}

std::vector<nlohmann::json> GatewaySim::requests() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(dir_ / "requests.jsonl");
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(std::move(j));
  }
  return out;
}

std::vector<nlohmann::json> GatewaySim::requests_of(const std::string& msg) const {
  std::vector<nlohmann::json> out;
  for (auto& r : requests()) {
    if (r.value("msg", "") == msg) out.push_back(r);
  }
  return out;
}

bool GatewaySim::wait_for_requests(const std::string& msg, std::size_t count, int seconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (requests_of(msg).size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<std::string> GatewaySim::output() const {
  std::lock_guard lk(output_m_);
  return output_;
}

bool GatewaySim::wait_for_output(const std::string& text, int seconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& line : output()) {
      if (line.find(text) != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::uint16_t unused_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

}  // namespace varnel::testing
