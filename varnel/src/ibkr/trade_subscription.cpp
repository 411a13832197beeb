// subscribe_trades: tick-by-tick trade prints of one symbol into a bounded channel, and the prints
// from before them, when asked for, into a channel of their own.
#include <algorithm>
#include <utility>
#include <variant>

#include "ibkr/feed_task.hpp"
#include "ibkr/past_batch.hpp"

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

std::int64_t wall_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The past prints' way out: never waits, so the live prints never wait for them.
class PastOutlet {
 public:
  PastOutlet(TradeTask& task, runtime::Sender<PastPrints> tx) : task_(task), tx_(std::move(tx)) {}

  void send(std::optional<PastPrints> batch) {
    if (!batch) return;
    if (const auto odd = past_.odd_prices(); odd > odd_told_) {
      task_.log().warn("Left out {} past prints of {} with a price no stock can have", odd - odd_told_, task_.symbol());
      odd_told_ = odd;
    }
    const auto count = batch->prints.size();
    if (tx_.try_send(std::move(*batch))) {
      task_.log().info("Past prints for {}: {} before the live ones", task_.symbol(), count);
    } else if (tx_.receiver_alive()) {
      task_.log().warn("Past prints for {} dropped: {} batches wait untaken", task_.symbol(), kPastBatches);
    }
  }

  detail::PastBatch& batch() { return past_; }

 private:
  TradeTask& task_;
  runtime::Sender<PastPrints> tx_;
  detail::PastBatch past_;
  std::uint64_t odd_told_ = 0;
};

asio::awaitable<void> run_trade_subscription(TradeTask task, wire::Contract contract, std::int32_t past_prints,
                                             runtime::Sender<PastPrints> past_tx) {
  using Clock = detail::PastBatch::Clock;
  PastOutlet past(task, std::move(past_tx));
  // TWS answers a tick-by-tick request with its first trade, which a quiet market can hold back
  // for minutes: the subscription is read from the start, so a refusal is seen when it comes.
  auto opened = task.client().open_tick_by_tick(std::move(contract), "AllLast", past_prints, false);
  const auto on_item = [&](TickItem& item) {
    if (auto* tick = std::get_if<wire::TickByTick>(&item)) {
      task.data_came();
      if (!is_trade(*tick)) return;  // quotes and midpoints are not asked for
      task.add(trade_update(*tick));
      if (auto print = past_print(*tick); print && !price_fault(print->price)) {
        past.batch().live(*print, Clock::now());
        past.send(past.batch().take(Clock::now()));
      }
    } else if (auto* ticks = std::get_if<wire::HistoricalTicksLast>(&item)) {
      // TWS's answer to the past prints asked for: no live record comes of it.
      task.data_came();
      task.report().data();
      // An earlier batch still waiting for its seam goes first.
      if (!past.batch().collecting()) past.send(past.batch().take(Clock::now(), true));
      past.batch().add(*ticks, task.records_queued(), Clock::now(), wall_seconds());
      past.send(past.batch().take(Clock::now()));
    } else if (auto* notice = std::get_if<Notice>(&item)) {
      // Tick-by-tick has no notices of its own; whatever TWS says about the request is shown.
      task.log().warn("Trade tick error for {}: {}", task.symbol(), notice->message);
    }
    task.wake_at(past.batch().due());
  };
  const auto on_wake = [&] {
    past.send(past.batch().take(Clock::now()));
    task.wake_at(past.batch().due());
  };
  co_await task.run(std::move(opened), on_item, on_wake);
  past.send(past.batch().take(Clock::now(), true));
}

}  // namespace

TradeFeed subscribe_trades(SharedClient client, std::string symbol, std::int32_t past_prints) {
  varnel::log::get("varnel::ibkr")->info("Subscribing to tick-by-tick trades for {}", symbol);
  auto contract = wire::stock_contract(symbol);
  auto executor = client->executor();
  auto opened = detail::open_feed<TickItem, TradeUpdate>(kTradeWords, std::move(client), std::move(symbol));
  auto [past_tx, past_rx] = runtime::make_channel<PastPrints>(executor, kPastBatches);
  TradeFeed feed;
  static_cast<Feed<TradeUpdate>&>(feed) = std::move(opened.feed);
  feed.past = std::move(past_rx);
  feed.task = runtime::spawn(executor, run_trade_subscription(std::move(opened.task), std::move(contract),
                                                              std::clamp(past_prints, 0, kMaxPastPrints),
                                                              std::move(past_tx)));
  return feed;
}

}  // namespace varnel::ibkr
