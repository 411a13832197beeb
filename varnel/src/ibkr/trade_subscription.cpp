// subscribe_trades: tick-by-tick trade prints of one symbol into a bounded channel.
#include <utility>
#include <variant>

#include "varnel/ibkr.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/ibkr/odd_prices.hpp"
#include "varnel/log.hpp"
#include "ibkr/feed_reporter.hpp"
#include "varnel/runtime/select.hpp"

namespace varnel::ibkr {

namespace {

bool is_trade(const wire::TickByTick& tick) {
  return tick.tick_type == wire::tick_type::kLast || tick.tick_type == wire::tick_type::kAllLast;
}

asio::awaitable<void> run_trade_subscription(SharedClient client, wire::Contract contract,
                                             std::string symbol,
                                             runtime::Sender<TradeUpdate> tx,
                                             std::shared_ptr<detail::FeedReporter> report) {
  auto log = varnel::log::get("varnel::ibkr");
  // TWS answers a tick-by-tick request with its first trade, which a quiet market can hold back
  // for minutes: the subscription is read from the start, so a refusal is seen when it comes.
  auto opened = client->open_tick_by_tick(std::move(contract), "AllLast", 0, false);
  if (!opened) {
    log->error("Failed to subscribe to trades for {}: {}", symbol, opened.error());
    report->refused(opened.failure());
    co_return;
  }
  auto& subscription = opened.value();
  bool active = false;
  bool receiver_gone = false;
  OddPriceFilter odd_prices(symbol);
  for (;;) {
    auto item = co_await subscription.next_unless(tx.receiver_gone());
    if (!tx.receiver_alive()) {
      receiver_gone = true;
      break;
    }
    if (!item) break;
    if (auto* tick = std::get_if<wire::TickByTick>(&*item)) {
      if (!std::exchange(active, true)) log->info("Trade tick subscription active for {}", symbol);
      if (!is_trade(*tick)) continue;  // quotes and midpoints are not asked for
      auto trade = trade_update(*tick);
      if (!odd_prices.admit(trade)) continue;
      report->data();
      if (!co_await tx.send(std::move(trade))) {
        receiver_gone = true;
        break;
      }
    } else if (auto* error = std::get_if<RequestError>(&*item)) {
      log->warn("Trade tick error for {}: {}", symbol, error->message);
      if (detail::ends_request(error->code)) {
        report->ended(Error{error->message, ErrorKind::Tws, error->code});
      }
    } else if (auto* notice = std::get_if<Notice>(&*item)) {
      // Tick-by-tick has no notices of its own; whatever TWS says about the request is shown.
      log->warn("Trade tick error for {}: {}", symbol, notice->message);
    }
  }
  if (receiver_gone) {
    log->debug("Trade receiver dropped for {}", symbol);
  } else if (auto refusal = subscription.refusal()) {
    log->error("Failed to subscribe to trades for {}: {}", symbol, refusal->message);
    report->refused(std::move(*refusal));
    co_return;
  } else {
    report->ended(Error{client->connected() ? "TWS ended the trade stream"
                                            : "connection to TWS lost: " + client->lost_reason(),
                        ErrorKind::ConnectionLost});
  }
  odd_prices.flush();
  log->warn("Trade tick stream ended for {}", symbol);
}

}  // namespace

Feed<TradeUpdate> subscribe_trades(SharedClient client, std::string symbol) {
  auto contract = wire::stock_contract(symbol);
  auto executor = client->executor();
  auto [tx, rx] = runtime::make_channel<TradeUpdate>(executor, kChannelCapacity);
  varnel::log::get("varnel::ibkr")->info("Subscribing to tick-by-tick trades for {}", symbol);
  auto report = std::make_shared<detail::FeedReporter>(executor);
  Feed<TradeUpdate> feed;
  report->hand_out(feed);
  feed.receiver = std::move(rx);
  feed.task = runtime::spawn(executor, run_trade_subscription(std::move(client), std::move(contract),
                                                              std::move(symbol), std::move(tx), report));
  return feed;
}

}  // namespace varnel::ibkr
