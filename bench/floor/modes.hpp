#pragma once
// The measurements of varnel_webview_floor; each runs GTK's main loop and returns the exit status.
#include <chrono>

namespace varnel_bench::floor {

// Like the viewer with CORVANE_EXIT_AFTER_LOAD=1: "startup_floor_ms" from `started` to the page's
// load, then with the page idle for a second "floor_rss_mb", "floor_pss_mb" and "floor_uss_mb".
int measure_startup(std::chrono::steady_clock::time_point started);

// Like the page's render benchmark: "render_floor_ms_depth7" and "render_floor_ms_depth50" for
// the usual update, and the same with "_shift", "_every_level" and "_rows_changed".
int measure_render();

// Ten events a second, each rewriting one text node, until the process is ended; prints
// "loaded" once the page is up. The CPU is measured from outside (scripts/bench-gui.sh).
int run_events();

// Like the page's heatmap benchmark: "heatmap_floor_tick_ms", a canvas of `width` x `height` moved
// one column left by a self-copy and given one new column of `plot_height` rows per tick.
int measure_heatmap(int width, int height, int plot_height);

}  // namespace varnel_bench::floor
