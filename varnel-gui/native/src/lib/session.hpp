#pragma once
// Session control: start and stop the live data of one symbol, in the order the commands arrived.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "lib/app_handle.hpp"
#include "lib/live_session.hpp"
#include "lib/payloads.hpp"
#include "lib/state.hpp"
#include "varnel/result.hpp"

namespace varnel_gui {

// Trims Unicode white space at both ends and upper-cases (simple Unicode case mapping).
std::string clean_symbol(std::string_view raw);

// Stops the running session and starts one for `symbol` (already cleaned, not empty); answers
// once it is live or has failed. `seq` is the place of the command that asked for it in arrival
// order (AppState::next_command). When a start that arrived later is asked for, this one steps
// aside (success) and the latest runs, without waiting for this one's handshake; a disconnect
// that arrived later cancels it.
asio::awaitable<varnel::Status> connect_inner(SharedAppHandle app, SharedAppState state,
                                              std::uint64_t seq, std::string symbol);

// The same for the symbol last asked for (more depth rows).
asio::awaitable<varnel::Status> restart_session(SharedAppHandle app, SharedAppState state,
                                                std::uint64_t seq);

using RunningSession = varnel::runtime::Mutexed<std::shared_ptr<LiveSession>>::Guard;

// Stops the session in `running` (AppState::session, locked by the caller until it has done what
// follows the stop) and empties it: its loops and subscription tasks have ended, and its
// subscriptions been given back, when this returns; sets `connected` to false.
asio::awaitable<void> disconnect_inner(AppState& state, RunningSession& running, StoppedBy by);

// A user's disconnect (`seq` as for a start): also cancels the session starts that arrived before
// it, then tells the page ("connection-status", "session-health", the title). A session started
// by a command that arrived after it is left running, and is never told about after its start.
asio::awaitable<void> cancel_and_disconnect(SharedAppHandle app, SharedAppState state,
                                            std::uint64_t seq);

// A fresh book and metrics, the symbol, no company line yet. Answers the symbol it replaced.
asio::awaitable<std::optional<std::string>> reset_session_data(AppState& state, const std::string& symbol);

// "connection-status" after a stop or a lost connection: not connected, the last symbol and rows.
asio::awaitable<ConnectionStatusPayload> disconnected_status(AppState& state);

}  // namespace varnel_gui
