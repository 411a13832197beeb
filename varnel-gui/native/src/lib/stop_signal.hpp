#pragma once
// The session's stop signal as its loops watch it: looked at first on every turn, and never a
// reason to spin once its sender is gone.
#include <asio/awaitable.hpp>

#include "varnel/runtime/watch.hpp"

namespace varnel_gui {

// The stop signal's readiness, or nothing once its sender is gone (`watching` false).
asio::awaitable<void> stop_ready(varnel::runtime::WatchReceiver<bool>& stop, bool watching);

// Reads the stop signal; true when the loop must end. Clears `watching` once the sender is gone.
bool stop_requested(varnel::runtime::WatchReceiver<bool>& stop, bool& watching);

}  // namespace varnel_gui
