#pragma once
// The app's own URI scheme: serves the three page files from the binary under the page's policy.
#include <webkit2/webkit2.h>

namespace varnel_gui::shell {

inline constexpr const char* kPageScheme = "corvane";
inline constexpr const char* kPageOrigin = "corvane://app";
inline constexpr const char* kPageUri = "corvane://app/index.html";
// Where the page's files sit in the program's resource (corvane.gresource.xml).
inline constexpr const char* kPageResourcePrefix = "/app/corvane/page";
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline';";

// Registers the scheme on `context` and marks it secure and CORS-enabled, so that the policy's
// 'self' covers it and the page may fetch from its own origin.
void register_page_scheme(WebKitWebContext* context);

// True for a URI the web view may navigate to: a page of the app's own origin.
bool is_page_uri(const char* uri);

}  // namespace varnel_gui::shell
