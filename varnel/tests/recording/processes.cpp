/*
 * Gives tests a throwaway folder and child processes whose output lands in a file. A child is
 * started with stdout and stderr sent to that file; waiting polls until it exits or the limit
 * passes, then reads the file back. The pid is the state they share: it becomes -1 once waiting
 * has reaped the child, after which signalling and destruction leave that number alone.
 */
#include "recording/processes.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace varnel::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "varnel-rec-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Child::Child(std::vector<std::string> args, std::filesystem::path output) : output_(std::move(output)) {
  std::vector<char*> argv;
  // These pointers refer to the strings in args, which have to stay unchanged until the spawn call
  // returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Actions run in the order they were added, so stdout already points to the file when stderr is
  // made a copy of it.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("could not start " + args[0]);
}

Child::~Child() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void Child::signal(int sig) const {
  if (pid_ > 0) kill(pid_, sig);
}

Exit Child::wait(std::chrono::seconds limit) {
  Exit exit;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (pid_ > 0) {
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      // Death by a signal is reported the way shells do it: SIGKILL, number 9, gives 137.
      exit.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      // Blocks until the killed child is reaped, so its output is complete when it is read below.
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  exit.output = output();
  return exit;
}

std::string Child::output() const {
  std::ifstream in(output_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Exit run(std::vector<std::string> argv, const std::filesystem::path& output, std::chrono::seconds limit) {
  Child child(std::move(argv), output);
  return child.wait(limit);
}

}  // namespace varnel::testing
