#pragma once
// The subscription task's side of a Feed: its status and the time of its latest item.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "varnel/ibkr.hpp"
#include "varnel/ibkr/wire/errors.hpp"

namespace varnel::ibkr::detail {

// Errors after which TWS sends nothing more for the request.
inline bool ends_request(int code) {
  switch (code) {
    case wire::code::kNoSecurityDefinition:
    case wire::code::kMaxDepthRequests:
    case wire::code::kNotSubscribed:
    case 10089:  // market data requires an additional API subscription
    case wire::code::kDepthNotSupported:
    case wire::code::kTickByTickFailed:
    case wire::code::kMaxTickByTickRequests:
    case wire::code::kCompetingSession:
      return true;
    default:
      return false;
  }
}

class FeedReporter {
 public:
  explicit FeedReporter(const asio::any_io_executor& ex)
      : status_(ex, FeedStatus{}), last_item_(std::make_shared<std::atomic<std::int64_t>>(0)) {}

  template <class T>
  void hand_out(Feed<T>& feed) const {
    feed.status = status_.subscribe();
    feed.last_item = last_item_;
  }

  // Data came (a row or a trade): streaming again, whatever was said before.
  void data() {
    last_item_->store(std::chrono::steady_clock::now().time_since_epoch().count(),
                      std::memory_order_relaxed);
    if (status_.get().phase != FeedStatus::Phase::Streaming) {
      change([](FeedStatus& s) {
        s.phase = FeedStatus::Phase::Streaming;
        s.problem = {};
      });
    }
  }
  void refused(Error why) {
    change([&](FeedStatus& s) {
      s.phase = FeedStatus::Phase::Refused;
      s.problem = std::move(why);
    });
  }
  void ended(Error why) {
    change([&](FeedStatus& s) {
      s.phase = FeedStatus::Phase::Ended;
      s.problem = std::move(why);
    });
  }
  void exchanges(DepthExchanges named) {
    change([&](FeedStatus& s) { s.exchanges = std::move(named); });
  }

 private:
  template <class F>
  void change(F&& f) {
    auto status = status_.get();
    f(status);
    status_.send(std::move(status));
  }

  runtime::WatchSender<FeedStatus> status_;
  std::shared_ptr<std::atomic<std::int64_t>> last_item_;
};

}  // namespace varnel::ibkr::detail
