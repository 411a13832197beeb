#pragma once
// The window shell: GTK 3 windows showing the built-in page in WebKitGTK, the page's bridge, and
// the handle through which the back end reaches them.
//
//   if (auto error = shell::start_gtk()) { ...; return 1; }
//   shell::Shell shell(handler);            // handler: see command_handler.hpp
//   shell.open_window({});                  // the "main" window with the page
//   SharedAppHandle app = shell.app_handle();
//   shell.run();                            // until the last window has closed
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "lib/app_handle.hpp"
#include "shell/command_handler.hpp"
#include "shell/window_config.hpp"

namespace varnel_gui::shell {

class ShellCore;

// The application id: the program's window class and Wayland app id, and the name of its desktop
// entry, icon and AppStream metainfo (reverse-domain, as the desktop expects).
inline constexpr const char* kApplicationId = "org.corvane.Corvane";

// "GTK 3.24 + WebKitGTK 2.50", from the libraries in use.
std::string shell_name();

// Prepares the process for GTK and WebKit and opens the display. Call once, on the thread that
// will run the shell, before anything else of this module. Returns the error when GTK cannot start.
std::optional<std::string> start_gtk();

class Shell {
 public:
  explicit Shell(CommandHandler handler);
  ~Shell();  // destroys the windows still open
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Main thread only.
  void open_window(const WindowConfig& config);
  void run();  // runs the GTK main loop until the last window has closed

  // The handle given to the back end; valid from any thread, also after the shell is gone.
  SharedAppHandle app_handle() const { return handle_; }

  // For tests and tools, main thread only. Null or nothing when the window is not open.
  GtkWindow* window(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;
  std::optional<bool> always_on_top(std::string_view label) const;  // the shell's own record

 private:
  std::shared_ptr<ShellCore> core_;
  SharedAppHandle handle_;
};

}  // namespace varnel_gui::shell
