#pragma once
// One symbol's live session from its first connect to its stop: the gateway client, the two
// subscriptions and their publishing loops, the session's health and its reconnecting. All of it
// runs as one task (on a strand of its own), so the life of a session reads top to bottom in
// run() and needs no locks of its own; the application state's members keep their own mutexes.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "lib/app_handle.hpp"
#include "lib/health.hpp"
#include "lib/state.hpp"
#include "varnel/ibkr.hpp"
#include "varnel/result.hpp"
#include "varnel/runtime/notify.hpp"
#include "varnel/runtime/task.hpp"
#include "varnel/runtime/watch.hpp"

namespace varnel_gui {

// Who stops a session, which decides what its start answers if it was not live yet.
enum class StoppedBy {
  Disconnect,  // "Connect cancelled by disconnect"
  LaterStart,  // success: the start steps aside, the later one answers for the page
};

class LiveSession : public std::enable_shared_from_this<LiveSession> {
 public:
  // `seq` is the place in arrival order of the command that asked for it.
  LiveSession(SharedAppHandle app, SharedAppState state, std::string symbol, std::uint64_t seq);
  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;

  std::uint64_t seq() const { return seq_; }

  // Starts the session's task and returns at once.
  void start();
  // The first connect's outcome: success once the session is live, its failure, or, when the
  // session was stopped before, what StoppedBy says.
  asio::awaitable<varnel::Status> started();
  // Ends the session: its task and loops end and its subscriptions are given back at TWS before
  // this returns. Emits nothing.
  asio::awaitable<void> stop(StoppedBy by);

 private:
  enum class WatchEnd { ConnectionLost, UnknownSymbol };

  asio::awaitable<void> run();
  // Connects, looks up the company, subscribes and publishes, then starts the loops.
  asio::awaitable<varnel::Status> open_connection();
  // Follows the links and the streams, showing the health, until the connection ends.
  asio::awaitable<WatchEnd> watch();
  // Waits out the delay before each attempt and tries again until one succeeds (true) or a
  // failure that retrying cannot mend stops the session (false).
  asio::awaitable<bool> reconnect();
  // The loops and subscription tasks of the current connection end; the client is let go.
  asio::awaitable<void> end_connection();
  // The page learns that the connection is gone.
  asio::awaitable<void> report_disconnected();

  void read_sources();
  void show();
  void settle(varnel::Status outcome);
  void settle_as_stopped();

  const SharedAppHandle app_;
  SharedAppState st_;  // let go when the task ends
  const std::string symbol_;
  const std::uint64_t seq_;
  varnel::runtime::TaskHandle task_;

  std::mutex outcome_m_;
  std::optional<varnel::Status> outcome_;
  StoppedBy stopped_by_ = StoppedBy::Disconnect;
  varnel::runtime::Notify outcome_ready_;

  // Touched only by the task, and by stop() once the task has ended.
  SessionFacts facts_;
  std::optional<SessionHealthPayload> shown_;
  std::optional<std::string> resumed_from_;  // when the lost connection's data stopped
  std::optional<DataGap> gap_;  // shown once, with the first health after a reconnect
  varnel::ibkr::SharedClient client_;
  std::optional<varnel::runtime::WatchReceiver<varnel::ibkr::LinkState>> link_;
  std::optional<varnel::runtime::WatchReceiver<varnel::ibkr::FeedStatus>> depth_status_;
  std::optional<varnel::runtime::WatchReceiver<varnel::ibkr::FeedStatus>> trade_status_;
  std::shared_ptr<const std::atomic<std::int64_t>> depth_last_;
  std::shared_ptr<const std::atomic<std::int64_t>> trade_last_;
  varnel::runtime::TaskHandle depth_feed_;
  varnel::runtime::TaskHandle trade_feed_;
  std::optional<varnel::runtime::WatchSender<bool>> stop_signal_;
  varnel::runtime::TaskHandle depth_loop_;
  varnel::runtime::TaskHandle trade_loop_;
};

}  // namespace varnel_gui
