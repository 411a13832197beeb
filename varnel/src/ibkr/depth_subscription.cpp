// subscribe_depth: SMART depth rows of one symbol into a bounded channel.
#include <optional>
#include <variant>
#include <vector>

#include "varnel/ibkr.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/log.hpp"
#include "varnel/runtime/task.hpp"

namespace varnel::ibkr {

namespace {

constexpr std::size_t kSendBatch = 256;

asio::awaitable<void> run_depth_subscription(SharedClient client, wire::Contract contract,
                                             std::string symbol, std::int32_t rows,
                                             runtime::Sender<book::DepthUpdate> tx) {
  auto log = varnel::log::get("varnel::ibkr");
  auto subscription = co_await client->market_depth(std::move(contract), rows, true);
  if (!subscription) {
    log->error("Failed to subscribe to market depth for {}: {}", symbol, subscription.error());
    co_return;
  }
  log->info("Market depth subscription active for {}", symbol);
  // Rows converted from the items in hand go to the channel together: one lock per batch
  // instead of one per row keeps a flood cheap. They are handed over before any wait.
  std::vector<book::DepthUpdate> updates;
  updates.reserve(kSendBatch);
  for (;;) {
    auto item = subscription->try_next();
    if (!item || updates.size() == kSendBatch) {
      if (!updates.empty() && !co_await tx.send_all(updates)) {
        log->debug("Depth receiver dropped for {}", symbol);
        break;
      }
      if (!item) item = co_await subscription->next();
    }
    if (!item) break;
    if (auto* l2 = std::get_if<wire::MarketDepthL2>(&*item)) {
      updates.push_back(depth_update(*l2));
    } else if (auto* row = std::get_if<wire::MarketDepth>(&*item)) {
      updates.push_back(depth_update(*row));
    } else if (auto* notice = std::get_if<Notice>(&*item)) {
      log->warn("Depth notice for {}: {}", symbol, notice->message);
    } else if (auto* error = std::get_if<RequestError>(&*item)) {
      log->warn("Depth error for {}: {}", symbol, error->message);
    }
  }
  log->warn("Market depth stream ended for {}", symbol);
  // Leaving releases the subscription (its cancel goes out), then the client and the sender.
}

}  // namespace

runtime::Receiver<book::DepthUpdate> subscribe_depth(SharedClient client, std::string symbol,
                                                     std::int32_t rows) {
  auto contract = wire::stock_contract(symbol);
  auto executor = client->executor();
  auto [tx, rx] = runtime::make_channel<book::DepthUpdate>(executor, kChannelCapacity);
  varnel::log::get("varnel::ibkr")
      ->info("Subscribing to market depth for {} ({} rows, smart_depth=true)", symbol, rows);
  runtime::spawn(executor, run_depth_subscription(std::move(client), std::move(contract),
                                                  std::move(symbol), rows, std::move(tx)));
  return std::move(rx);
}

}  // namespace varnel::ibkr
