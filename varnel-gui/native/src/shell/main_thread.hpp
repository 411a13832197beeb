#pragma once
// Hands work to the GTK main thread.
#include <functional>

namespace varnel_gui::shell {

// Queues `work` on the default main context; safe from any thread, never runs it inline and never
// blocks. Work queued from one thread runs in the order it was queued.
void post_to_main(std::function<void()> work);

}  // namespace varnel_gui::shell
