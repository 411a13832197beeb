#pragma once
// The recorder and the replaying simulator as child processes of a test, on 127.0.0.1 only.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varnel::testing {

// A private folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct Exit {
  int code = -1;       // -1: killed after the time limit
  std::string output;  // stdout and stderr together
};

// A program running with its output going to a file; killed if still running when destroyed.
class Child {
 public:
  Child(std::vector<std::string> argv, std::filesystem::path output);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void signal(int sig) const;
  // Waits for the exit; after `limit` the child is killed and code is -1.
  Exit wait(std::chrono::seconds limit = std::chrono::seconds(30));
  std::string output() const;

 private:
  pid_t pid_ = -1;
  std::filesystem::path output_;
};

// Runs a program to its end.
Exit run(std::vector<std::string> argv, const std::filesystem::path& output,
         std::chrono::seconds limit = std::chrono::seconds(30));

}  // namespace varnel::testing
