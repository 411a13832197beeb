// subscribe_depth: SMART depth rows of one symbol into a bounded channel.
#include <utility>
#include <variant>

#include "ibkr/feed_task.hpp"
#include "varnel/ibkr/wire/errors.hpp"

namespace varnel::ibkr {

namespace {

using DepthTask = detail::FeedTask<DepthItem, book::DepthUpdate>;

constexpr detail::FeedWords kDepthWords{
    .failed = "Failed to subscribe to market depth for {}: {}",
    .active = "Market depth subscription active for {}",
    .error = "Depth error for {}: {}",
    .receiver_dropped = "Depth receiver dropped for {}",
    .stream_ended = "Market depth stream ended for {}",
    .tws_ended = "TWS ended the depth stream",
};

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

asio::awaitable<void> run_depth_subscription(DepthTask task, wire::Contract contract,
                                             std::int32_t rows) {
  // TWS never confirms a depth request: it answers with rows, or with an error that refuses it.
  // Notices that come first (2152 naming the exchanges) are told at once.
  auto opened = task.client().open_market_depth(std::move(contract), rows, true);
  co_await task.run(std::move(opened), [&task](DepthItem& item) {
    if (auto* l2 = std::get_if<wire::MarketDepthL2>(&item)) {
      task.data_came();
      task.add(depth_update(*l2));
    } else if (auto* row = std::get_if<wire::MarketDepth>(&item)) {
      task.data_came();
      task.add(depth_update(*row));
    } else if (auto* notice = std::get_if<Notice>(&item)) {
      task.log().warn("Depth notice for {}: {}", task.symbol(), notice->message);
      if (book_starts_over(notice->code)) task.queue(reset_record());
      if (notice->code == wire::code::kSmartDepthExchanges) {
        if (auto named = parse_depth_exchanges(notice->message)) task.report().exchanges(std::move(*named));
      }
    }
  });
}

}  // namespace

Feed<book::DepthUpdate> subscribe_depth(SharedClient client, std::string symbol,
                                        std::int32_t rows) {
  varnel::log::get("varnel::ibkr")
      ->info("Subscribing to market depth for {} ({} rows, smart_depth=true)", symbol, rows);
  auto contract = wire::stock_contract(symbol);
  auto executor = client->executor();
  auto opened = detail::open_feed<DepthItem, book::DepthUpdate>(kDepthWords, std::move(client),
                                                                std::move(symbol));
  opened.feed.task = runtime::spawn(
      executor, run_depth_subscription(std::move(opened.task), std::move(contract), rows));
  return std::move(opened.feed);
}

}  // namespace varnel::ibkr
