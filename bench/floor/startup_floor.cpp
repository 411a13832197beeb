#include <cstdio>

#include "floor_view.hpp"
#include "modes.hpp"
#include "shell/process_memory.hpp"

namespace varnel_bench::floor {

int measure_startup(std::chrono::steady_clock::time_point started) {
  open_view([started](WebKitWebView*) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    std::printf("startup_floor_ms %lld ms\n", static_cast<long long>(elapsed.count()));
    std::fflush(stdout);
    g_timeout_add_seconds(
        1,
        [](gpointer) -> gboolean {
          const auto memory = varnel_gui::shell::process_tree_memory();
          std::printf("floor_rss_mb %.1f MB\nfloor_pss_mb %.1f MB\nfloor_uss_mb %.1f MB\n",
                      memory.rss_mb, memory.pss_mb, memory.uss_mb);
          std::fflush(stdout);
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });
  gtk_main();
  return 0;
}

}  // namespace varnel_bench::floor
