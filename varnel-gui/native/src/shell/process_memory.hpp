#pragma once
// The memory of this process and every process it started (WebKit's web and network processes),
// read from /proc. Shared with the benchmarks' bare web view, so both are counted the same way.
namespace varnel_gui::shell {

struct ProcessMemory {
  double rss_mb = 0;  // resident pages, shared ones counted in every process
  double pss_mb = 0;  // shared pages split among the processes that map them, ours or not
  // Pages that only one process maps (USS: private clean and dirty): what the tree holds for
  // itself. Unlike PSS, another program running at the same time (another WebKit process
  // mapping the same libraries) does not take a share of it.
  double uss_mb = 0;
};

ProcessMemory process_tree_memory();

}  // namespace varnel_gui::shell
