#pragma once
// WebKitGTK workarounds, each with its reason and the condition under which it applies. Nothing
// else in the shell changes WebKit's defaults to get around an engine or driver problem.
#include <webkit2/webkit2.h>

namespace varnel_gui::shell {

// What decides whether WebKit's DMA-BUF renderer is switched off.
struct RendererEnvironment {
  bool user_chose = false;          // WEBKIT_DISABLE_DMABUF_RENDERER is set, to anything
  bool x11 = false;                 // GTK will open an X11 display
  bool nvidia_proprietary = false;  // the NVIDIA proprietary kernel driver is loaded
  bool render_node = false;         // a GPU render node (/dev/dri/renderD*) exists
};

// WebKitGTK 2.42+ renders through DMA-BUF buffers shared with the GPU. With the NVIDIA proprietary
// driver on X11 that can leave the window blank; with no render node (Xvfb, a VM without a GPU)
// there is no GPU to share with and the fallback measured cheaper. Everywhere else it is the fast
// path (off, WebKit copies every frame through the CPU). A choice the user made is never touched.
bool disable_dmabuf_renderer(const RendererEnvironment& env);

// Reads the environment variables and the device and driver files.
RendererEnvironment probe_renderer_environment();

// Before GTK starts: sets WEBKIT_DISABLE_DMABUF_RENDERER=1 where disable_dmabuf_renderer says so.
void apply_renderer_workaround();

// Paints the view in the page's own background colour (--bg-primary in styles.css) before the page
// has painted, so the window never flashes white; keep the two alike.
void set_page_background(WebKitWebView* view);

}  // namespace varnel_gui::shell
