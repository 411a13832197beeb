#include "lib/live_session.hpp"

#include <algorithm>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "lib/depth_rows.hpp"
#include "lib/events.hpp"
#include "lib/order_flow_publishing.hpp"
#include "lib/publishing.hpp"
#include "lib/session.hpp"
#include "lib/trade_tap.hpp"
#include "lib/viewer_clock.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/ibkr/wire/errors.hpp"
#include "varnel/log.hpp"
#include "varnel/runtime/select.hpp"

namespace varnel_gui {

using namespace std::chrono_literals;
using Phase = SessionFacts::Phase;
using varnel::runtime::TaskHandle;
using varnel::runtime::wait_any;
using varnel::runtime::wait_forever;
using varnel::runtime::WatchReceiver;
using varnel::runtime::WatchSender;

namespace {

SteadyTime now() { return std::chrono::steady_clock::now(); }

varnel::Error cancelled_by_disconnect() { return varnel::Error{"Connect cancelled by disconnect"}; }

// What to check in TWS or IB Gateway when the connection failed: the error's kind tells.
void log_connect_hint(const AppState& st, const varnel::Error& error) {
  auto log = varnel::log::get("varnel_gui");
  switch (error.kind) {
    case varnel::ErrorKind::TimedOut:
      log->warn("TWS at {}:{} accepted the connection but never answered. It may be waiting for "
                "someone to accept the incoming API connection (a dialog in TWS or IB Gateway; "
                "127.0.0.1 among the trusted IPs connects without it), or be busy starting up.",
                st.args.host, st.args.port);
      break;
    case varnel::ErrorKind::Tws: break;  // TWS's own text says what is wrong
    default:
      // The usual first-run cause; the text alone does not tell a new user what to change.
      log->warn("No TWS API session at {}:{}. Is TWS or IB Gateway running there with the API "
                "socket enabled (API settings: \"Enable ActiveX and Socket Clients\", this socket "
                "port, 127.0.0.1 among the trusted IPs)? Another port: --port, e.g. 7497 for TWS "
                "paper trading.",
                st.args.host, st.args.port);
  }
}

// Failures that the next attempt would meet again: an unknown symbol, every client id taken.
bool retrying_cannot_mend(const varnel::Error& error) {
  namespace code = varnel::ibkr::wire::code;
  return error.is_tws(code::kNoSecurityDefinition) || error.is_tws(code::kClientIdInUse);
}

// The delay before attempt `attempt` (from 1): the configured steps, the last one repeating,
// each with up to a tenth more or less so that many viewers do not come back in step.
std::chrono::milliseconds retry_delay(const AppState& st, int attempt) {
  const auto& steps = st.reconnect_delays;
  if (steps.empty()) return 0ms;
  const auto base = steps[std::min<std::size_t>(static_cast<std::size_t>(attempt - 1), steps.size() - 1)];
  thread_local std::minstd_rand jitter{std::random_device{}()};
  std::uniform_real_distribution<double> spread(0.9, 1.1);
  return std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(base.count()) * spread(jitter)));
}

std::string utc_now_of_day() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return varnel::ibkr::utc_time_of_day(seconds.count());
}

// The readiness of a watched value, or nothing once its sender is gone: a dead source must never
// make the loop spin.
template <class T>
asio::awaitable<void> changes_of(std::optional<WatchReceiver<T>>& watch) {
  if (watch) {
    co_await watch->unseen_change();
  } else {
    co_await wait_forever();
  }
}

SteadyTime latest(const std::shared_ptr<const std::atomic<std::int64_t>>& stamp, SteadyTime other) {
  if (!stamp) return other;
  const auto ns = stamp->load(std::memory_order_relaxed);
  if (ns == 0) return other;
  return std::max(other, SteadyTime(std::chrono::steady_clock::duration(ns)));
}

asio::awaitable<void> publish_company_info(AppHandle& app, AppState& st,
                                           const varnel::ibkr::CompanyInfo& details) {
  CompanyInfoPayload payload{details.long_name, details.industry, details.category};
  {
    auto info = co_await st.company_info.lock();
    *info = payload;
  }
  app.emit(events::kCompanyInfo, to_json(payload));
}

asio::awaitable<std::int32_t> store_row_count(AppState& st) {
  std::size_t depth = 0;
  {
    auto d = co_await st.depth.lock();
    depth = *d;
  }
  const auto rows = rows_to_subscribe(st.args.ibkr_rows, depth);
  auto r = co_await st.ibkr_rows.lock();
  *r = rows;
  co_return rows;
}

asio::awaitable<void> set_connected(AppState& st, bool value) {
  auto c = co_await st.connected.lock();
  *c = value;
}

}  // namespace

LiveSession::LiveSession(SharedAppHandle app, SharedAppState state, std::string symbol,
                         std::uint64_t seq, std::shared_ptr<SessionOrderFlow> order_flow)
    : app_(std::move(app)),
      st_(std::move(state)),
      symbol_(std::move(symbol)),
      seq_(seq),
      order_flow_(order_flow ? std::move(order_flow) : std::make_shared<SessionOrderFlow>()) {
  facts_.symbol = symbol_;
  // A flow taken over may have been told to the page before a reload, or cleared by it at the
  // restart: its first record is whole, as a new one's is.
  order_flow_->send_whole_next();
}

void LiveSession::start() {
  std::lock_guard lk(outcome_m_);
  if (!outcome_) task_ = varnel::runtime::spawn(st_->executor, run());
}

asio::awaitable<varnel::Status> LiveSession::started() {
  for (;;) {
    {
      std::lock_guard lk(outcome_m_);
      if (outcome_) {
        outcome_ready_.notify();  // for any other waiter
        co_return *outcome_;
      }
    }
    co_await outcome_ready_.wait();
  }
}

void LiveSession::settle(varnel::Status outcome) {
  {
    std::lock_guard lk(outcome_m_);
    if (outcome_) return;
    outcome_ = std::move(outcome);
  }
  outcome_ready_.notify();
}

void LiveSession::settle_as_stopped() {
  StoppedBy by;
  {
    std::lock_guard lk(outcome_m_);
    by = stopped_by_;
  }
  settle(by == StoppedBy::LaterStart ? varnel::ok_status() : cancelled_by_disconnect());
}

asio::awaitable<void> LiveSession::stop(StoppedBy by) {
  TaskHandle task;
  {
    std::lock_guard lk(outcome_m_);
    stopped_by_ = by;  // before the abort: the task's end settles with it
    task = task_;
  }
  task.abort();
  co_await task.join();
  co_await end_connection();
  settle_as_stopped();
}

asio::awaitable<void> LiveSession::run() {
  auto self = shared_from_this();  // the task keeps its session
  // The state holds the session; once the task has ended the session needs the state no more,
  // and letting it go here keeps the two from holding each other for ever.
  struct LetGo {
    LiveSession& session;
    ~LetGo() {
      session.st_.reset();
      session.settle_as_stopped();  // unless settled: only a stop ends it early
    }
  } let_go{*this};
  facts_.phase = Phase::Connecting;
  facts_.since = now();
  show();
  if (auto first = co_await open_connection(); !first) {
    co_await end_connection();
    facts_.phase = Phase::Stopped;
    facts_.stop_reason = first.failure();
    show();
    settle(first);
    co_return;
  }
  settle(varnel::ok_status());
  for (;;) {
    const auto end = co_await watch();
    resumed_from_ = utc_now_of_day();
    lost_at_s_ = viewer_clock_ms() / 1000;
    seen_before_loss_ = live_edge_ ? live_edge_->last_second() : std::vector<varnel::ibkr::PastPrint>{};
    const varnel::Error why{client_->lost_reason().empty()
                                ? std::string("connection to TWS lost")
                                : "connection to TWS lost: " + client_->lost_reason(),
                            varnel::ErrorKind::ConnectionLost};
    co_await end_connection();
    co_await report_disconnected();
    if (end == WatchEnd::UnknownSymbol) {
      app_->set_title(kMainWindow, kProductName);  // a symbol TWS does not know has no data shown
      facts_.phase = Phase::Stopped;
      show();
      co_return;
    }
    facts_.lost = why;
    if (!st_->args.reconnect) {
      facts_.phase = Phase::Stopped;
      facts_.stop_reason = why;
      show();
      co_return;
    }
    if (!co_await reconnect()) co_return;
  }
}

asio::awaitable<varnel::Status> LiveSession::open_connection() {
  auto client = co_await varnel::ibkr::connect(st_->args, st_->client_options);
  if (!client) {
    log_connect_hint(*st_, client.failure());
    auto failure = client.failure();
    failure.message = fmt::format("IBKR connect failed: {}", failure.message);
    co_return failure;
  }
  client_ = std::move(client).value();
  link_ = client_->link();
  auto details = co_await varnel::ibkr::look_up_company(client_, symbol_, st_->lookup_timeout);
  if (!details && details.failure().is_tws(varnel::ibkr::wire::code::kNoSecurityDefinition)) {
    // Depth and trades would be refused alike: the symbol is unknown to TWS.
    co_return details.failure();
  }
  if (details && details.value()) co_await publish_company_info(*app_, *st_, *details.value());

  const auto rows = co_await store_row_count(*st_);
  auto depth = varnel::ibkr::subscribe_depth(client_, symbol_, rows);
  // The session's first stream starts with the last prints before it; after a reconnect the
  // gap's prints are asked for on their own, from where the data stopped.
  const auto live_from_ms = viewer_clock_ms();
  auto trades = varnel::ibkr::subscribe_trades(client_, symbol_, opened_before_ ? 0 : varnel::ibkr::kMaxPastPrints);
  if (!opened_before_ && st_->args.backfill_minutes > 0) {
    backfill_ = std::make_shared<Backfill>();
    backfill_->start_s = live_from_ms / 1000;
    backfill_->reach_s = backfill_->start_s - static_cast<std::int64_t>(st_->args.backfill_minutes) * 60;
  }
  PastPrintsJob past_job{symbol_, live_from_ms, !opened_before_, backfill_, std::nullopt, nullptr};
  depth_feed_ = std::move(depth.task);
  trade_feed_ = std::move(trades.task);
  depth_status_ = std::move(depth.status);
  trade_status_ = std::move(trades.status);
  depth_last_ = std::move(depth.last_item);
  trade_last_ = std::move(trades.last_item);
  co_await set_connected(*st_, true);
  app_->emit(events::kConnectionStatus, to_json(ConnectionStatusPayload{true, symbol_, rows}));
  app_->set_title(kMainWindow, fmt::format("{} {}", symbol_, kProductName));

  // Spawned and kept with no wait in between, so a stop at any point finds every loop.
  // The trade tap takes the subscription's channel and feeds the trade loop's, which holds as many.
  live_edge_ = std::make_shared<LiveEdge>();
  past_job.edge = live_edge_;
  if (resumed_from_) {
    gap_ = DataGap{*std::exchange(resumed_from_, std::nullopt), utc_now_of_day()};
    past_job.gap = GapToFill{*gap_, seen_before_loss_.empty() ? lost_at_s_ : seen_before_loss_.front().time,
                             live_from_ms / 1000, seen_before_loss_};
  }
  auto [tapped_tx, tapped_rx] =
      varnel::runtime::make_channel<varnel::ibkr::TradeUpdate>(st_->executor, varnel::ibkr::kChannelCapacity);
  stop_signal_.emplace(st_->executor, false);
  depth_loop_ = varnel::runtime::spawn(
      st_->executor, ibkr_background(app_, st_, std::move(depth.receiver), stop_signal_->subscribe()));
  trade_tap_ = varnel::runtime::spawn(
      st_->executor, trade_tap(st_, order_flow_, std::move(trades.receiver), std::move(tapped_tx),
                               stop_signal_->subscribe(), live_edge_));
  trade_loop_ = varnel::runtime::spawn(
      st_->executor, ibkr_trades_background(app_, std::move(tapped_rx), stop_signal_->subscribe()));
  order_flow_loop_ = varnel::runtime::spawn(
      st_->executor, order_flow_background(app_, st_, order_flow_, stop_signal_->subscribe()));
  past_prints_ = varnel::runtime::spawn(
      st_->executor, past_prints_background(app_, client_, order_flow_, std::move(trades.past), std::move(past_job)));
  opened_before_ = true;

  facts_.phase = Phase::Running;
  facts_.since = now();
  facts_.lost.reset();
  read_sources();
  show();
  co_return varnel::ok_status();
}

void LiveSession::read_sources() {
  const auto t = now();
  if (link_) {
    auto link = link_->get_and_mark_seen();
    if (link.ib_lost && !facts_.link.ib_lost) facts_.ib_lost_since = t;
    if (!link.broken_farms.empty() && facts_.link.broken_farms.empty()) facts_.farm_broken_since = t;
    facts_.link = std::move(link);
  }
  if (depth_status_) facts_.depth = depth_status_->get_and_mark_seen();
  if (trade_status_) facts_.trades = trade_status_->get_and_mark_seen();
  facts_.last_data = latest(trade_last_, latest(depth_last_, facts_.last_data));
}

asio::awaitable<LiveSession::WatchEnd> LiveSession::watch() {
  namespace code = varnel::ibkr::wire::code;
  for (;;) {
    read_sources();
    if (!facts_.link.connected) co_return WatchEnd::ConnectionLost;
    if (facts_.depth.phase == varnel::ibkr::FeedStatus::Phase::Refused &&
        facts_.depth.problem.is_tws(code::kNoSecurityDefinition)) {
      facts_.stop_reason = facts_.depth.problem;
      co_return WatchEnd::UnknownSymbol;
    }
    show();
    auto tick = [&]() -> asio::awaitable<void> {
      if (shown_ && counts_time(*shown_)) {
        co_await varnel::runtime::elapsed(1s);
      } else {
        co_await wait_forever();
      }
    };
    co_await wait_any(changes_of(link_), changes_of(depth_status_), changes_of(trade_status_), tick());
  }
}

asio::awaitable<bool> LiveSession::reconnect() {
  for (int attempt = 1;; ++attempt) {
    facts_.attempt = attempt;
    facts_.phase = Phase::WaitingToRetry;
    facts_.retry_at = now() + retry_delay(*st_, attempt);
    for (;;) {
      show();
      const auto left = facts_.retry_at - now();
      if (left <= 0s) break;
      // Wakes on the second, so the countdown moves one second at a time.
      co_await varnel::runtime::sleep_for(std::min<std::chrono::steady_clock::duration>(
          left, left % 1s == 0s ? 1s : left % 1s));
    }
    facts_.phase = Phase::Reconnecting;
    show();
    co_await reset_session_data(*st_, symbol_);
    auto again = co_await open_connection();
    if (again) co_return true;
    co_await end_connection();
    if (retrying_cannot_mend(again.failure())) {
      facts_.phase = Phase::Stopped;
      facts_.stop_reason = again.failure();
      show();
      co_return false;
    }
    facts_.lost = again.failure();
  }
}

asio::awaitable<void> LiveSession::end_connection() {
  if (stop_signal_) {
    if (stop_signal_->receiver_count() > 0) stop_signal_->send(true);
    stop_signal_.reset();
  }
  for (TaskHandle* loop : {&depth_loop_, &trade_tap_, &trade_loop_, &order_flow_loop_, &past_prints_}) {
    loop->abort();
    co_await loop->join();
    *loop = TaskHandle();
  }
  // The loops and the tap held the channels' receiving ends; without them the subscription tasks
  // end at once and send their cancels.
  for (TaskHandle* feed : {&depth_feed_, &trade_feed_}) {
    co_await feed->join();
    *feed = TaskHandle();
  }
  depth_status_.reset();
  trade_status_.reset();
  link_.reset();
  client_.reset();
}

asio::awaitable<void> LiveSession::report_disconnected() {
  co_await set_connected(*st_, false);
  app_->emit(events::kConnectionStatus, to_json(co_await disconnected_status(*st_)));
}

void LiveSession::show() {
  auto health = assess(facts_, now());
  if (gap_) health.gap = std::exchange(gap_, std::nullopt);
  if (shown_ && *shown_ == health) return;
  app_->emit(events::kSessionHealth, to_json(health));
  health.gap.reset();
  shown_ = std::move(health);
}

}  // namespace varnel_gui
