#pragma once
// The one shared application state. Every mutable member sits behind its own async mutex; code
// holds one of them at a time (get_state excepted, which takes five in a fixed order), and only
// the starts and stops of sessions take one while holding `session` (never the reverse).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "lib/app.hpp"
#include "lib/payloads.hpp"
#include "varnel/book.hpp"
#include "varnel/config.hpp"
#include "varnel/ibkr.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/metrics.hpp"
#include "varnel/runtime/async_mutex.hpp"

namespace varnel_gui {

class LiveSession;

// The session starts asked for and not yet run: only the latest runs, so a burst of restarts
// (a held "+" key) costs one gateway session, not one per key press. "Latest" is by arrival order
// (the command's sequence number), not by which task happens to run first.
struct PendingStart {
  std::uint64_t latest = 0;            // sequence number of the latest start asked for
  std::optional<std::string> symbol;  // the symbol of the latest start that named one
  std::uint64_t symbol_from = 0;       // the sequence number that symbol came with
};

struct AppState {
  AppState(asio::any_io_executor ex, const varnel::config::Args& options);

  const asio::any_io_executor executor;  // where session tasks run

  varnel::runtime::Mutexed<varnel::book::L2Book> book;
  varnel::runtime::Mutexed<varnel::metrics::MetricsTracker> metrics;
  varnel::runtime::Mutexed<bool> connected;
  varnel::runtime::Mutexed<std::optional<std::string>> symbol;
  varnel::runtime::Mutexed<std::optional<CompanyInfoPayload>> company_info;
  varnel::runtime::Mutexed<std::int32_t> ibkr_rows;
  varnel::runtime::Mutexed<std::size_t> depth;
  // The running session: its client, subscriptions, loops, health and reconnecting. Session starts
  // and stops take turns here: a start holds it from the old session's stop until its own is in
  // place (not through its handshake), a disconnect until it has told the page.
  varnel::runtime::Mutexed<std::shared_ptr<LiveSession>> session;
  std::atomic<bool> refresh_requested{false};
  std::atomic<bool> book_history{false};  // the page shows the heatmap: send its record per tick
  std::atomic<bool> book_history_whole{false};  // the next record is the whole book, not a delta
  const varnel::config::Args args;

  // Commands and starts in the order they arrived: each takes a sequence number when it arrives
  // (next_command), and a later one wins over an earlier one however their tasks are scheduled.
  std::uint64_t next_command() { return command_seq.fetch_add(1) + 1; }
  std::atomic<std::uint64_t> command_seq{0};
  std::mutex pending_m;  // guards pending_start; never held across a wait
  PendingStart pending_start;
  // A disconnect cancels the starts that arrived before it: the latest disconnect's number.
  std::atomic<std::uint64_t> latest_disconnect{0};

  // How long the gateway may take; tests shorten them.
  varnel::ibkr::ClientOptions client_options;
  std::chrono::milliseconds lookup_timeout{varnel::ibkr::kLookupTimeout};
  // The waits before the attempts to connect again after a lost connection; the last repeats.
  std::vector<std::chrono::milliseconds> reconnect_delays{
      std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4),
      std::chrono::seconds(8), std::chrono::seconds(16), std::chrono::seconds(30)};
};

}  // namespace varnel_gui
