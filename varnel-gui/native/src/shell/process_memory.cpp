#include "shell/process_memory.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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

// This process and its descendants, however deep (a sandbox puts one more process between).
std::vector<long> process_tree() {
  std::multimap<long, long> children;  // parent -> child
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    children.emplace(status_field(entry.path() / "status", "PPid"), std::stol(name));
  }
  std::vector<long> tree{static_cast<long>(getpid())};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

}  // namespace

ProcessMemory process_tree_memory() {
  long rss_kb = 0;
  long pss_kb = 0;
  long uss_kb = 0;
  for (const long pid : process_tree()) {
    const auto rollup = std::filesystem::path("/proc") / std::to_string(pid) / "smaps_rollup";
    rss_kb += std::max(0L, status_field(rollup, "Rss"));
    pss_kb += std::max(0L, status_field(rollup, "Pss"));
    uss_kb += std::max(0L, status_field(rollup, "Private_Clean")) +
              std::max(0L, status_field(rollup, "Private_Dirty"));
  }
  return {static_cast<double>(rss_kb) / 1024.0, static_cast<double>(pss_kb) / 1024.0,
          static_cast<double>(uss_kb) / 1024.0};
}

}  // namespace varnel_gui::shell
