#include "shell/shell.hpp"

#include <fmt/format.h>

#include "shell/engine_workarounds.hpp"
#include "shell/gtk_app_handle.hpp"
#include "shell/shell_core.hpp"

namespace varnel_gui::shell {

std::string shell_name() {
  return fmt::format("GTK {}.{} + WebKitGTK {}.{}", gtk_get_major_version(),
                     gtk_get_minor_version(), webkit_get_major_version(),
                     webkit_get_minor_version());
}

std::optional<std::string> start_gtk() {
  apply_renderer_workaround();  // WebKit reads the variable once GTK and WebKit start
  // The Wayland app id and the X11 window class, which the desktop matches to the desktop entry.
  g_set_prgname(kApplicationId);
  g_set_application_name(kProductName);
  // The command line belongs to the program, so GTK gets none of it.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
      return std::string("cannot open display: neither DISPLAY nor WAYLAND_DISPLAY is set");
    }
    return fmt::format("cannot open display: {}", display != nullptr ? display : wayland);
  }
  gdk_set_program_class(kApplicationId);  // GTK's start sets it to the name with a capital
  return std::nullopt;
}

Shell::Shell(CommandHandler handler)
    : core_(std::make_shared<ShellCore>(std::move(handler))),
      handle_(std::make_shared<GtkAppHandle>(core_)) {}

Shell::~Shell() { core_->close_all(); }

void Shell::open_window(const WindowConfig& config) { core_->open_window(config); }

void Shell::run() {
  if (core_->has_windows()) gtk_main();
}

GtkWindow* Shell::window(std::string_view label) const {
  ShellWindow* w = core_->find(label);
  return w != nullptr ? w->gtk_window() : nullptr;
}

WebKitWebView* Shell::web_view(std::string_view label) const {
  ShellWindow* w = core_->find(label);
  return w != nullptr ? w->web_view() : nullptr;
}

std::optional<bool> Shell::always_on_top(std::string_view label) const {
  ShellWindow* w = core_->find(label);
  if (w == nullptr) return std::nullopt;
  return w->always_on_top();
}

}  // namespace varnel_gui::shell
