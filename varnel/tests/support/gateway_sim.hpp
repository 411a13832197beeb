#pragma once
// Starts varnel_gateway_sim on 127.0.0.1 with a free port for one test, and stops it afterwards.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace varnel::testing {

class GatewaySim {
 public:
  explicit GatewaySim(std::vector<std::string> extra_args = {}) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args{VARNEL_GATEWAY_SIM, "--port", "0"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    stdout_ = fdopen(out[0], "r");
    char line[256] = {};
    // First line: "listening on 127.0.0.1:<port>".
    if (!stdout_ || !fgets(line, sizeof line, stdout_)) {
      stop();
      throw std::runtime_error("gateway simulator did not start");
    }
    const std::string text(line);
    const auto colon = text.rfind(':');
    if (text.find("listening on 127.0.0.1:") != 0 || colon == std::string::npos) {
      stop();
      throw std::runtime_error("unexpected simulator output: " + text);
    }
    port_ = static_cast<unsigned short>(std::stoi(text.substr(colon + 1)));
  }
  GatewaySim(const GatewaySim&) = delete;
  GatewaySim& operator=(const GatewaySim&) = delete;
  ~GatewaySim() { stop(); }

  unsigned short port() const { return port_; }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (stdout_) {
      fclose(stdout_);
      stdout_ = nullptr;
    }
  }

 private:
  pid_t pid_ = -1;
  FILE* stdout_ = nullptr;
  unsigned short port_ = 0;
};

// A port on 127.0.0.1 where nothing listens: bound to learn a free number, then released.
inline unsigned short unused_local_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace varnel::testing
