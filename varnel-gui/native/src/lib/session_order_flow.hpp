#pragma once
// The order flow of one symbol's session, shared by the tap that counts each print as it arrives
// (lib/trade_tap.hpp) and the loop that publishes it (lib/order_flow_publishing.hpp). It lives
// with the session, across reconnects. Its mutex guards a print's counting or one publication and
// is never held across a wait.
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "lib/order_flow_request.hpp"
#include "varnel/flow/order_flow.hpp"

namespace varnel_gui {

class SessionOrderFlow {
 public:
  // A print as it arrives, with the book's best prices at that moment (classify_aggressor).
  void record(std::int64_t time_ms, double price, std::int64_t size, std::optional<double> best_bid,
              std::optional<double> best_ask);

  // Prints from before the live ones, oldest first, their sides inferred already
  // (varnel::flow::OrderFlow::add_past); the next record carries what they changed.
  void add_past(std::span<const varnel::flow::Print> prints);

  // The record of this tick for the page's `ask`, or nothing. While the page has not asked, never
  // a record; otherwise one when the tick had prints, when the page asked afresh or the session
  // is new to it (a snapshot), and once more after a tick with prints, so the page's delta returns
  // to 0. Every tick with prints is published, asked or not, so that a record's delta always
  // covers one tick.
  std::optional<varnel::flow::OrderFlowPublication> next(const OrderFlowRequest::Ask& ask);

  // The page may hold nothing of this flow (a new session of the same symbol takes it over): the
  // next record is a snapshot.
  void send_whole_next();

 private:
  std::mutex m_;
  varnel::flow::OrderFlow flow_;
  std::uint64_t unpublished_ = 0;  // prints counted since the last publication, past ones too
  std::uint64_t answered_ = 0;     // the ask whose snapshot the page holds; 0: none
  bool after_prints_ = false;      // the last record had prints: a record with delta 0 is due
};

}  // namespace varnel_gui
