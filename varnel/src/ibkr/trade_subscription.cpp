// subscribe_trades: tick-by-tick trade prints of one symbol into a bounded channel.
#include <utility>
#include <variant>

#include "ibkr/feed_task.hpp"

namespace varnel::ibkr {

namespace {

using TradeTask = detail::FeedTask<TickItem, TradeUpdate>;

constexpr detail::FeedWords kTradeWords{
    .failed = "Failed to subscribe to trades for {}: {}",
    .active = "Trade tick subscription active for {}",
    .error = "Trade tick error for {}: {}",
    .receiver_dropped = "Trade receiver dropped for {}",
    .stream_ended = "Trade tick stream ended for {}",
    .tws_ended = "TWS ended the trade stream",
};

bool is_trade(const wire::TickByTick& tick) {
  return tick.tick_type == wire::tick_type::kLast || tick.tick_type == wire::tick_type::kAllLast;
}

asio::awaitable<void> run_trade_subscription(TradeTask task, wire::Contract contract) {
  // TWS answers a tick-by-tick request with its first trade, which a quiet market can hold back
  // for minutes: the subscription is read from the start, so a refusal is seen when it comes.
  auto opened = task.client().open_tick_by_tick(std::move(contract), "AllLast", 0, false);
  co_await task.run(std::move(opened), [&task](TickItem& item) {
    if (auto* tick = std::get_if<wire::TickByTick>(&item)) {
      task.data_came();
      if (is_trade(*tick)) task.add(trade_update(*tick));  // quotes and midpoints are not asked for
    } else if (auto* notice = std::get_if<Notice>(&item)) {
      // Tick-by-tick has no notices of its own; whatever TWS says about the request is shown.
      task.log().warn("Trade tick error for {}: {}", task.symbol(), notice->message);
    }
  });
}

}  // namespace

Feed<TradeUpdate> subscribe_trades(SharedClient client, std::string symbol) {
  varnel::log::get("varnel::ibkr")->info("Subscribing to tick-by-tick trades for {}", symbol);
  auto contract = wire::stock_contract(symbol);
  auto executor = client->executor();
  auto opened = detail::open_feed<TickItem, TradeUpdate>(kTradeWords, std::move(client),
                                                         std::move(symbol));
  opened.feed.task = runtime::spawn(executor,
                                    run_trade_subscription(std::move(opened.task), std::move(contract)));
  return std::move(opened.feed);
}

}  // namespace varnel::ibkr
