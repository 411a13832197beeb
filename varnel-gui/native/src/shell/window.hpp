#pragma once
// One top-level window holding the web view that shows the page. Main thread only.
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/bridge.hpp"
#include "shell/window_config.hpp"

namespace varnel_gui::shell {

class ShellWindow {
 public:
  // `on_invoke` receives the page's invocations; `on_destroyed` runs once when the GTK window is
  // gone (closed by the user or by close()).
  ShellWindow(const WindowConfig& config, WebKitWebContext* context, Bridge::InvokeHandler on_invoke,
              std::function<void()> on_destroyed);
  ~ShellWindow();
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  const std::string& label() const { return label_; }
  bool alive() const { return window_ != nullptr; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }
  bool always_on_top() const { return always_on_top_; }

  // Delivers at once to a loaded page. While the page loads, events wait and go out in order once
  // its script has run and listens: an event emitted before that (a session started from the
  // command line while the page loads) would otherwise be lost, and a quiet market never sends
  // the book again.
  void deliver_event(std::string_view event, std::string_view payload_json);
  void set_title(const std::string& title);
  void set_always_on_top(bool enabled);
  void set_extra_width(int width);
  void close();    // as if the user closed it
  void destroy();  // at once, without asking

 private:
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  void run_script(const std::string& script);

  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  std::unique_ptr<Bridge> bridge_;
  std::function<void()> on_destroyed_;
  bool always_on_top_ = false;
  int extra_width_ = 0;  // what set_extra_width added to the width, given back when it is taken away
  bool page_loaded_ = false;
  std::deque<std::string> waiting_events_;  // event scripts held while the page loads
  bool warned_queue_full_ = false;
  static constexpr std::size_t kMaxWaitingEvents = 10000;
};

}  // namespace varnel_gui::shell
