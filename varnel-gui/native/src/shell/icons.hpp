#pragma once
// The application icon, built into the binary in three sizes.
#include <gtk/gtk.h>

namespace varnel_gui::shell {

// Gives `window` the 32, 128 and 256 pixel icons; the desktop picks the size it shows.
void set_window_icons(GtkWindow* window);

}  // namespace varnel_gui::shell
