#include <cstdio>
#include <string>

#include "floor_view.hpp"
#include "heatmap_ticks.hpp"
#include "modes.hpp"

namespace varnel_bench::floor {

int measure_heatmap(int width, int height, int plot_height) {
  int status = 1;
  const std::string script = std::string("(() => {") + kHeatmapTicksScript +
                             "const canvas = document.createElement('canvas');"
                             "canvas.width = " + std::to_string(width) + "; canvas.height = " +
                             std::to_string(height) + R"JS(;
    canvas.style.display = 'block';
    document.body.replaceChildren(canvas);
    const ctx = canvas.getContext('2d', { alpha: false });
    ctx.fillStyle = '#000';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    return medianTickMs(() => floorTick(canvas, )JS" + std::to_string(plot_height) + R"JS(), canvas); })())JS";
  open_view([&status, script](WebKitWebView* view) {
    run_script(view, script.c_str(), [&status](JSCValue* value) {
      if (value != nullptr && jsc_value_is_number(value)) {
        std::printf("heatmap_floor_tick_ms %.3f ms\n", jsc_value_to_double(value));
        std::fflush(stdout);
        status = 0;
      }
      gtk_main_quit();
    });
  });
  gtk_main();
  return status;
}

}  // namespace varnel_bench::floor
