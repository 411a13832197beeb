#include "shell/startup_probe.hpp"

#include <cstring>
#include <string>

#include "shell/process_memory.hpp"
#include "varnel/log.hpp"

namespace varnel_gui::shell {
namespace {

struct Probe {
  SharedAppHandle app;
  std::string label;
  std::chrono::steady_clock::time_point started;
  gulong handler = 0;
};

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* probe = static_cast<Probe*>(data);
  g_signal_handler_disconnect(view, probe->handler);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - probe->started);
  varnel::log::get("varnel_gui")->info("startup_to_page_ms {} ms", elapsed.count());
  g_timeout_add_seconds(
      1,
      [](gpointer data) -> gboolean {
        auto* probe = static_cast<Probe*>(data);
        const ProcessMemory memory = process_tree_memory();
        varnel::log::get("varnel_gui")->info("gui_rss_mb {:.1f} MB", memory.rss_mb);
        varnel::log::get("varnel_gui")->info("gui_pss_mb {:.1f} MB", memory.pss_mb);
        varnel::log::get("varnel_gui")->info("gui_uss_mb {:.1f} MB", memory.uss_mb);
        if (auto error = probe->app->close_window(probe->label)) {
          varnel::log::get("varnel_gui")->warn("cannot close the window: {}", *error);
        }
        delete probe;
        return G_SOURCE_REMOVE;
      },
      probe);
}

}  // namespace

bool exit_after_load_requested() {
  const char* value = g_getenv("CORVANE_EXIT_AFTER_LOAD");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

void probe_startup(Shell& shell, std::string_view label,
                   std::chrono::steady_clock::time_point started) {
  WebKitWebView* view = shell.web_view(label);
  if (view == nullptr) return;
  auto* probe = new Probe{shell.app_handle(), std::string(label), started};
  probe->handler = g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), probe);
}

}  // namespace varnel_gui::shell
