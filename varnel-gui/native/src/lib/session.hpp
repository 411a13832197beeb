#pragma once
// Session control: start and stop the live data of one symbol.
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "lib/app_handle.hpp"
#include "lib/state.hpp"
#include "varnel/result.hpp"

namespace varnel_gui {

// Trims Unicode white space at both ends and upper-cases (simple Unicode case mapping).
std::string clean_symbol(std::string_view raw);

// Stops the running session, connects for `symbol` (already cleaned, not empty), publishes the
// company line and the connection status, and starts both publishing loops.
asio::awaitable<varnel::Status> connect_inner(SharedAppHandle app, SharedAppState state,
                                              std::string symbol);

// Stops both publishing loops and waits for them; sets `connected` to false.
asio::awaitable<void> disconnect_inner(SharedAppState state);

// A user's disconnect: also cancels a session start that has not published its session yet.
asio::awaitable<void> cancel_and_disconnect(SharedAppState state);

}  // namespace varnel_gui
