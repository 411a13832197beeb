#include "lib/trade_tap.hpp"

#include <optional>
#include <utility>

#include "lib/stop_signal.hpp"
#include "lib/viewer_clock.hpp"
#include "varnel/runtime/select.hpp"

namespace varnel_gui {

asio::awaitable<void> trade_tap(SharedAppState st, std::shared_ptr<SessionOrderFlow> flow,
                                varnel::runtime::Receiver<varnel::ibkr::TradeUpdate> from_feed,
                                varnel::runtime::Sender<varnel::ibkr::TradeUpdate> to_loop,
                                varnel::runtime::WatchReceiver<bool> stop, std::shared_ptr<LiveEdge> edge) {
  bool watching = true;
  for (;;) {
    if (stop_requested(stop, watching)) co_return;
    if (auto trade = from_feed.try_recv()) {
      // The viewer's clock, as the heatmap's records have it: the print's bar and the book's
      // lines meet on one time axis. The trade's own time has whole seconds only.
      const auto arrived_ms = viewer_clock_ms();
      std::optional<double> best_bid;
      std::optional<double> best_ask;
      {
        auto book = co_await st->book.lock();
        best_bid = book->best_bid();
        best_ask = book->best_ask();
      }
      flow->record(arrived_ms, trade->price, trade->size, best_bid, best_ask);
      edge->add(*trade, arrived_ms / 1000);
      if (!co_await to_loop.send(std::move(*trade))) co_return;  // the loop has ended
      continue;
    }
    if (from_feed.ended()) co_return;
    co_await varnel::runtime::wait_any(stop_ready(stop, watching), from_feed.ready());
  }
}

}  // namespace varnel_gui
