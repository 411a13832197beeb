#pragma once
// The one shared application state. Every mutable member sits behind its own async mutex; code
// holds one of them at a time (get_state excepted, which takes five in a fixed order).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>

#include "lib/app.hpp"
#include "lib/payloads.hpp"
#include "varnel/book.hpp"
#include "varnel/config.hpp"
#include "varnel/ibkr.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/metrics.hpp"
#include "varnel/runtime/async_mutex.hpp"
#include "varnel/runtime/task.hpp"
#include "varnel/runtime/watch.hpp"

namespace varnel_gui {

// The session starts asked for and not yet run: only the latest runs, so a burst of restarts
// (a held "+" key) costs one gateway session, not one per key press.
struct PendingStart {
  std::uint64_t latest = 0;            // ticket of the latest start asked for
  std::optional<std::string> symbol;  // the symbol last asked for; a restart keeps it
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
  varnel::runtime::Mutexed<std::optional<varnel::runtime::WatchSender<bool>>> stop_signal;
  varnel::runtime::Mutexed<std::optional<varnel::runtime::TaskHandle>> depth_task;
  varnel::runtime::Mutexed<std::optional<varnel::runtime::TaskHandle>> trade_task;
  // The session's subscription tasks: a stop waits for them, so their subscriptions are given
  // back before the next session asks TWS for its own.
  varnel::runtime::Mutexed<std::optional<varnel::runtime::TaskHandle>> depth_feed;
  varnel::runtime::Mutexed<std::optional<varnel::runtime::TaskHandle>> trade_feed;
  varnel::runtime::Mutexed<PendingStart> pending_start;
  varnel::runtime::AsyncMutex connect_lock;  // held by a session start from beginning to end
  std::atomic<bool> refresh_requested{false};
  const varnel::config::Args args;

  // Lets a disconnect win over a session start that is still running: the disconnect command
  // bumps the epoch under the gate; a start publishes its session under the same gate only while
  // the epoch is still the one it began with.
  varnel::runtime::AsyncMutex session_gate;
  std::atomic<std::uint64_t> disconnect_epoch{0};

  // How long the gateway may take; tests shorten them.
  varnel::ibkr::ClientOptions client_options;
  std::chrono::milliseconds lookup_timeout{varnel::ibkr::kLookupTimeout};
};

}  // namespace varnel_gui
