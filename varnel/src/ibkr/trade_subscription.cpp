// subscribe_trades: tick-by-tick trade prints of one symbol into a bounded channel.
#include <variant>

#include "varnel/ibkr.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/ibkr/odd_prices.hpp"
#include "varnel/log.hpp"
#include "varnel/runtime/select.hpp"

namespace varnel::ibkr {

namespace {

bool is_trade(const wire::TickByTick& tick) {
  return tick.tick_type == wire::tick_type::kLast || tick.tick_type == wire::tick_type::kAllLast;
}

asio::awaitable<void> run_trade_subscription(SharedClient client, wire::Contract contract,
                                             std::string symbol,
                                             runtime::Sender<TradeUpdate> tx) {
  auto log = varnel::log::get("varnel::ibkr");
  // TWS answers a tick-by-tick request with its first trade, which a quiet market can hold back
  // for minutes: a stopped session must not keep the request open that long.
  auto answer = co_await runtime::unless(client->tick_by_tick(std::move(contract), "AllLast", 0, false),
                                         tx.receiver_gone());
  if (!answer) {
    log->debug("Trade receiver dropped for {}", symbol);
    co_return;
  }
  if (!*answer) {
    log->error("Failed to subscribe to trades for {}: {}", symbol, answer->error());
    co_return;
  }
  auto& subscription = answer->value();
  log->info("Trade tick subscription active for {}", symbol);
  OddPriceFilter odd_prices(symbol);
  for (;;) {
    auto item = co_await subscription.next_unless(tx.receiver_gone());
    if (!tx.receiver_alive()) {
      log->debug("Trade receiver dropped for {}", symbol);
      break;
    }
    if (!item) break;
    if (auto* tick = std::get_if<wire::TickByTick>(&*item)) {
      if (!is_trade(*tick)) continue;  // quotes and midpoints are not asked for
      auto trade = trade_update(*tick);
      if (!odd_prices.admit(trade)) continue;
      if (!co_await tx.send(std::move(trade))) {
        log->debug("Trade receiver dropped for {}", symbol);
        break;
      }
    } else if (auto* error = std::get_if<RequestError>(&*item)) {
      log->warn("Trade tick error for {}: {}", symbol, error->message);
    } else if (auto* notice = std::get_if<Notice>(&*item)) {
      // Tick-by-tick has no notices of its own; whatever TWS says about the request is shown.
      log->warn("Trade tick error for {}: {}", symbol, notice->message);
    }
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
  auto task = runtime::spawn(executor, run_trade_subscription(std::move(client), std::move(contract),
                                                              std::move(symbol), std::move(tx)));
  return {std::move(rx), std::move(task)};
}

}  // namespace varnel::ibkr
