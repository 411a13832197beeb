#pragma once
// A measuring hook for benchmarks and tests. With CORVANE_EXIT_AFTER_LOAD=1 the program logs the
// time from its start to the page's load ("startup_to_page_ms <v> ms"), then, with the page idle
// for a second, the memory of the program and its WebKit processes ("gui_rss_mb <v> MB",
// "gui_pss_mb <v> MB" with shared pages split between the processes, and "gui_uss_mb <v> MB",
// the pages no other process maps), and closes its window the way the close_window command does,
// so the program ends with status 0.
#include <chrono>
#include <string_view>

#include "shell/shell.hpp"

namespace varnel_gui::shell {

bool exit_after_load_requested();

void probe_startup(Shell& shell, std::string_view label,
                   std::chrono::steady_clock::time_point started);

}  // namespace varnel_gui::shell
