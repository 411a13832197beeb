#include "lib/stop_signal.hpp"

#include "varnel/runtime/select.hpp"

namespace varnel_gui {

asio::awaitable<void> stop_ready(varnel::runtime::WatchReceiver<bool>& stop, bool watching) {
  if (watching) {
    co_await stop.unseen_change();
  } else {
    co_await varnel::runtime::wait_forever();
  }
}

bool stop_requested(varnel::runtime::WatchReceiver<bool>& stop, bool& watching) {
  if (!watching) return false;
  if (stop.has_changed()) return stop.get_and_mark_seen();
  if (!stop.sender_alive()) watching = false;
  return false;
}

}  // namespace varnel_gui
