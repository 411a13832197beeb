// varnel_webview_floor: the bare web view beside the viewer's figures (scripts/bench.sh).
//   varnel_webview_floor startup | render | events
// See modes.hpp for what each prints.
#include <chrono>
#include <cstdio>
#include <string_view>

#include "floor_view.hpp"
#include "modes.hpp"

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  namespace floor = varnel_bench::floor;
  const std::string_view mode = argc == 2 ? argv[1] : "";
  if (mode != "startup" && mode != "render" && mode != "events") {
    std::fprintf(stderr, "usage: varnel_webview_floor startup|render|events\n");
    return 2;
  }
  if (!floor::start_gtk()) {
    std::fprintf(stderr, "varnel_webview_floor: cannot open the display\n");
    return 1;
  }
  if (mode == "startup") return floor::measure_startup(started);
  if (mode == "render") return floor::measure_render();
  return floor::run_events();
}
