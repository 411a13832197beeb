/*
 * Runs a connection's order-flow loop: on each due tick it reads the page's current ask, has the
 * flow build a record for it and emits that record if there is one, then waits for the next tick
 * or the stop signal.
 */
#include "lib/order_flow_publishing.hpp"

#include <chrono>
#include <utility>

#include <asio/this_coro.hpp>

#include "lib/events.hpp"
#include "lib/payloads.hpp"
#include "lib/stop_signal.hpp"
#include "lib/viewer_clock.hpp"
#include "varnel/runtime/interval.hpp"
#include "varnel/runtime/select.hpp"

namespace varnel_gui {

using namespace std::chrono_literals;

asio::awaitable<void> order_flow_background(SharedAppHandle app, SharedAppState st,
                                            std::shared_ptr<SessionOrderFlow> flow,
                                            varnel::runtime::WatchReceiver<bool> stop) {
  varnel::runtime::IntervalTimer timer(co_await asio::this_coro::executor, 100ms);
  bool watching = true;
  for (;;) {
    if (stop_requested(stop, watching)) co_return;
    if (timer.due()) {
      timer.consume();
      // Read once per tick, so the record and the two flags sent with it belong to the same ask.
      const auto ask = st->order_flow_request.current();
      // Built and written outside the flow's lock: the tap goes on counting meanwhile.
      if (auto publication = flow->next(ask)) {
        app->emit(events::kOrderFlow, to_json(OrderFlowPayload{viewer_clock_ms(), std::move(*publication),
                                                               ask.profile, ask.footprint}));
      }
      // Goes round again without waiting, so a stop is looked at first.
      continue;
    }
    co_await varnel::runtime::wait_any(stop_ready(stop, watching), timer.ready());
  }
}

}  // namespace varnel_gui
