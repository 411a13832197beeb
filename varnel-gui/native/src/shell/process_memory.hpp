#pragma once
// The memory of this process and its direct children (WebKit's web and network processes), read
// from /proc. Shared with the benchmarks' bare web view, so both are counted the same way.
namespace varnel_gui::shell {

struct ProcessMemory {
  double rss_mb = 0;  // resident pages, shared ones counted in every process
  double pss_mb = 0;  // shared pages split among the processes that map them
};

ProcessMemory process_tree_memory();

}  // namespace varnel_gui::shell
