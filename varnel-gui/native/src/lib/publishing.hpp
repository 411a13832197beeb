#pragma once
// The two publishing loops that turn a session's channels into page events.
#include <asio/awaitable.hpp>

#include "lib/app_handle.hpp"
#include "lib/state.hpp"
#include "varnel/book.hpp"
#include "varnel/ibkr.hpp"
#include "varnel/runtime/channel.hpp"
#include "varnel/runtime/watch.hpp"

namespace varnel_gui {

// Applies every depth record to the shared book at once and publishes "depth-update" at most
// every 100 ms when something changed; while the page shows the heatmap, also "book-history"
// every 100 ms (lib/book_history.hpp). Ends with the stream; the session reports why it ended.
asio::awaitable<void> ibkr_background(SharedAppHandle app, SharedAppState state,
                                      varnel::runtime::Receiver<varnel::book::DepthUpdate> depth_rx,
                                      varnel::runtime::WatchReceiver<bool> stop);

// Emits every trade as "trade-update" as it comes.
asio::awaitable<void> ibkr_trades_background(SharedAppHandle app,
                                             varnel::runtime::Receiver<varnel::ibkr::TradeUpdate> trade_rx,
                                             varnel::runtime::WatchReceiver<bool> stop);

// A publication's two steps, each under its own lock: the book's view cut to the display depth
// (levels, best prices, spread, update count), then the metrics fed from it.
DepthUpdatePayload book_view(const varnel::book::L2Book& book, std::size_t depth);
void add_metrics(DepthUpdatePayload& payload, varnel::metrics::MetricsTracker& metrics);

}  // namespace varnel_gui
