#include "floor_view.hpp"

#include <libsoup/soup.h>

#include <cstdio>
#include <memory>

#include "shell/engine_workarounds.hpp"
#include "shell/page_scheme.hpp"
#include "shell/web_view.hpp"
#include "shell/window_config.hpp"

namespace varnel_bench::floor {
namespace {

namespace shell = varnel_gui::shell;

// The viewer's own web context and web view (shell/web_view.hpp) and window size; only the page is
// the floor's own. It is served under the viewer's scheme and origin, with the viewer's policy,
// which is also what the view's navigation rule lets load.
constexpr char kPage[] = "<!DOCTYPE html><title>floor</title><p id=\"n\">0</p>\n";

void serve(WebKitURISchemeRequest* request, gpointer) {
  GBytes* body = g_bytes_new_static(kPage, sizeof kPage - 1);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, "text/html");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", shell::kContentSecurityPolicy);
  soup_message_headers_append(headers, "Content-Type", "text/html; charset=utf-8");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

WebKitWebContext* make_context() {
  WebKitWebContext* context = shell::make_web_context();
  webkit_web_context_register_uri_scheme(context, shell::kPageScheme, serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, shell::kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, shell::kPageScheme);
  return context;
}

struct LoadWatch {
  std::function<void(WebKitWebView*)> on_loaded;
  gulong handler = 0;
};

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::unique_ptr<LoadWatch> watch(static_cast<LoadWatch*>(data));
  g_signal_handler_disconnect(view, watch->handler);
  watch->on_loaded(view);
}

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void(JSCValue*)>> on_value(
      static_cast<std::function<void(JSCValue*)>*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error != nullptr) {
    std::fprintf(stderr, "varnel_webview_floor: script failed: %s\n", error->message);
    g_error_free(error);
  }
  (*on_value)(value);
  if (value != nullptr) g_object_unref(value);
}

}  // namespace

bool start_gtk() {
  shell::apply_renderer_workaround();
  return gtk_init_check(nullptr, nullptr);
}

WebKitWebView* open_view(std::function<void(WebKitWebView*)> on_loaded) {
  WebKitWebContext* context = make_context();  // held by the view for the rest of the process
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, "floor");
  const shell::WindowConfig viewer;
  gtk_window_set_default_size(window, viewer.width, viewer.height);
  WebKitWebView* view = shell::make_web_view(context);
  g_object_unref(context);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  auto* watch = new LoadWatch{std::move(on_loaded)};
  watch->handler = g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), watch);
  webkit_web_view_load_uri(view, shell::kPageUri);
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_present(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return view;
}

void run_script(WebKitWebView* view, const char* script, std::function<void(JSCValue*)> on_value) {
  auto* callback = on_value ? new std::function<void(JSCValue*)>(std::move(on_value)) : nullptr;
  webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr,
                                      callback != nullptr ? on_script_done : nullptr, callback);
}

}  // namespace varnel_bench::floor
