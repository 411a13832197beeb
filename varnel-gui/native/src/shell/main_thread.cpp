#include "shell/main_thread.hpp"

#include <glib.h>

namespace varnel_gui::shell {

void post_to_main(std::function<void()> work) {
  // An idle source rather than g_main_context_invoke: invoke runs the function on the calling
  // thread whenever that thread can acquire the context, which a worker can between iterations.
  using Work = std::function<void()>;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<Work*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace varnel_gui::shell
