// Subscription handles: take items in batches, cancel at TWS when released.
#include <utility>

#include "ibkr/client/connection.hpp"
#include "varnel/runtime/select.hpp"

namespace varnel::ibkr {

namespace {
// Sets `done` when `wait` has completed, not when it returned because it lost the race.
asio::awaitable<void> mark_done(asio::awaitable<void> wait, bool& done) {
  done = co_await runtime::completed(std::move(wait));
}
}  // namespace

template <class Item>
Subscription<Item>::Subscription(std::shared_ptr<Client> client,
                                 std::shared_ptr<detail::ItemQueue<Item>> queue,
                                 std::int32_t request_id, std::string cancel_frame)
    : client_(std::move(client)),
      queue_(std::move(queue)),
      request_id_(request_id),
      cancel_frame_(std::move(cancel_frame)) {}

template <class Item>
Subscription<Item>::Subscription(Subscription&& other) noexcept
    : client_(std::move(other.client_)),
      queue_(std::move(other.queue_)),
      taken_(std::move(other.taken_)),
      taken_next_(std::exchange(other.taken_next_, 0)),
      request_id_(other.request_id_),
      cancel_frame_(std::move(other.cancel_frame_)) {}

template <class Item>
Subscription<Item>& Subscription<Item>::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    release();
    client_ = std::move(other.client_);
    queue_ = std::move(other.queue_);
    taken_ = std::move(other.taken_);
    taken_next_ = std::exchange(other.taken_next_, 0);
    request_id_ = other.request_id_;
    cancel_frame_ = std::move(other.cancel_frame_);
  }
  return *this;
}

template <class Item>
Subscription<Item>::~Subscription() {
  release();
}

template <class Item>
void Subscription<Item>::release() {
  if (!queue_) return;
  const bool running = queue_->close();  // first, so a reader waiting for room moves on
  client_->connection_->remove_route(request_id_);
  if (running) (void)client_->connection_->send_frame(cancel_frame_);
  taken_.clear();
  taken_next_ = 0;
  queue_.reset();
  client_.reset();
}

template <class Item>
std::optional<Item> Subscription<Item>::try_next() {
  if (taken_next_ == taken_.size()) {
    taken_.clear();
    taken_next_ = 0;
    if (!queue_ || !queue_->take_all(taken_) || taken_.empty()) return std::nullopt;
  }
  return std::optional<Item>(std::move(taken_[taken_next_++]));
}

template <class Item>
asio::awaitable<std::optional<Item>> Subscription<Item>::next() {
  for (;;) {
    if (taken_next_ < taken_.size()) co_return std::optional<Item>(std::move(taken_[taken_next_++]));
    taken_.clear();
    taken_next_ = 0;
    if (!queue_) co_return std::nullopt;
    if (queue_->take_all(taken_)) {
      if (taken_.empty()) co_return std::nullopt;  // ended
      continue;
    }
    co_await queue_->wait_readable();
  }
}

template <class Item>
asio::awaitable<void> Subscription<Item>::ready() {
  for (;;) {
    if (taken_next_ < taken_.size() || !queue_) co_return;
    taken_.clear();
    taken_next_ = 0;
    if (queue_->take_all(taken_)) co_return;  // items in hand, or the end
    const bool woken = co_await queue_->readable_or_cancelled();
    if (!woken) co_return;  // lost a race (see wait_any)
  }
}

template <class Item>
asio::awaitable<std::optional<Item>> Subscription<Item>::next_unless(asio::awaitable<void> stop) {
  if (auto item = try_next()) co_return item;
  bool stopped = false;
  co_await runtime::wait_any(ready(), mark_done(std::move(stop), stopped));
  if (stopped) co_return std::nullopt;
  co_return co_await next();
}

template <class Item>
asio::awaitable<Status> Subscription<Item>::wait_accepted() {
  for (;;) {
    if (auto answer = queue_->answer()) co_return *answer;
    co_await queue_->wait_readable();
  }
}

template <class Item>
std::optional<Error> Subscription<Item>::refusal() const {
  return queue_ ? queue_->refusal() : std::nullopt;
}

template class Subscription<DepthItem>;
template class Subscription<TickItem>;

}  // namespace varnel::ibkr
