#include "shell/icons.hpp"

#include <gio/gio.h>

#include <string>

extern "C" GResource* corvane_icons_get_resource(void);

namespace varnel_gui::shell {

void set_window_icons(GtkWindow* window) {
  // Naming the bundle links it in; its constructor has registered it by now.
  if (corvane_icons_get_resource() == nullptr) return;
  GList* icons = nullptr;
  for (const char* size : {"32", "128", "256"}) {
    const std::string path = std::string("/app/corvane/icons/corvane-") + size + ".png";
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path.c_str(), nullptr)) {
      icons = g_list_append(icons, icon);
    }
  }
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace varnel_gui::shell
