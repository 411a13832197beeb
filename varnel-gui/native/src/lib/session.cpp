#include "lib/session.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "lib/events.hpp"
#include "lib/health.hpp"
#include "lib/live_session.hpp"

namespace varnel_gui {

namespace {

// Registers a start that arrived as `seq`; `symbol` empty for a restart of the symbol last asked
// for. Registration never waits, so it happens before the start's first wait.
void ask_for_start(AppState& st, std::uint64_t seq, std::optional<std::string> symbol) {
  std::lock_guard lk(st.pending_m);
  auto& pending = st.pending_start;
  pending.latest = std::max(pending.latest, seq);
  if (symbol && seq > pending.symbol_from) {
    pending.symbol = std::move(symbol);
    pending.symbol_from = seq;
  }
}

// The symbol to start when `seq` is still the latest start asked for; nothing otherwise.
std::optional<std::string> still_latest(AppState& st, std::uint64_t seq) {
  std::lock_guard lk(st.pending_m);
  if (st.pending_start.latest != seq) return std::nullopt;
  return st.pending_start.symbol;
}

varnel::Error cancelled_by_disconnect() { return varnel::Error{"Connect cancelled by disconnect"}; }

asio::awaitable<varnel::Status> start_session(SharedAppHandle app, SharedAppState st,
                                              std::uint64_t seq,
                                              std::optional<std::string> asked_symbol) {
  ask_for_start(*st, seq, std::move(asked_symbol));
  const auto cancelled = [&] { return st->latest_disconnect.load() > seq; };
  auto start_lock = co_await st->connect_lock.lock();
  if (cancelled()) co_return cancelled_by_disconnect();
  const auto symbol = still_latest(*st, seq);
  if (!symbol) co_return varnel::ok_status();  // a later start replaces this one

  co_await disconnect_inner(st);
  co_await reset_session_data(*st, *symbol);
  auto session = std::make_shared<LiveSession>(app, st, *symbol, seq);
  {
    // A disconnect raises the number before it looks here, so either it finds this session and
    // stops it, or this start sees the number and gives up.
    auto running = co_await st->session.lock();
    if (cancelled()) co_return cancelled_by_disconnect();
    *running = session;
    session->start();  // before anyone can take it out and stop it
  }
  co_return co_await session->started();
}

// The running session taken out of the state, unless a command that arrived after `before`
// started it: then it stays, and `newer_runs` says so.
struct Taken {
  std::shared_ptr<LiveSession> session;
  bool newer_runs = false;
};

asio::awaitable<Taken> take_session(AppState& st, std::uint64_t before) {
  auto running = co_await st.session.lock();
  if (*running && (*running)->seq() > before) co_return Taken{nullptr, true};
  co_return Taken{std::exchange(*running, nullptr), false};
}

// Stops the session taken; `connected` becomes false. False when a newer session runs.
asio::awaitable<bool> stop_session(AppState& st, std::uint64_t before) {
  auto taken = co_await take_session(st, before);
  if (taken.newer_runs) co_return false;
  if (taken.session) co_await taken.session->stop();
  auto c = co_await st.connected.lock();
  *c = false;
  co_return true;
}

}  // namespace

asio::awaitable<varnel::Status> connect_inner(SharedAppHandle app, SharedAppState st,
                                              std::uint64_t seq, std::string symbol) {
  co_return co_await start_session(std::move(app), std::move(st), seq, std::move(symbol));
}

asio::awaitable<varnel::Status> restart_session(SharedAppHandle app, SharedAppState st,
                                                std::uint64_t seq) {
  co_return co_await start_session(std::move(app), std::move(st), seq, std::nullopt);
}

asio::awaitable<void> disconnect_inner(SharedAppState st) {
  co_await stop_session(*st, std::numeric_limits<std::uint64_t>::max());
}

asio::awaitable<void> cancel_and_disconnect(SharedAppHandle app, SharedAppState st,
                                            std::uint64_t seq) {
  // Raised before looking at the running session, so a start that arrived earlier and has not
  // put its session in place yet gives up.
  for (auto latest = st->latest_disconnect.load();
       latest < seq && !st->latest_disconnect.compare_exchange_weak(latest, seq);) {
  }
  // One disconnect reports at a time, so the page's last word is that of the latest command.
  auto reporting = co_await st->disconnect_lock.lock();
  if (!co_await stop_session(*st, seq)) co_return;  // a later start's session runs
  const auto status = co_await disconnected_status(*st);
  app->emit(events::kConnectionStatus, to_json(status));
  app->emit(events::kSessionHealth, to_json(disconnected_health(status.symbol)));
  app->set_title(kMainWindow, kProductName);
}

asio::awaitable<void> reset_session_data(AppState& st, const std::string& symbol) {
  st.refresh_requested.store(false);
  {
    auto book = co_await st.book.lock();
    *book = varnel::book::L2Book(symbol);
  }
  {
    auto metrics = co_await st.metrics.lock();
    *metrics = varnel::metrics::MetricsTracker();
  }
  {
    auto s = co_await st.symbol.lock();
    *s = symbol;
  }
  auto info = co_await st.company_info.lock();
  info->reset();
}

asio::awaitable<ConnectionStatusPayload> disconnected_status(AppState& st) {
  ConnectionStatusPayload status{false, std::nullopt, 0};
  {
    auto s = co_await st.symbol.lock();
    status.symbol = *s;
  }
  auto r = co_await st.ibkr_rows.lock();
  status.ibkr_rows = *r;
  co_return status;
}

}  // namespace varnel_gui
