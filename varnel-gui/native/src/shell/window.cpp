#include "shell/window.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "varnel/log.hpp"

#include "shell/engine_workarounds.hpp"
#include "shell/icons.hpp"
#include "shell/page_scheme.hpp"

namespace varnel_gui::shell {
namespace {

bool inspector_enabled() {
  const char* value = g_getenv("CORVANE_INSPECTOR");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// Only the app's own pages load in the view; links elsewhere and new windows go nowhere.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (is_page_uri(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The page is an application, not a document: drop the browser's navigation entries and keep the
// editing ones (cut, copy, paste in the symbol box).
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* it = items; it != nullptr; it = it->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        webkit_context_menu_remove(menu, item);
        break;
      default:
        break;
    }
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer) {
  varnel::log::get("varnel_gui")
      ->error("the page's web process ended ({})",
              reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash");
}

WebKitWebView* make_web_view(WebKitWebContext* context) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, inspector_enabled());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "settings", settings, "user-content-manager", content,
                                            nullptr));
  g_object_unref(content);
  g_object_unref(settings);

  set_page_background(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  return view;
}

}  // namespace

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
