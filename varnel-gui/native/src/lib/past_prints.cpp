/*
 * Turns past prints from TWS into payloads with inferred sides, counts them into the order flow
 * and emits them to the page. Two coroutines run side by side over one job: one forwards the
 * batches of the stream's channel, the other fills the gap and then pages backwards. They meet at
 * the start batch, whose oldest second is the first seam for the earlier pages. Neighbouring pages
 * overlap in a second, so the overlap is cut before anything is sent.
 */
#include "lib/past_prints.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/events.hpp"
#include "varnel/flow/aggressor.hpp"
#include "varnel/log.hpp"
#include "varnel/runtime/notify.hpp"
#include "varnel/runtime/select.hpp"

namespace varnel_gui {

namespace {

using Json = nlohmann::ordered_json;
using varnel::ibkr::PastPrint;
using varnel::ibkr::PastPrintsQuery;
using Kind = PastPrintsPayload::Kind;

// How long the stream's own past prints may take before earlier pages are asked for without
// them: TWS sends them first, at once, unless the symbol has no history to give.
constexpr std::chrono::seconds kStartBatchWait{5};

constexpr const char* kNothingReturned = "no prints returned";
// How long after its second a live print may still be on its way to the tap.
constexpr std::chrono::seconds kLiveDelivery{1};

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::Start: return "start";
    case Kind::Earlier: return "earlier";
    case Kind::Gap: return "gap";
    case Kind::Resumed: return "resumed";
  }
  // Reached only by a value outside the enum.
  return "start";
}

// The prints from the first of `second` on (a prefix before them goes).
void drop_before(std::vector<PastPrint>& prints, std::int64_t second) {
  // Relies on oldest-first order. With times 100, 101, 103 and `second` 101 the first print goes;
  // with none late enough the vector ends up empty.
  prints.erase(prints.begin(), std::find_if(prints.begin(), prints.end(),
                                            [&](const PastPrint& p) { return p.time >= second; }));
}

// Times are whole seconds, so a page may begin inside one; all its prints of that second are
// needed to match the next page. Times 50, 50, 51 give the two at 50.
std::vector<PastPrint> first_second_of(const std::vector<PastPrint>& prints) {
  if (prints.empty()) return {};
  auto end = std::find_if(prints.begin(), prints.end(),
                          [&](const PastPrint& p) { return p.time != prints.front().time; });
  return {prints.begin(), end};
}

// Lives in the frame of past_prints_background; both coroutines of run() use its members, so it
// has to stay in place until run() is over.
class PastPrintsTask {
 public:
  PastPrintsTask(SharedAppHandle app, varnel::ibkr::SharedClient client, std::shared_ptr<SessionOrderFlow> flow,
                 varnel::runtime::Receiver<varnel::ibkr::PastPrints> past, PastPrintsJob job)
      : app_(std::move(app)),
        client_(std::move(client)),
        flow_(std::move(flow)),
        past_(std::move(past)),
        job_(std::move(job)),
        log_(varnel::log::get("varnel_gui")) {}

  // The fetching half never returns, so the end of the stream's channel is what finishes this,
  // even with a page still being fetched.
  asio::awaitable<void> run() {
    // The stream's batches as they come; beside them, the gap and the earlier pages.
    co_await varnel::runtime::wait_any(forward_batches(), fetch_then_wait());
  }

 private:
  asio::awaitable<void> forward_batches() {
    for (;;) {
      auto batch = co_await past_.recv();
      if (!batch) co_return;
      // At most one batch becomes the start. It is sent even when empty, whereas an empty batch
      // later on is passed over.
      if (job_.start_batch && !start_seen_ && batch->live_before == 0) {
        start_seen_ = true;
        // Set ahead of the notify, because fill_earlier takes its anchor from it. A seam already
        // there lies at earlier pages and is kept.
        if (job_.backfill && job_.backfill->oldest.empty()) job_.backfill->oldest = first_second_of(batch->prints);
        send(Kind::Start, batch->prints);
        start_came_.notify();
      } else if (!batch->prints.empty()) {
        send(Kind::Resumed, batch->prints);
      }
    }
  }

  asio::awaitable<void> fetch_then_wait() {
    if (job_.gap) co_await fill_gap(*job_.gap);
    if (job_.backfill && !job_.backfill->done) {
      if (job_.start_batch && !start_seen_) {
        // If the time runs out first, fill_earlier begins at start_s, unless it already has a
        // seam.
        co_await varnel::runtime::wait_any(start_came_.wait(), varnel::runtime::sleep_for(kStartBatchWait));
      }
      co_await fill_earlier(*job_.backfill);
    }
    // Returning here would end the wait in run() and with it the forwarding of later batches.
    co_await varnel::runtime::wait_forever();
  }

  // Pages from the gap's start until the new stream's start, the seams matched on both sides.
  asio::awaitable<void> fill_gap(const GapToFill& gap) {
    std::vector<PastPrint> prints;
    std::int64_t from = gap.from_s;
    for (;;) {
      auto page = co_await varnel::ibkr::fetch_past_prints(client_, job_.symbol, PastPrintsQuery::from(from));
      if (!page) {
        log_->warn("The gap {} to {} of {} stays without prints: {}", gap.shown.from, gap.shown.to, job_.symbol,
                   page.error());
        // A failed page also drops those collected before it: the gap is told once, either with
        // its prints or with the reason.
        send_gap(gap, {}, page.error());
        co_return;
      }
      // Another page is fetched only if this one is full, ends before the gap does and got past
      // `from`. Without the last test, a full page lying within one second would be requested over
      // and over.
      const bool more = page->size() >= static_cast<std::size_t>(varnel::ibkr::kMaxPastPrints) &&
                        page->back().time < gap.to_s && page->back().time > from;
      const std::int64_t last = page->empty() ? from : page->back().time;
      // The next page starts at the second the previous one ended in, say 140, so both hold prints
      // of 140. The collected tail gives way and the new page goes in whole.
      prints.resize(varnel::ibkr::past_prints_to_keep(prints, page.value()));
      prints.insert(prints.end(), page->begin(), page->end());
      if (!more) break;
      from = last;
    }
    // Those seen live before the loss, and from the new stream on those the live prints hold.
    prints.erase(prints.begin(), prints.begin() + static_cast<std::ptrdiff_t>(
                                                      varnel::ibkr::past_prints_already_seen(gap.seen, prints)));
    // The second to_s itself stays: with to_s 200 the cut starts at the first print of 201 or
    // later.
    prints.erase(std::find_if(prints.begin(), prints.end(), [&](const PastPrint& p) { return p.time > gap.to_s; }),
                 prints.end());
    if (job_.edge) {
      co_await live_edge_known(gap.to_s);
      prints.resize(varnel::ibkr::past_prints_to_keep(prints, job_.edge->first_second()));
    }
    if (prints.empty()) {
      log_->warn("The gap {} to {} of {} stays without prints: {}", gap.shown.from, gap.shown.to, job_.symbol,
                 kNothingReturned);
      send_gap(gap, {}, kNothingReturned);
      co_return;
    }
    log_->info("The gap {} to {} of {} filled with {} past prints", gap.shown.from, gap.shown.to, job_.symbol,
               prints.size());
    send_gap(gap, prints, std::nullopt);
  }

  // The gap's last second may hold live prints still on their way, and a seam matched before them
  // would tell them twice: waits until that second and their delivery are over.
  asio::awaitable<void> live_edge_known(std::int64_t to_s) {
    // For to_s 1000 the wait lasts until 1002: one second for 1000 to pass and one for delivery.
    // If that moment is already over, there is no wait.
    const auto over = std::chrono::system_clock::time_point(std::chrono::seconds(to_s + 1)) + kLiveDelivery;
    const auto left = over - std::chrono::system_clock::now();
    if (left > std::chrono::system_clock::duration::zero()) {
      co_await varnel::runtime::sleep_for(std::chrono::duration_cast<std::chrono::steady_clock::duration>(left));
    }
  }

  // Pages up to the oldest print known, newest first, until the minutes asked for are covered.
  asio::awaitable<void> fill_earlier(Backfill& b) {
    while (!b.done) {
      // Each page moves the anchor back. With reach_s 1000 and a seam at 1300, a page beginning at
      // 1150 makes 1150 the next anchor, until one is at or below 1000.
      const std::int64_t anchor = b.oldest.empty() ? b.start_s : b.oldest.front().time;
      if (anchor <= b.reach_s) break;
      auto page = co_await varnel::ibkr::fetch_past_prints(client_, job_.symbol, PastPrintsQuery::up_to(anchor));
      if (!page) {
        // Told once; the session goes on without them.
        b.done = true;
        PastPrintsPayload payload;
        payload.kind = Kind::Earlier;
        payload.problem = page.error();
        app_->emit(events::kPastPrints, to_json(payload));
        co_return;
      }
      // Judged on the page as it came; once the overlap is cut, a full page would look short and
      // end the paging too early.
      const bool whole = page->size() < static_cast<std::size_t>(varnel::ibkr::kMaxPastPrints);
      page->resize(varnel::ibkr::past_prints_to_keep(page.value(), b.oldest));
      // The page held nothing beyond the known seam, so the anchor cannot move and asking again
      // would not help.
      if (page->empty()) break;
      // Taken before the trim below. A page from 980 with reach_s 1000 leaves the anchor at 980
      // and the loop ends; after the trim it could be 1003 and cost one more request.
      b.oldest = first_second_of(page.value());
      drop_before(page.value(), b.reach_s);
      send(Kind::Earlier, page.value());
      if (whole) break;  // TWS has nothing older
    }
    // Stays in the shared Backfill, so a later job holding it skips the paging. If the task is
    // aborted midway, `done` is still false and `oldest` marks where to go on.
    b.done = true;
    log_->info("Earlier prints of {} fetched", job_.symbol);
  }

  void send(Kind kind, const std::vector<PastPrint>& prints) {
    PastPrintsPayload payload = counted(prints);
    payload.kind = kind;
    if (kind == Kind::Start) payload.live_from_ms = job_.live_from_ms;
    app_->emit(events::kPastPrints, to_json(payload));
  }

  void send_gap(const GapToFill& gap, const std::vector<PastPrint>& prints, std::optional<std::string> problem) {
    PastPrintsPayload payload = counted(prints);
    payload.kind = Kind::Gap;
    payload.gap = gap.shown;
    payload.problem = std::move(problem);
    app_->emit(events::kPastPrints, to_json(payload));
  }

  // Batches on their way to the page pass through here once, which keeps the order flow's count in
  // step with what the page is told. Overlaps must therefore be cut by the caller.
  PastPrintsPayload counted(const std::vector<PastPrint>& prints) {
    PastPrintsPayload payload;
    payload.prints = infer_sides(prints);
    payload.exchanges.reserve(prints.size());
    for (const auto& p : prints) payload.exchanges.push_back(p.exchange);
    if (!payload.prints.empty()) flow_->add_past(payload.prints);
    return payload;
  }

  const SharedAppHandle app_;
  const varnel::ibkr::SharedClient client_;
  const std::shared_ptr<SessionOrderFlow> flow_;
  varnel::runtime::Receiver<varnel::ibkr::PastPrints> past_;
  PastPrintsJob job_;
  std::shared_ptr<spdlog::logger> log_;
  // Lets fetch_then_wait skip its wait when the start batch came while the gap was being filled.
  bool start_seen_ = false;
  varnel::runtime::Notify start_came_;
};

}  // namespace

std::string to_json(const PastPrintsPayload& p) {
  Json prints = Json::array();
  for (std::size_t i = 0; i < p.prints.size(); ++i) {
    const auto& print = p.prints[i];
    prints.push_back({{"time", varnel::ibkr::utc_time_of_day(print.time_ms / 1000)},
                      {"time_ms", print.time_ms},
                      {"price", print.price},
                      {"size", print.size},
                      {"exchange", i < p.exchanges.size() ? p.exchanges[i] : std::string()},
                      {"side", varnel::flow::name(print.side)}});
  }
  // Fields without a value are written as null, so the page finds the same keys in every record.
  Json j{{"kind", kind_name(p.kind)},
         {"prints", std::move(prints)},
         {"live_from", p.live_from_ms ? Json(*p.live_from_ms) : Json(nullptr)},
         {"gap", p.gap ? Json{{"from", p.gap->from}, {"to", p.gap->to}} : Json(nullptr)},
         {"problem", p.problem ? Json(*p.problem) : Json(nullptr)},
         // Every side here comes from the tick rule: none met a book Corvane held.
         {"inferred", true}};
  // Invalid UTF-8, for instance in a problem text, is replaced; the library's default handler
  // would throw.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::vector<varnel::flow::Print> infer_sides(std::span<const PastPrint> prints) {
  std::vector<varnel::flow::Print> out;
  out.reserve(prints.size());
  // New for each call, so no price carries over from another batch.
  varnel::flow::TickRule ticks;
  for (const auto& p : prints) {
    const auto size = varnel::ibkr::size_to_shares(p.size);
    const auto key = varnel::flow::level_key(p.price);
    // The side is asked before the price is recorded, or the print would be compared with itself.
    // One that does not count stays Unknown and leaves the rule untouched, but still goes out,
    // which keeps the exchanges matched by index.
    const auto side = varnel::flow::counts(p.price, size) ? ticks.side_of(key) : varnel::flow::Aggressor::Unknown;
    if (varnel::flow::counts(p.price, size)) ticks.record(key);
    out.push_back({p.time * 1000, p.price, size, side});
  }
  return out;
}

asio::awaitable<void> past_prints_background(SharedAppHandle app, varnel::ibkr::SharedClient client,
                                             std::shared_ptr<SessionOrderFlow> flow,
                                             varnel::runtime::Receiver<varnel::ibkr::PastPrints> past,
                                             PastPrintsJob job) {
  PastPrintsTask task(std::move(app), std::move(client), std::move(flow), std::move(past), std::move(job));
  co_await task.run();
}

}  // namespace varnel_gui
