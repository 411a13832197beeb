#pragma once
// Session control: start and stop the live data of one symbol.
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "lib/app_handle.hpp"
#include "lib/payloads.hpp"
#include "lib/state.hpp"
#include "varnel/result.hpp"

namespace varnel_gui {

// Trims Unicode white space at both ends and upper-cases (simple Unicode case mapping).
std::string clean_symbol(std::string_view raw);

// Stops the running session, connects for `symbol` (already cleaned, not empty), publishes the
// company line and the connection status, and starts both publishing loops. When later starts
// are asked for while this one waits for its turn, it steps aside (success) and the latest runs.
asio::awaitable<varnel::Status> connect_inner(SharedAppHandle app, SharedAppState state,
                                              std::string symbol);

// The same for the symbol last asked for (more depth rows, or TWS lost the session's data).
asio::awaitable<varnel::Status> restart_session(SharedAppHandle app, SharedAppState state);

// Stops both publishing loops and waits for them and for the subscription tasks, which give
// their gateway subscriptions back; sets `connected` to false.
asio::awaitable<void> disconnect_inner(SharedAppState state);

// A user's disconnect: also cancels the session starts that have not published their session,
// then tells the page ("connection-status", the title).
asio::awaitable<void> cancel_and_disconnect(SharedAppHandle app, SharedAppState state);

// "connection-status" after a stop or a lost stream: not connected, the last symbol and rows.
asio::awaitable<ConnectionStatusPayload> disconnected_status(AppState& state);

}  // namespace varnel_gui
