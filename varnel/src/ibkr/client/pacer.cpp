#include "varnel/ibkr/pacer.hpp"

#include <algorithm>

namespace varnel::ibkr {

MessagePacer::MessagePacer(std::size_t per_window, clock::duration window)
    : per_window_(std::max<std::size_t>(1, per_window)), window_(window) {}

std::shared_ptr<MessagePacer> MessagePacer::process_wide() {
  static const auto pacer = std::make_shared<MessagePacer>();
  return pacer;
}

MessagePacer::Turn MessagePacer::take(std::size_t wanted) {
  const auto now = clock::now();
  std::lock_guard lk(m_);
  while (!sent_.empty() && sent_.front() + window_ <= now) sent_.pop_front();
  const std::size_t granted = std::min(wanted, per_window_ - sent_.size());
  sent_.insert(sent_.end(), granted, now);
  const auto next = sent_.size() < per_window_ ? now : sent_.front() + window_;
  return {granted, next};
}

}  // namespace varnel::ibkr
