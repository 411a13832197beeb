#pragma once
// The shape both subscription tasks share: the request's outcome, records handed to the channel
// in batches, the receiver watched while waiting for TWS, the lines and the status at the end.
// A task keeps only its own words and what it makes of each item.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ibkr/feed_reporter.hpp"
#include "varnel/ibkr.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/ibkr/odd_prices.hpp"
#include "varnel/log.hpp"
#include "varnel/runtime/select.hpp"

namespace varnel::ibkr::detail {

// A task's lines; the first {} is the symbol, the second the error's text.
struct FeedWords {
  std::string_view failed;            // ERROR: the request failed or TWS refused it
  std::string_view active;            // INFO: the first data came
  std::string_view error;             // WARN: an error about the running request
  std::string_view receiver_dropped;  // DEBUG: nobody reads the channel any more
  std::string_view stream_ended;      // WARN: the end, however it came
  std::string_view tws_ended;         // the status's text when TWS ended the stream
};

template <class Item, class Record>
class FeedTask {
 public:
  FeedTask(const FeedWords& words, SharedClient client, std::string symbol,
           runtime::Sender<Record> tx, std::shared_ptr<FeedReporter> report)
      : words_(words),
        log_(varnel::log::get("varnel::ibkr")),
        client_(std::move(client)),
        symbol_(std::move(symbol)),
        tx_(std::move(tx)),
        report_(std::move(report)),
        odd_prices_(symbol_) {
    batch_.reserve(kSendBatch);
  }

  Client& client() { return *client_; }
  const std::string& symbol() const { return symbol_; }
  spdlog::logger& log() { return *log_; }
  FeedReporter& report() { return *report_; }

  // A data item came: the request is active (said once).
  void data_came() {
    if (!std::exchange(active_, true)) log_->info(fmt::runtime(words_.active), symbol_);
  }
  // A record of data, unless its price is one no stock can have. The data is told as it comes,
  // not when it is handed over: an error that ends the request right after it in the same batch
  // must stay the status's last word.
  void add(Record record) {
    if (!odd_prices_.admit(record)) return;
    if (!std::exchange(data_told_, true)) report_->data();
    batch_.push_back(std::move(record));
  }
  // A record that is no data (a marker), queued in its place as it is.
  void queue(Record record) { batch_.push_back(std::move(record)); }
  // Records handed to the channel or about to be, since the task began.
  std::uint64_t records_queued() const { return handed_over_ + batch_.size(); }
  // Wakes the task at `when` even if TWS sends nothing (run's on_wake); nothing: no wake-up.
  void wake_at(std::optional<std::chrono::steady_clock::time_point> when) { wake_at_ = when; }

  // Runs the opened request: every item goes to `on_item` (errors are handled here), and the
  // records it adds reach the channel in order, those in hand together before any wait.
  template <class OnItem>
  asio::awaitable<void> run(Result<Subscription<Item>> opened, OnItem on_item) {
    co_await run(std::move(opened), std::move(on_item), [] {});
  }

  // The same, calling `on_wake` at the time wake_at() asked for.
  template <class OnItem, class OnWake>
  asio::awaitable<void> run(Result<Subscription<Item>> opened, OnItem on_item, OnWake on_wake) {
    if (!opened) {
      log_->error(fmt::runtime(words_.failed), symbol_, opened.error());
      report_->refused(opened.failure());
      co_return;
    }
    auto& subscription = opened.value();
    bool receiver_gone = false;
    for (;;) {
      auto item = subscription.try_next();
      if (!item || batch_.size() >= kSendBatch) {
        if (!co_await hand_over()) {
          receiver_gone = true;
          break;
        }
        if (!item) {
          // Waiting for TWS also watches the receiver, so a stopped session gives the
          // subscription back at once, even in a quiet market.
          item = co_await subscription.next_unless(stop_waiting());
          if (!tx_.receiver_alive()) {
            receiver_gone = true;
            break;
          }
          if (!item && woken()) {
            on_wake();
            continue;
          }
        }
      }
      if (!item) break;
      if (auto* error = std::get_if<RequestError>(&*item)) {
        log_->warn(fmt::runtime(words_.error), symbol_, error->message);
        if (ends_request(error->code)) report_->ended(Error{error->message, ErrorKind::Tws, error->code});
      } else {
        on_item(*item);
      }
    }
    if (receiver_gone) {
      log_->debug(fmt::runtime(words_.receiver_dropped), symbol_);
    } else if (auto refusal = subscription.refusal()) {
      // Refused before any data: the request failed, its stream never began.
      log_->error(fmt::runtime(words_.failed), symbol_, refusal->message);
      report_->refused(std::move(*refusal));
      co_return;
    } else {
      report_->ended(Error{client_->connected() ? std::string(words_.tws_ended)
                                                : "connection to TWS lost: " + client_->lost_reason(),
                           ErrorKind::ConnectionLost});
    }
    odd_prices_.flush();
    log_->warn(fmt::runtime(words_.stream_ended), symbol_);
    // Leaving releases the subscription (its cancel goes out); the task's owner then lets go of
    // the client and the sender, which closes the channel.
  }

 private:
  // One lock per batch instead of one per record keeps a flood cheap.
  static constexpr std::size_t kSendBatch = 256;

  asio::awaitable<void> stop_waiting() {
    if (!wake_at_) {
      co_await tx_.receiver_gone();
      co_return;
    }
    co_await runtime::wait_any(tx_.receiver_gone(),
                               runtime::elapsed(*wake_at_ - std::chrono::steady_clock::now()));
  }

  // True once, when the wake-up asked for is due.
  bool woken() {
    if (!wake_at_ || std::chrono::steady_clock::now() < *wake_at_) return false;
    wake_at_.reset();
    return true;
  }

  asio::awaitable<bool> hand_over() {
    if (batch_.empty()) co_return true;
    data_told_ = false;
    handed_over_ += batch_.size();
    co_return co_await tx_.send_all(batch_);
  }

  FeedWords words_;
  std::shared_ptr<spdlog::logger> log_;
  SharedClient client_;
  std::string symbol_;
  runtime::Sender<Record> tx_;
  std::shared_ptr<FeedReporter> report_;
  OddPriceFilter odd_prices_;
  std::vector<Record> batch_;
  std::uint64_t handed_over_ = 0;
  std::optional<std::chrono::steady_clock::time_point> wake_at_;
  bool active_ = false;
  bool data_told_ = false;
};

// A new subscription's two ends: the task's side, and the feed handed to the caller.
template <class Item, class Record>
struct OpenedFeed {
  FeedTask<Item, Record> task;
  Feed<Record> feed;
};

template <class Item, class Record>
OpenedFeed<Item, Record> open_feed(const FeedWords& words, SharedClient client, std::string symbol) {
  auto executor = client->executor();
  auto [tx, rx] = runtime::make_channel<Record>(executor, kChannelCapacity);
  auto report = std::make_shared<FeedReporter>(executor);
  Feed<Record> feed;
  report->hand_out(feed);
  feed.receiver = std::move(rx);
  return {FeedTask<Item, Record>(words, std::move(client), std::move(symbol), std::move(tx),
                                 std::move(report)),
          std::move(feed)};
}

}  // namespace varnel::ibkr::detail
