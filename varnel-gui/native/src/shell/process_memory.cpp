#include "shell/process_memory.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace varnel_gui::shell {
namespace {

// Reads a "<key>:  <value> kB" line of a /proc file such as status or smaps_rollup.
long status_field(const std::filesystem::path& status, std::string_view key) {
  std::ifstream in(status);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() &&
        line[key.size()] == ':') {
      return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

}  // namespace

ProcessMemory process_tree_memory() {
  const long self = static_cast<long>(getpid());
  long rss_kb = 0;
  long pss_kb = 0;
  auto add = [&](const std::filesystem::path& dir) {
    rss_kb += std::max(0L, status_field(dir / "smaps_rollup", "Rss"));
    pss_kb += std::max(0L, status_field(dir / "smaps_rollup", "Pss"));
  };
  add("/proc/self");
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (status_field(entry.path() / "status", "PPid") == self) add(entry.path());
  }
  return {static_cast<double>(rss_kb) / 1024.0, static_cast<double>(pss_kb) / 1024.0};
}

}  // namespace varnel_gui::shell
