#include "lib/session.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "lib/publishing.hpp"
#include "varnel/ibkr.hpp"
#include "varnel/log.hpp"

namespace varnel_gui {

using varnel::runtime::TaskHandle;
using varnel::runtime::WatchSender;

namespace {

using TaskMember = varnel::runtime::Mutexed<std::optional<TaskHandle>>;

// What to check in TWS or IB Gateway when the connection failed: the error's kind tells.
void log_connect_hint(const AppState& st, const varnel::Error& error) {
  auto log = varnel::log::get("varnel_gui");
  switch (error.kind) {
    case varnel::ErrorKind::TimedOut:
      log->warn("TWS at {}:{} accepted the connection but never answered. It may be waiting for "
                "someone to accept the incoming API connection (a dialog in TWS or IB Gateway; "
                "127.0.0.1 among the trusted IPs connects without it), or be busy starting up.",
                st.args.host, st.args.port);
      break;
    case varnel::ErrorKind::Tws: break;  // TWS's own text says what is wrong
    default:
      // The usual first-run cause; the text alone does not tell a new user what to change.
      log->warn("No TWS API session at {}:{}. Is TWS or IB Gateway running there with the API "
                "socket enabled (API settings: \"Enable ActiveX and Socket Clients\", this socket "
                "port, 127.0.0.1 among the trusted IPs)? Another port: --port, e.g. 7497 for TWS "
                "paper trading.",
                st.args.host, st.args.port);
  }
}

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

// A fresh book and metrics, the new symbol, no company line yet.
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

asio::awaitable<void> publish_company_info(AppHandle& app, AppState& st,
                                           const varnel::ibkr::CompanyInfo& details) {
  CompanyInfoPayload payload{details.long_name, details.industry, details.category};
  {
    auto info = co_await st.company_info.lock();
    *info = payload;
  }
  app.emit("company-info", to_json(payload));
}

// The row count to request: the configured rows or the display depth, whichever is larger.
asio::awaitable<std::int32_t> store_row_count(AppState& st) {
  std::size_t depth = 0;
  {
    auto d = co_await st.depth.lock();
    depth = *d;
  }
  // The display depth as a signed 32-bit count, as the gateway takes it.
  const auto rows = std::max(st.args.ibkr_rows, static_cast<std::int32_t>(depth));
  auto r = co_await st.ibkr_rows.lock();
  *r = rows;
  co_return rows;
}

asio::awaitable<void> store_task(TaskMember& member, TaskHandle task) {
  auto t = co_await member.lock();
  *t = std::move(task);
}

// Subscribes, reports the session as connected and starts the publishing loops.
asio::awaitable<void> run_session(SharedAppHandle app, SharedAppState st,
                                  varnel::ibkr::SharedClient client, const std::string& symbol) {
  const auto rows = co_await store_row_count(*st);
  auto depth = varnel::ibkr::subscribe_depth(client, symbol, rows);
  auto trades = varnel::ibkr::subscribe_trades(std::move(client), symbol);
  co_await store_task(st->depth_feed, std::move(depth.task));
  co_await store_task(st->trade_feed, std::move(trades.task));
  {
    auto c = co_await st->connected.lock();
    *c = true;
  }
  app->emit("connection-status", to_json(ConnectionStatusPayload{true, symbol, rows}));
  app->set_title(kMainWindow, fmt::format("{} {}", symbol, kProductName));

  WatchSender<bool> stop(st->executor, false);
  auto depth_stop = stop.subscribe();
  auto trade_stop = stop.subscribe();
  {
    auto s = co_await st->stop_signal.lock();
    s->emplace(std::move(stop));
  }
  co_await store_task(st->depth_task,
                      varnel::runtime::spawn(st->executor,
                                             ibkr_background(app, st, std::move(depth.receiver),
                                                             std::move(depth_stop))));
  co_await store_task(st->trade_task,
                      varnel::runtime::spawn(st->executor,
                                             ibkr_trades_background(app, std::move(trades.receiver),
                                                                    std::move(trade_stop))));
}

asio::awaitable<varnel::Status> start_session(SharedAppHandle app, SharedAppState st,
                                              std::uint64_t seq,
                                              std::optional<std::string> asked_symbol) {
  ask_for_start(*st, seq, std::move(asked_symbol));
  const auto cancelled = [&] { return st->latest_disconnect.load() > seq; };
  auto start_lock = co_await st->connect_lock.lock();
  if (cancelled()) co_return varnel::Error{"Connect cancelled by disconnect"};
  const auto symbol = still_latest(*st, seq);
  if (!symbol) co_return varnel::ok_status();  // a later start replaces this one

  co_await disconnect_inner(st);
  co_await reset_session_data(*st, *symbol);

  auto client = co_await varnel::ibkr::connect(st->args, st->client_options);
  if (!client) {
    log_connect_hint(*st, client.failure());
    co_return varnel::Error{fmt::format("IBKR connect failed: {}", client.error())};
  }
  auto details = co_await varnel::ibkr::fetch_company_info(client.value(), *symbol,
                                                           st->lookup_timeout);

  // Under the gate a disconnect waits for us, so nothing of ours follows its status event.
  auto gate = co_await st->session_gate.lock();
  if (cancelled()) co_return varnel::Error{"Connect cancelled by disconnect"};
  st->session_from = seq;
  if (details) co_await publish_company_info(*app, *st, *details);
  co_await run_session(app, st, std::move(client).value(), *symbol);
  co_return varnel::ok_status();
}

// Aborts the loop whose handle the member holds and waits for its end, keeping the member locked
// meanwhile so a concurrent stop finds nothing left to stop.
asio::awaitable<void> stop_task(TaskMember& member, bool abort) {
  auto task = co_await member.lock();
  if (!*task) co_return;
  const TaskHandle handle = std::move(**task);
  task->reset();
  if (abort) handle.abort();
  co_await handle.join();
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
  std::optional<WatchSender<bool>> stop;
  {
    auto s = co_await st->stop_signal.lock();
    stop = std::move(*s);
    s->reset();
  }
  if (stop) {
    if (stop->receiver_count() > 0) stop->send(true);
    stop.reset();
  }
  co_await stop_task(st->depth_task, true);
  co_await stop_task(st->trade_task, true);
  // The loops held the channels' receiving ends; without them the subscription tasks end at
  // once and send their cancels.
  co_await stop_task(st->depth_feed, false);
  co_await stop_task(st->trade_feed, false);
  auto c = co_await st->connected.lock();
  *c = false;
}

asio::awaitable<void> cancel_and_disconnect(SharedAppHandle app, SharedAppState st,
                                            std::uint64_t seq) {
  // Raised before waiting at the gate, so a start that arrived earlier and has not published its
  // session yet gives up.
  for (auto latest = st->latest_disconnect.load();
       latest < seq && !st->latest_disconnect.compare_exchange_weak(latest, seq);) {
  }
  // A start publishing its session finishes first, and none publishes until our status event
  // is out, so the page's last word is that of the latest command.
  auto gate = co_await st->session_gate.lock();
  if (st->session_from > seq) co_return;  // a start that arrived after us has its session running
  co_await disconnect_inner(st);
  app->emit("connection-status", to_json(co_await disconnected_status(*st)));
  app->set_title(kMainWindow, kProductName);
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
