#include "shell/startup_probe.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <sstream>
#include <string>

#include "varnel/log.hpp"

namespace varnel_gui::shell {
namespace {

struct Probe {
  SharedAppHandle app;
  std::string label;
  std::chrono::steady_clock::time_point started;
  gulong handler = 0;
};

// Reads a "<key>:  <value> kB" line of a /proc file such as status or smaps_rollup.
long status_field(const std::filesystem::path& status, std::string_view key) {
  std::ifstream in(status);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() &&
        line[key.size()] == ':') {
      return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

struct Memory {
  double rss_mb = 0;  // resident pages, shared ones counted in every process
  double pss_mb = 0;  // shared pages split among the processes that map them
};

// This process and its direct children (WebKit's web and network processes).
Memory process_tree_memory() {
  const long self = static_cast<long>(getpid());
  long rss_kb = 0;
  long pss_kb = 0;
  auto add = [&](const std::filesystem::path& dir) {
    rss_kb += std::max(0L, status_field(dir / "smaps_rollup", "Rss"));
    pss_kb += std::max(0L, status_field(dir / "smaps_rollup", "Pss"));
  };
  add("/proc/self");
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (status_field(entry.path() / "status", "PPid") == self) add(entry.path());
  }
  return {static_cast<double>(rss_kb) / 1024.0, static_cast<double>(pss_kb) / 1024.0};
}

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
        const Memory memory = process_tree_memory();
        varnel::log::get("varnel_gui")->info("gui_rss_mb {:.1f} MB", memory.rss_mb);
        varnel::log::get("varnel_gui")->info("gui_pss_mb {:.1f} MB", memory.pss_mb);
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
