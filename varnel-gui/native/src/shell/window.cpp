#include "shell/window.hpp"

#include <algorithm>
#include <utility>

#include "varnel/log.hpp"

#include "shell/icons.hpp"
#include "shell/web_view.hpp"

namespace varnel_gui::shell {

ShellWindow::ShellWindow(const WindowConfig& config, WebKitWebContext* context,
                         Bridge::InvokeHandler on_invoke, std::function<void()> on_destroyed)
    : label_(config.label), on_destroyed_(std::move(on_destroyed)) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window_, config.resizable);
  gtk_window_set_decorated(window_, config.decorated);
  gtk_window_set_position(window_, GTK_WIN_POS_NONE);
  gtk_window_set_role(window_, label_.c_str());
  set_window_icons(window_);
  set_always_on_top(config.always_on_top);

  web_view_ = make_web_view(context);
  bridge_ = std::make_unique<Bridge>(webkit_web_view_get_user_content_manager(web_view_),
                                     std::move(on_invoke));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(web_view_, "load-changed", G_CALLBACK(on_load_changed), this);

  webkit_web_view_load_uri(web_view_, config.uri.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
  gtk_widget_grab_focus(GTK_WIDGET(web_view_));
}

ShellWindow::~ShellWindow() {
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void ShellWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  window->window_ = nullptr;
  window->web_view_ = nullptr;
  if (window->on_destroyed_) window->on_destroyed_();
}

void ShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  if (event == WEBKIT_LOAD_STARTED) {
    window->page_loaded_ = false;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    window->page_loaded_ = true;
    for (const auto& script : std::exchange(window->waiting_events_, {})) window->run_script(script);
  }
}

void ShellWindow::deliver_event(std::string_view event, std::string_view payload_json) {
  if (web_view_ == nullptr) return;
  std::string script = event_script(event, payload_json);
  if (page_loaded_) {
    run_script(script);
    return;
  }
  // A load takes well under a second; the bound only keeps a page that never loads from growing
  // the queue without end.
  if (waiting_events_.size() == kMaxWaitingEvents) {
    if (!warned_queue_full_) {
      warned_queue_full_ = true;
      varnel::log::get("varnel_gui")->warn("the page has not loaded yet: dropping its oldest events");
    }
    waiting_events_.pop_front();
  }
  waiting_events_.push_back(std::move(script));
}

void ShellWindow::run_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(web_view_, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void ShellWindow::set_title(const std::string& title) {
  if (window_ != nullptr) gtk_window_set_title(window_, title.c_str());
}

void ShellWindow::set_always_on_top(bool enabled) {
  always_on_top_ = enabled;
  if (window_ != nullptr) gtk_window_set_keep_above(window_, enabled);
}

void ShellWindow::set_extra_width(int width) {
  if (window_ == nullptr) return;
  int current = 0, height = 0;
  gtk_window_get_size(window_, &current, &height);
  const int base = std::max(1, current - extra_width_);
  int granted = width;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkMonitor* monitor =
      gdk_window != nullptr
          ? gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window_)), gdk_window)
          : nullptr;
  if (monitor != nullptr) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    granted = std::clamp(area.width - base, 0, width);
  }
  extra_width_ = granted;
  if (base + granted != current) gtk_window_resize(window_, base + granted, height);
}

void ShellWindow::close() {
  if (window_ != nullptr) gtk_window_close(window_);
}

void ShellWindow::destroy() {
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
}

}  // namespace varnel_gui::shell
