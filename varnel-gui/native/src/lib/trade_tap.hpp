#pragma once
// Sits between the trade subscription's channel and the trade publishing loop's: every print is
// counted into the session's order flow the moment it is taken, against the book as it stands
// then, and passed on unchanged and in order. The subscription and the loop see a channel as
// before: the tap waits while the loop's channel is full (so the subscription's channel fills and
// the subscription waits), ends when the subscription's stream ends (the loop's channel closes
// after the records in it) and when the loop is gone (the subscription's send then fails). The
// live edge keeps the prints the seams with past prints are matched against.
#include <memory>

#include <asio/awaitable.hpp>

#include "lib/live_edge.hpp"
#include "lib/session_order_flow.hpp"
#include "lib/state.hpp"
#include "varnel/ibkr.hpp"
#include "varnel/runtime/channel.hpp"
#include "varnel/runtime/watch.hpp"

namespace varnel_gui {

asio::awaitable<void> trade_tap(SharedAppState state, std::shared_ptr<SessionOrderFlow> flow,
                                varnel::runtime::Receiver<varnel::ibkr::TradeUpdate> from_feed,
                                varnel::runtime::Sender<varnel::ibkr::TradeUpdate> to_loop,
                                varnel::runtime::WatchReceiver<bool> stop, std::shared_ptr<LiveEdge> edge);

}  // namespace varnel_gui
