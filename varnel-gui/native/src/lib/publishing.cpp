#include "lib/publishing.hpp"

#include <chrono>
#include <cstdint>
#include <numeric>

#include <asio/this_coro.hpp>

#include "lib/book_history.hpp"
#include "lib/events.hpp"
#include "varnel/log.hpp"
#include "varnel/runtime/interval.hpp"
#include "varnel/runtime/select.hpp"

namespace varnel_gui {

using namespace std::chrono_literals;
using varnel::runtime::wait_any;
using varnel::runtime::wait_forever;

namespace {

constexpr auto kPublishPeriod = 100ms;
// Records applied under one lock of the book before the stop signal is looked at again.
constexpr int kApplyBatch = 256;

std::int64_t total_size(const std::vector<varnel::book::AggregatedLevel>& levels) {
  return std::accumulate(levels.begin(), levels.end(), std::int64_t{0},
                         [](std::int64_t sum, const auto& l) { return sum + l.total_size; });
}

// The stop signal's readiness, or nothing once its sender is gone: a dead signal must never make
// the loop spin.
asio::awaitable<void> stop_ready(varnel::runtime::WatchReceiver<bool>& stop, bool watching) {
  if (watching) {
    co_await stop.unseen_change();
  } else {
    co_await wait_forever();
  }
}

// Reads the stop signal; true when the loop must end. Clears `watching` once the sender is gone.
bool stop_requested(varnel::runtime::WatchReceiver<bool>& stop, bool& watching) {
  if (!watching) return false;
  if (stop.has_changed()) return stop.get_and_mark_seen();
  if (!stop.sender_alive()) watching = false;
  return false;
}

}  // namespace

DepthUpdatePayload book_view(const varnel::book::L2Book& book, std::size_t depth) {
  DepthUpdatePayload p;
  p.bids = varnel::book::L2Book::aggregate(book.bids, depth, true);
  p.asks = varnel::book::L2Book::aggregate(book.asks, depth, false);
  p.best_bid = book.best_bid();
  p.best_ask = book.best_ask();
  if (p.best_bid && p.best_ask) p.spread = *p.best_ask - *p.best_bid;
  p.update_count = book.update_count();
  return p;
}

void add_metrics(DepthUpdatePayload& p, varnel::metrics::MetricsTracker& metrics) {
  // Only the levels that survived the cut count, so the pressure follows the display depth.
  const auto m = metrics.update(total_size(p.bids), total_size(p.asks), p.best_bid);
  p.pressure = m.pressure;
  p.pressure_z = m.pressure_z;
  p.cumulative_delta = m.cumulative_delta;
  p.upticks = m.upticks;
  p.downticks = m.downticks;
}

asio::awaitable<void> ibkr_background(SharedAppHandle app, SharedAppState st,
                                      varnel::runtime::Receiver<varnel::book::DepthUpdate> rx,
                                      varnel::runtime::WatchReceiver<bool> stop) {
  const auto log = varnel::log::get("varnel_gui");
  varnel::runtime::IntervalTimer timer(co_await asio::this_coro::executor, kPublishPeriod);
  bool dirty = false;
  bool watching = true;
  // The heatmap's next record is the first of a fresh book: this loop runs for one session (a
  // start or a reconnect), and a depth reset starts the book over within it.
  bool history_start = true;
  BookHistorySender history;
  for (;;) {
    // Fixed priority: the stop signal, then the channel, then the timer.
    if (stop_requested(stop, watching)) {
      log->info("IBKR background task shutting down");
      co_return;
    }
    if (rx.queued() > 0) {
      bool book_reset = false;
      {
        auto book = co_await st->book.lock();
        for (int i = 0; i < kApplyBatch && !stop.has_changed(); ++i) {
          auto update = rx.try_recv();
          if (!update) break;
          book_reset |= update->operation == varnel::book::DepthOperation::Reset;
          book->apply(std::move(*update));
          dirty = true;
        }
      }
      if (book_reset) {
        // TWS started the book over: statistics carried across would count a jump from the void
        // book to the fresh one that the market never made.
        auto metrics = co_await st->metrics.lock();
        *metrics = varnel::metrics::MetricsTracker();
        history_start = true;
      }
      continue;
    }
    if (rx.ended()) {
      // The session knows why (a lost connection, or TWS ended the request) and tells the page.
      log->info("IBKR depth stream ended");
      co_return;
    }
    if (timer.due()) {
      timer.consume();
      if (st->book_history.load()) {
        BookSnapshot snapshot;
        {
          auto book = co_await st->book.lock();
          snapshot = book_snapshot(*book);
        }
        // Looked at with no wait between it and the emit, so that a record decided before the
        // page asked afresh is the only one that can still go out as a change.
        if (st->book_history_whole.exchange(false)) history.forget();
        if (auto record = history.next(std::move(snapshot), history_start)) {
          app->emit(events::kBookHistory, to_json(*record));
          history_start = false;
        }
      } else {
        history.forget();
      }
      const bool refresh = st->refresh_requested.exchange(false);
      if (!refresh && !dirty) continue;
      std::size_t depth = 0;
      {
        auto d = co_await st->depth.lock();
        depth = *d;
      }
      DepthUpdatePayload payload;
      {
        auto book = co_await st->book.lock();
        payload = book_view(*book, depth);
      }
      {
        auto metrics = co_await st->metrics.lock();
        add_metrics(payload, *metrics);
      }
      app->emit(events::kDepthUpdate, to_json(payload));
      dirty = false;
      continue;
    }
    co_await wait_any(stop_ready(stop, watching), rx.ready(), timer.ready());
  }
}

asio::awaitable<void> ibkr_trades_background(
    SharedAppHandle app, varnel::runtime::Receiver<varnel::ibkr::TradeUpdate> rx,
    varnel::runtime::WatchReceiver<bool> stop) {
  bool watching = true;
  for (;;) {
    if (stop_requested(stop, watching)) co_return;
    if (auto trade = rx.try_recv()) {
      app->emit(events::kTradeUpdate, to_json(*trade));
      continue;
    }
    if (rx.ended()) co_return;
    co_await wait_any(stop_ready(stop, watching), rx.ready());
  }
}

}  // namespace varnel_gui
