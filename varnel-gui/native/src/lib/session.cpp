#include "lib/session.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "lib/events.hpp"
#include "lib/health.hpp"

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

bool later_start_asked(AppState& st, std::uint64_t seq) {
  std::lock_guard lk(st.pending_m);
  return st.pending_start.latest > seq;
}

// The title names the symbol whose data the page shows: a switch clears the old symbol's data, so
// its name goes with it (the new one comes when the new session is live). A restart of the same
// symbol keeps both.
void drop_replaced_symbol_from_title(AppHandle& app, const std::optional<std::string>& replaced,
                                     const std::string& symbol) {
  if (replaced && *replaced != symbol) app.set_title(kMainWindow, kProductName);
}

asio::awaitable<varnel::Status> start_session(SharedAppHandle app, SharedAppState st,
                                              std::uint64_t seq,
                                              std::optional<std::string> asked_symbol) {
  ask_for_start(*st, seq, std::move(asked_symbol));
  const auto cancelled = [&] { return st->latest_disconnect.load() > seq; };
  std::shared_ptr<LiveSession> session;
  {
    // Held from the old session's stop until the new one is in place, as a disconnect holds it
    // until it has told the page: neither comes between the other's steps. Not held through the
    // handshake: a later start stops this session instead of waiting for it.
    auto running = co_await st->session.lock();
    if (cancelled()) co_return cancelled_by_disconnect();
    const auto symbol = still_latest(*st, seq);
    if (!symbol) co_return varnel::ok_status();  // a later start replaces this one

    co_await disconnect_inner(*st, running, StoppedBy::LaterStart);
    const auto replaced = co_await reset_session_data(*st, *symbol);
    drop_replaced_symbol_from_title(*app, replaced, *symbol);
    session = std::make_shared<LiveSession>(app, st, *symbol, seq);
    *running = session;
    session->start();
  }
  auto outcome = co_await session->started();
  // A start that failed once a later one was asked for steps aside too: the later one answers for
  // the page, which would otherwise show this failure over it.
  if (!outcome && !cancelled() && later_start_asked(*st, seq)) co_return varnel::ok_status();
  co_return outcome;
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

asio::awaitable<void> disconnect_inner(AppState& st, RunningSession& running, StoppedBy by) {
  if (*running) co_await (*running)->stop(by);
  running->reset();
  auto c = co_await st.connected.lock();
  *c = false;
}

asio::awaitable<void> cancel_and_disconnect(SharedAppHandle app, SharedAppState st,
                                            std::uint64_t seq) {
  // Raised before waiting for the running session, so a start that arrived earlier and has not
  // put its session in place yet gives up.
  for (auto latest = st->latest_disconnect.load();
       latest < seq && !st->latest_disconnect.compare_exchange_weak(latest, seq);) {
  }
  // Held until the page has been told, so a start that arrived after this disconnect puts its
  // session in place only afterwards, and one disconnect reports at a time.
  auto running = co_await st->session.lock();
  if (*running && (*running)->seq() > seq) co_return;  // a later start's session runs
  co_await disconnect_inner(*st, running, StoppedBy::Disconnect);
  const auto status = co_await disconnected_status(*st);
  app->emit(events::kConnectionStatus, to_json(status));
  app->emit(events::kSessionHealth, to_json(disconnected_health(status.symbol)));
  app->set_title(kMainWindow, kProductName);
}

asio::awaitable<std::optional<std::string>> reset_session_data(AppState& st, const std::string& symbol) {
  st.refresh_requested.store(false);
  {
    auto book = co_await st.book.lock();
    *book = varnel::book::L2Book(symbol);
  }
  {
    auto metrics = co_await st.metrics.lock();
    *metrics = varnel::metrics::MetricsTracker();
  }
  std::optional<std::string> replaced;
  {
    auto s = co_await st.symbol.lock();
    replaced = std::exchange(*s, symbol);
  }
  auto info = co_await st.company_info.lock();
  info->reset();
  co_return replaced;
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
