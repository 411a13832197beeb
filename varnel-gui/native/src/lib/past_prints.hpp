#pragma once
// The session's past prints: the last ones TWS sends ahead of the live stream, earlier pages as
// far back as --backfill asks, and after a reconnect the prints of the gap. IB keeps no past
// book, so their aggressor sides are inferred by the tick rule over the past prints themselves.
// They are counted into the session's order flow and reach the page as "past-prints", apart from
// the live prints' "trade-update". The live book and tape never wait for them.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "lib/app_handle.hpp"
#include "lib/health.hpp"
#include "lib/live_edge.hpp"
#include "lib/session_order_flow.hpp"
#include "varnel/flow/prints.hpp"
#include "varnel/ibkr.hpp"
#include "varnel/runtime/channel.hpp"

namespace varnel_gui {

// One batch as the page is told it.
struct PastPrintsPayload {
  enum class Kind {
    Start,    // the last prints before the live ones
    Earlier,  // a page before those (--backfill)
    Gap,      // the prints of a reconnect's gap, or why there are none
    Resumed,  // TWS started the stream over (1101) and sent the prints it had lost
  };
  Kind kind = Kind::Start;
  std::vector<varnel::flow::Print> prints;  // oldest first, sides inferred
  std::vector<std::string> exchanges;       // one per print
  std::optional<std::int64_t> live_from_ms;  // Start: when the live prints began
  std::optional<DataGap> gap;               // Gap: the gap line it fills or explains
  std::optional<std::string> problem;       // why no (more) prints came
};
std::string to_json(const PastPrintsPayload& p);

// Sides by the tick rule over `prints` alone, in order, with times in ms.
std::vector<varnel::flow::Print> infer_sides(std::span<const varnel::ibkr::PastPrint> prints);

// How far a session's earlier pages have come; carried across its reconnects.
struct Backfill {
  std::int64_t reach_s = 0;  // the earliest second asked for
  std::int64_t start_s = 0;  // where the live prints began
  std::vector<varnel::ibkr::PastPrint> oldest;  // the oldest second's prints known: the next seam
  bool done = false;
};

// A reconnect's gap, to be filled.
struct GapToFill {
  DataGap shown;          // as the gap line says it
  std::int64_t from_s = 0;  // the second of the last live print before the loss, or of the loss
  std::int64_t to_s = 0;    // the second the new stream was asked for
  std::vector<varnel::ibkr::PastPrint> seen;  // the live prints of from_s
};

struct PastPrintsJob {
  std::string symbol;
  std::int64_t live_from_ms = 0;
  bool start_batch = false;            // the stream was asked for the last prints
  std::shared_ptr<Backfill> backfill;  // none: no earlier pages
  std::optional<GapToFill> gap;
  std::shared_ptr<const LiveEdge> edge;  // the live prints of this connection
};

// One connection's past prints, until its stream ends (or the task is aborted with it).
asio::awaitable<void> past_prints_background(SharedAppHandle app, varnel::ibkr::SharedClient client,
                                             std::shared_ptr<SessionOrderFlow> flow,
                                             varnel::runtime::Receiver<varnel::ibkr::PastPrints> past,
                                             PastPrintsJob job);

}  // namespace varnel_gui
