#pragma once
// The web view that shows the page, and the web context it runs in, as the viewer makes them.
// The bare web view of the benchmarks (bench/floor) is made by the same two functions, so that
// its figures stay the floor of this view and not of one configured alike by hand.
#include <webkit2/webkit2.h>

namespace varnel_gui::shell {

// Ephemeral (the page keeps nothing on disk between runs), cached as a document viewer. The caller
// registers the scheme that serves the page on it and owns the reference.
WebKitWebContext* make_web_context();

// The view's settings, its user content manager, its background before the page paints, and the
// page's limits: only the app's own URIs load, no new windows, no browser navigation in the
// context menu. The developer tools come with CORVANE_INSPECTOR=1. Returns a floating reference.
WebKitWebView* make_web_view(WebKitWebContext* context);

}  // namespace varnel_gui::shell
