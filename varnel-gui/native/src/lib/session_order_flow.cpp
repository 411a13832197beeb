#include "lib/session_order_flow.hpp"

#include <utility>

#include "varnel/flow/prints.hpp"

namespace varnel_gui {

void SessionOrderFlow::record(std::int64_t time_ms, double price, std::int64_t size,
                              std::optional<double> best_bid, std::optional<double> best_ask) {
  std::lock_guard lk(m_);
  flow_.record(time_ms, price, size, best_bid, best_ask);
  if (varnel::flow::counts(price, size)) ++unpublished_;
}

void SessionOrderFlow::add_past(std::span<const varnel::flow::Print> prints) {
  std::lock_guard lk(m_);
  flow_.add_past(prints);
  unpublished_ += prints.size();
}

std::optional<varnel::flow::OrderFlowPublication> SessionOrderFlow::next(
    const OrderFlowRequest::Ask& ask) {
  std::lock_guard lk(m_);
  const bool prints = std::exchange(unpublished_, 0) > 0;
  if (!ask.asked()) {
    if (prints) flow_.publish();  // nobody reads it; the next record's delta starts here
    return std::nullopt;
  }
  const bool snapshot = ask.number != answered_;
  const bool due = prints || snapshot || after_prints_;
  after_prints_ = prints;
  if (!due) return std::nullopt;
  answered_ = ask.number;
  return flow_.publish(snapshot);
}

void SessionOrderFlow::send_whole_next() {
  std::lock_guard lk(m_);
  answered_ = 0;
}

}  // namespace varnel_gui
