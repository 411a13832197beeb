#pragma once
// The order-flow loop, beside the depth and trade loops of a connection: every 100 ms it asks the
// session's order flow for the tick's record (lib/session_order_flow.hpp) and emits it as
// "order-flow", with the profile's levels and the footprint's bars as far as the page shows them.
// Ends with the stop signal; the order flow outlives it, so a reconnect's loop goes on from it.
#include <memory>

#include <asio/awaitable.hpp>

#include "lib/app_handle.hpp"
#include "lib/session_order_flow.hpp"
#include "lib/state.hpp"
#include "varnel/runtime/watch.hpp"

namespace varnel_gui {

asio::awaitable<void> order_flow_background(SharedAppHandle app, SharedAppState state,
                                            std::shared_ptr<SessionOrderFlow> flow,
                                            varnel::runtime::WatchReceiver<bool> stop);

}  // namespace varnel_gui
