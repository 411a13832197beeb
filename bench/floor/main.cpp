// varnel_webview_floor: the bare web view beside the viewer's figures (scripts/bench.sh).
//   varnel_webview_floor startup | render | events | heatmap WIDTH HEIGHT PLOT_HEIGHT
// See modes.hpp for what each prints.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "floor_view.hpp"
#include "modes.hpp"

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  namespace floor = varnel_bench::floor;
  const std::string_view mode = argc >= 2 ? argv[1] : "";
  const bool heatmap = mode == "heatmap" && argc == 5;
  if (!heatmap && (argc != 2 || (mode != "startup" && mode != "render" && mode != "events"))) {
    std::fprintf(stderr, "usage: varnel_webview_floor startup|render|events|heatmap WIDTH HEIGHT PLOT_HEIGHT\n");
    return 2;
  }
  if (!floor::start_gtk()) {
    std::fprintf(stderr, "varnel_webview_floor: cannot open the display\n");
    return 1;
  }
  if (mode == "startup") return floor::measure_startup(started);
  if (mode == "render") return floor::measure_render();
  if (heatmap) return floor::measure_heatmap(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  return floor::run_events();
}
