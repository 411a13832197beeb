#pragma once
// A bare web view: a GTK 3 window of the viewer's size holding the viewer's own web view (made by
// the shell's code), showing a one-line page without the bridge. What it costs is the floor the
// engine sets under the viewer's own figures on the same machine.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

namespace varnel_bench::floor {

// Starts GTK the way the viewer does (same renderer switch); false without a display.
bool start_gtk();

// Opens the window and loads the page; `on_loaded` runs on the main thread when the load has
// finished. Quit the main loop to end; the window lives until the process ends.
WebKitWebView* open_view(std::function<void(WebKitWebView*)> on_loaded);

// Runs `script` in the page; `on_value` gets its value (nullptr when it failed).
void run_script(WebKitWebView* view, const char* script,
                std::function<void(JSCValue*)> on_value = nullptr);

}  // namespace varnel_bench::floor
