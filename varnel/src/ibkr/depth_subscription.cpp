// subscribe_depth: SMART depth rows of one symbol into a bounded channel.
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "varnel/ibkr.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/ibkr/odd_prices.hpp"
#include "varnel/ibkr/wire/errors.hpp"
#include "varnel/log.hpp"
#include "ibkr/feed_reporter.hpp"
#include "varnel/runtime/select.hpp"

namespace varnel::ibkr {

namespace {

constexpr std::size_t kSendBatch = 256;

// Notices after which TWS sends the book anew from position 0: a reset (317), the request made
// again after a halt (316) or after connectivity came back with data lost (1101).
bool book_starts_over(int code) {
  return code == wire::code::kDepthReset || code == wire::code::kDepthHalted ||
         code == wire::code::kConnectivityRestoredDataLost;
}

book::DepthUpdate reset_record() {
  book::DepthUpdate reset;
  reset.operation = book::DepthOperation::Reset;
  return reset;
}

asio::awaitable<void> run_depth_subscription(SharedClient client, wire::Contract contract,
                                             std::string symbol, std::int32_t rows,
                                             runtime::Sender<book::DepthUpdate> tx,
                                             std::shared_ptr<detail::FeedReporter> report) {
  auto log = varnel::log::get("varnel::ibkr");
  // TWS never confirms a depth request: it answers with rows, or with an error that refuses it.
  // Notices that come first (2152 naming the exchanges) are told at once.
  auto opened = client->open_market_depth(std::move(contract), rows, true);
  if (!opened) {
    log->error("Failed to subscribe to market depth for {}: {}", symbol, opened.error());
    report->refused(opened.failure());
    co_return;
  }
  auto& subscription = opened.value();
  bool active = false;
  // Rows converted from the items in hand go to the channel together: one lock per batch
  // instead of one per row keeps a flood cheap. They are handed over before any wait.
  std::vector<book::DepthUpdate> updates;
  updates.reserve(kSendBatch);
  bool receiver_gone = false;
  OddPriceFilter odd_prices(symbol);
  // The rows are told as they come, not when they are handed over: an error that ends the
  // request right after them in the same batch must stay the status's last word.
  bool rows_told = false;
  const auto add = [&](book::DepthUpdate update) {
    if (!odd_prices.admit(update)) return;
    if (!std::exchange(rows_told, true)) report->data();
    updates.push_back(std::move(update));
  };
  for (;;) {
    auto item = subscription.try_next();
    if (!item || updates.size() == kSendBatch) {
      if (!updates.empty()) {
        rows_told = false;
        if (!co_await tx.send_all(updates)) {
          receiver_gone = true;
          break;
        }
      }
      if (!item) {
        // Waiting for TWS also watches the receiver, so a stopped session gives the
        // subscription back at once, even in a quiet market.
        item = co_await subscription.next_unless(tx.receiver_gone());
        if (!tx.receiver_alive()) {
          receiver_gone = true;
          break;
        }
      }
    }
    if (!item) break;
    if (auto* l2 = std::get_if<wire::MarketDepthL2>(&*item)) {
      if (!std::exchange(active, true)) log->info("Market depth subscription active for {}", symbol);
      add(depth_update(*l2));
    } else if (auto* row = std::get_if<wire::MarketDepth>(&*item)) {
      if (!std::exchange(active, true)) log->info("Market depth subscription active for {}", symbol);
      add(depth_update(*row));
    } else if (auto* notice = std::get_if<Notice>(&*item)) {
      log->warn("Depth notice for {}: {}", symbol, notice->message);
      if (book_starts_over(notice->code)) updates.push_back(reset_record());
      if (notice->code == wire::code::kSmartDepthExchanges) {
        if (auto named = parse_depth_exchanges(notice->message)) report->exchanges(std::move(*named));
      }
    } else if (auto* error = std::get_if<RequestError>(&*item)) {
      log->warn("Depth error for {}: {}", symbol, error->message);
      if (detail::ends_request(error->code)) {
        report->ended(Error{error->message, ErrorKind::Tws, error->code});
      }
    }
  }
  if (receiver_gone) {
    log->debug("Depth receiver dropped for {}", symbol);
  } else if (auto refusal = subscription.refusal()) {
    // Refused before any row: the request failed, its stream never began.
    log->error("Failed to subscribe to market depth for {}: {}", symbol, refusal->message);
    report->refused(std::move(*refusal));
    co_return;
  } else {
    report->ended(Error{client->connected() ? "TWS ended the depth stream"
                                            : "connection to TWS lost: " + client->lost_reason(),
                        ErrorKind::ConnectionLost});
  }
  odd_prices.flush();
  log->warn("Market depth stream ended for {}", symbol);
  // Leaving releases the subscription (its cancel goes out), then the client and the sender.
}

}  // namespace

Feed<book::DepthUpdate> subscribe_depth(SharedClient client, std::string symbol,
                                        std::int32_t rows) {
  auto contract = wire::stock_contract(symbol);
  auto executor = client->executor();
  auto [tx, rx] = runtime::make_channel<book::DepthUpdate>(executor, kChannelCapacity);
  varnel::log::get("varnel::ibkr")
      ->info("Subscribing to market depth for {} ({} rows, smart_depth=true)", symbol, rows);
  auto report = std::make_shared<detail::FeedReporter>(executor);
  Feed<book::DepthUpdate> feed;
  report->hand_out(feed);
  feed.receiver = std::move(rx);
  feed.task = runtime::spawn(executor, run_depth_subscription(std::move(client), std::move(contract),
                                                              std::move(symbol), rows, std::move(tx),
                                                              report));
  return feed;
}

}  // namespace varnel::ibkr
