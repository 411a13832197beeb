#include "shell/engine_workarounds.hpp"

#include <glob.h>
#include <unistd.h>

#include <cstring>

namespace varnel_gui::shell {
namespace {

bool is_set(const char* name) {
  const char* value = g_getenv(name);
  return value != nullptr && *value != '\0';
}

// GTK prefers Wayland when a compositor is there, unless GDK_BACKEND asks for X11 first.
bool opens_x11_display() {
  if (!is_set("DISPLAY")) return false;
  const char* backend = g_getenv("GDK_BACKEND");
  if (backend != nullptr && std::strncmp(backend, "x11", 3) == 0) return true;
  return !is_set("WAYLAND_DISPLAY");
}

bool any_render_node() {
  glob_t found{};
  const bool any = glob("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
  globfree(&found);
  return any;
}

}  // namespace

bool disable_dmabuf_renderer(const RendererEnvironment& env) {
  if (env.user_chose) return false;
  if (env.x11 && env.nvidia_proprietary) return true;
  return !env.render_node;
}

RendererEnvironment probe_renderer_environment() {
  RendererEnvironment env;
  env.user_chose = g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr;
  env.x11 = opens_x11_display();
  env.nvidia_proprietary = access("/proc/driver/nvidia/version", F_OK) == 0;
  env.render_node = any_render_node();
  return env;
}

void apply_renderer_workaround() {
  if (disable_dmabuf_renderer(probe_renderer_environment())) {
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  }
}

void set_page_background(WebKitWebView* view) {
  const GdkRGBA background{0x0e / 255.0, 0x0e / 255.0, 0x0e / 255.0, 1.0};  // #0e0e0e
  webkit_web_view_set_background_color(view, &background);
}

}  // namespace varnel_gui::shell
