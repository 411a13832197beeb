#include <cstdio>
#include <string>

#include "floor_view.hpp"
#include "modes.hpp"

namespace varnel_bench::floor {

int run_events() {
  open_view([](WebKitWebView* view) {
    std::printf("loaded\n");
    std::fflush(stdout);
    // The viewer's publishing loop sends at most ten updates a second, each as a script.
    g_timeout_add(
        100,
        [](gpointer data) -> gboolean {
          static unsigned long count = 0;
          const std::string script = "document.getElementById('n').firstChild.data = '" +
                                     std::to_string(++count) + "'; void 0;";
          run_script(static_cast<WebKitWebView*>(data), script.c_str());
          return G_SOURCE_CONTINUE;
        },
        view);
  });
  gtk_main();
  return 0;
}

}  // namespace varnel_bench::floor
