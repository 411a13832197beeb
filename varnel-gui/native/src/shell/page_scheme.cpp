#include "shell/page_scheme.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstring>
#include <string>
#include <string_view>

extern "C" GResource* corvane_get_resource(void);

namespace varnel_gui::shell {
namespace {

struct PageFile {
  const char* path;
  const char* mime_type;
};

constexpr PageFile kPageFiles[] = {
    {"/index.html", "text/html"},
    {"/styles.css", "text/css"},
    {"/main.js", "text/javascript"},
};

const PageFile* find_page_file(std::string_view path) {
  for (const auto& file : kPageFiles) {
    if (path == file.path) return &file;
  }
  return nullptr;
}

void finish(WebKitURISchemeRequest* request, GBytes* body, int status, const char* reason,
            const char* mime_type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, mime_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  const std::string content_type = std::string(mime_type) + "; charset=utf-8";
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const PageFile* file = is_page_uri(webkit_uri_scheme_request_get_uri(request))
                             ? find_page_file(webkit_uri_scheme_request_get_path(request))
                             : nullptr;
  GBytes* body = nullptr;
  if (file != nullptr) {
    const std::string resource = std::string(kPageResourcePrefix) + file->path;
    body = g_resource_lookup_data(corvane_get_resource(), resource.c_str(),
                                  G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  }
  if (body == nullptr) {
    static constexpr char kNotFound[] = "Not Found";
    GBytes* text = g_bytes_new_static(kNotFound, sizeof kNotFound - 1);
    finish(request, text, 404, "Not Found", "text/plain");
    g_bytes_unref(text);
    return;
  }
  finish(request, body, 200, "OK", file->mime_type);
  g_bytes_unref(body);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kPageScheme, serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

bool is_page_uri(const char* uri) {
  if (uri == nullptr) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool ours = scheme != nullptr && std::strcmp(scheme, kPageScheme) == 0 && host != nullptr &&
                    std::strcmp(host, "app") == 0 && g_uri_get_port(parsed) == -1 &&
                    g_uri_get_userinfo(parsed) == nullptr;
  g_uri_unref(parsed);
  return ours;
}

}  // namespace varnel_gui::shell
