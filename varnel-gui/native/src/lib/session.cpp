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

asio::awaitable<varnel::Status> connect_inner(SharedAppHandle app, SharedAppState st,
                                              std::string symbol) {
  const auto epoch = st->disconnect_epoch.load();  // a disconnect after this point cancels us
  auto start_lock = co_await st->connect_lock.lock();
  co_await disconnect_inner(st);
  st->refresh_requested.store(false);
  {
    auto book = co_await st->book.lock();
    *book = varnel::book::L2Book(symbol);
  }
  {
    auto metrics = co_await st->metrics.lock();
    *metrics = varnel::metrics::MetricsTracker();
  }
  {
    auto s = co_await st->symbol.lock();
    *s = symbol;
  }
  {
    auto info = co_await st->company_info.lock();
    info->reset();
  }

  auto client = co_await varnel::ibkr::connect(st->args);
  if (!client) {
    // The usual first-run cause; the text alone does not tell a new user what to change.
    varnel::log::get("varnel_gui")
        ->warn("No TWS API session at {}:{}. Is TWS or IB Gateway running there with the API socket "
               "enabled (API settings: \"Enable ActiveX and Socket Clients\", this socket port, "
               "127.0.0.1 among the trusted IPs)? Another port: --port, e.g. 7497 for TWS paper trading.",
               st->args.host, st->args.port);
    co_return varnel::Error{fmt::format("IBKR connect failed: {}", client.error())};
  }
  const auto cancelled = [&] { return st->disconnect_epoch.load() != epoch; };

  if (auto details = co_await varnel::ibkr::fetch_company_info(client.value(), symbol);
      details && !cancelled()) {
    CompanyInfoPayload payload{details->long_name, details->industry, details->category};
    {
      auto info = co_await st->company_info.lock();
      *info = payload;
    }
    app->emit("company-info", to_json(payload));
  }

  auto gate = co_await st->session_gate.lock();
  if (cancelled()) co_return varnel::Error{"Connect cancelled by disconnect"};

  std::size_t depth = 0;
  {
    auto d = co_await st->depth.lock();
    depth = *d;
  }
  // The display depth as a signed 32-bit count, as the gateway takes it.
  const auto rows = std::max(st->args.ibkr_rows, static_cast<std::int32_t>(depth));
  {
    auto r = co_await st->ibkr_rows.lock();
    *r = rows;
  }
  auto depth_rx = varnel::ibkr::subscribe_depth(client.value(), symbol, rows);
  auto trade_rx = varnel::ibkr::subscribe_trades(client.value(), symbol);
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
  auto depth_loop = varnel::runtime::spawn(
      st->executor, ibkr_background(app, st, std::move(depth_rx), std::move(depth_stop)));
  {
    auto t = co_await st->depth_task.lock();
    *t = std::move(depth_loop);
  }
  auto trade_loop = varnel::runtime::spawn(
      st->executor, ibkr_trades_background(app, std::move(trade_rx), std::move(trade_stop)));
  {
    auto t = co_await st->trade_task.lock();
    *t = std::move(trade_loop);
  }
  co_return varnel::ok_status();
}

namespace {

// Aborts the loop whose handle the member holds and waits for its end, keeping the member locked
// meanwhile so a concurrent stop finds nothing left to stop.
asio::awaitable<void> stop_task(varnel::runtime::Mutexed<std::optional<TaskHandle>>& member) {
  auto task = co_await member.lock();
  if (!*task) co_return;
  const TaskHandle handle = std::move(**task);
  task->reset();
  handle.abort();
  co_await handle.join();
}

}  // namespace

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
  co_await stop_task(st->depth_task);
  co_await stop_task(st->trade_task);
  auto c = co_await st->connected.lock();
  *c = false;
}

asio::awaitable<void> cancel_and_disconnect(SharedAppState st) {
  {
    auto gate = co_await st->session_gate.lock();
    st->disconnect_epoch.fetch_add(1);
  }
  co_await disconnect_inner(st);
}

}  // namespace varnel_gui
