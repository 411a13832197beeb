// The two publishing loops, fed through real channels, with a recording event sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <thread>

#include "lib/app.hpp"
#include "lib/publishing.hpp"
#include "lib/state.hpp"
#include "recording_app.hpp"
#include "support/run_blocking.hpp"
#include "varnel/runtime/runtime.hpp"

using namespace std::chrono_literals;
using varnel::book::BookSide;
using varnel::book::DepthOperation;
using varnel::book::DepthUpdate;
using varnel::ibkr::TradeUpdate;
using varnel::runtime::make_channel;
using varnel::runtime::spawn;
using varnel::runtime::WatchSender;
using varnel::testing::run_blocking;
using varnel_gui::testing::RecordingApp;

namespace {

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

DepthUpdate row(BookSide side, int position, double price, long size, std::string mm = "NSDQ") {
  return DepthUpdate{position, std::move(mm), DepthOperation::Insert, side, price, size};
}

class DepthLoop : public ::testing::Test {
 protected:
  DepthLoop() {
    varnel::config::Args args;
    args.depth = 7;
    state = varnel_gui::make_app_state(rt.executor(), args);
    auto [tx, rx] = make_channel<DepthUpdate>(rt.executor(), 1000);
    depth_tx = std::move(tx);
    depth_rx = std::move(rx);
  }
  ~DepthLoop() override {
    stop.send(true);
    run_blocking(rt.executor(), loop.join());
  }

  void push(DepthUpdate u) { ASSERT_TRUE(run_blocking(rt.executor(), depth_tx.send(std::move(u)))); }
  void start() {
    loop = spawn(state->executor,
                 varnel_gui::ibkr_background(app, state, std::move(depth_rx), std::move(stop_rx)));
  }
  void set_depth(std::size_t d) {
    auto g = run_blocking(rt.executor(), state->depth.lock());
    *g = d;
  }
  nlohmann::json only_depth_update() {
    EXPECT_TRUE(app->wait_for("depth-update"));
    std::this_thread::sleep_for(250ms);  // two more ticks: nothing else may come
    auto updates = app->events("depth-update");
    EXPECT_EQ(updates.size(), 1u);
    return updates.empty() ? nlohmann::json{} : updates.front().payload;
  }

  varnel::runtime::Runtime rt{2};
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  varnel_gui::SharedAppState state;
  varnel::runtime::Sender<DepthUpdate> depth_tx;
  varnel::runtime::Receiver<DepthUpdate> depth_rx;
  WatchSender<bool> stop{rt.executor(), false};
  varnel::runtime::WatchReceiver<bool> stop_rx = stop.subscribe();  // subscribed before any send
  varnel::runtime::TaskHandle loop;
};

TEST_F(DepthLoop, PublishesNothingWhileTheBookIsUnchanged) {
  start();
  std::this_thread::sleep_for(350ms);
  EXPECT_TRUE(app->events().empty());
}

TEST_F(DepthLoop, FiftyRecordsInOnePeriodGiveOnePublicationCountingAllOfThem) {
  for (int i = 0; i < 50; ++i) push(row(i % 2 ? BookSide::Bid : BookSide::Ask, i, 100.0 + (i % 2 ? -0.01 : 0.01) * i, 100));
  start();
  const auto p = only_depth_update();
  EXPECT_EQ(p["update_count"], 50);
  EXPECT_EQ(p["bids"].size(), 7u);
  EXPECT_EQ(p["asks"].size(), 7u);
}

// Records arriving all the time still give one publication per 100 ms tick at most: a loop that
// published whenever its channel ran empty would publish once per record here.
TEST_F(DepthLoop, RecordsArrivingOverTimeArePublishedAtMostOncePerTick) {
  constexpr int kRecords = 200;
  start();
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < kRecords; ++i) {
    push(row(BookSide::Bid, i % 10, 100.0 - (i % 10) * 0.01, 1 + i));
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(app->wait_until([](const auto& e) {
    return e.name == "depth-update" && e.payload["update_count"] == kRecords;
  }));
  const auto updates = app->events("depth-update");
  const auto ticks = (updates.back().at - begin) / 100ms;
  EXPECT_LE(updates.size(), static_cast<std::size_t>(ticks) + 1) << "over " << ticks << " ticks";
  EXPECT_GE(updates.size(), 3u) << "publications follow the records while they keep coming";
  for (std::size_t i = 1; i < updates.size(); ++i) {
    EXPECT_GT(updates[i].payload["update_count"], updates[i - 1].payload["update_count"]);
  }
}

TEST_F(DepthLoop, ADepthChangeAloneRepublishesOnceWithTheNewNumberOfLevels) {
  for (int i = 0; i < 20; ++i) push(row(BookSide::Bid, i, 50.0 - i * 0.01, 10));
  start();
  ASSERT_TRUE(app->wait_for("depth-update"));
  std::this_thread::sleep_for(150ms);
  app->clear();
  set_depth(12);
  state->refresh_requested.store(true);
  const auto p = only_depth_update();
  EXPECT_EQ(p["bids"].size(), 12u);
  EXPECT_EQ(p["update_count"], 20);
}

TEST_F(DepthLoop, AStopSeenBeforeQueuedRecordsAppliesNone) {
  for (int i = 0; i < 10; ++i) push(row(BookSide::Bid, i, 10.0, 1));
  stop.send(true);
  start();
  run_blocking(rt.executor(), loop.join());
  auto book = run_blocking(rt.executor(), state->book.lock());
  EXPECT_EQ(book->update_count(), 0u);
  EXPECT_TRUE(app->events().empty());
}

// The stream's end ends the loop without a further update; the session, which knows why the
// stream ended, tells the page.
TEST_F(DepthLoop, StreamEndEndsTheLoopWithoutAFurtherUpdate) {
  {
    auto c = run_blocking(rt.executor(), state->connected.lock());
    *c = true;
  }
  for (int i = 0; i < 5; ++i) push(row(BookSide::Ask, i, 10.0 + i, 1));
  depth_tx.close();
  start();
  run_blocking(rt.executor(), loop.join());
  EXPECT_TRUE(app->events().empty());
  EXPECT_TRUE(*run_blocking(rt.executor(), state->connected.lock()));
  EXPECT_EQ(run_blocking(rt.executor(), state->book.lock())->update_count(), 5u)
      << "the book keeps what was applied";
}

TEST_F(DepthLoop, DisplayDepthZeroStillReportsTheWholeBooksBestPrices) {
  set_depth(0);
  push(row(BookSide::Bid, 0, 99.5, 300));
  push(row(BookSide::Ask, 0, 100.0, 100));
  start();
  const auto p = only_depth_update();
  EXPECT_TRUE(p["bids"].empty());
  EXPECT_TRUE(p["asks"].empty());
  EXPECT_EQ(p["pressure"], 1.0);
  EXPECT_EQ(p["best_bid"], 99.5);
  EXPECT_EQ(p["best_ask"], 100.0);
  EXPECT_EQ(p["spread"], 0.5);
}

TEST_F(DepthLoop, PayloadJsonHasTheExactShape) {
  // Crossed book; an empty exchange code; a one-sided ask level is absent on the bid side.
  push(row(BookSide::Bid, 0, 10.5, 300, "ARCA"));
  push(row(BookSide::Bid, 1, 10.5, 100, ""));
  push(row(BookSide::Ask, 0, 10.25, 50, "IEX"));
  start();
  ASSERT_TRUE(app->wait_for("depth-update"));
  const auto raw = app->events("depth-update").front().raw;
  EXPECT_EQ(raw,
            R"({"bids":[{"price":10.5,"total_size":400,"exchanges":[["ARCA",300],["",100]]}],)"
            R"("asks":[{"price":10.25,"total_size":50,"exchanges":[["IEX",50]]}],)"
            R"("spread":-0.25,"best_bid":10.5,"best_ask":10.25,"update_count":3,)"
            R"("pressure":8.0,"pressure_z":null,"cumulative_delta":0.7777777777777778,)"
            R"("upticks":0,"downticks":0})");
}

TEST_F(DepthLoop, OneSidedBookGivesNullAskAndSpread) {
  push(row(BookSide::Bid, 0, 10.0, 5));
  start();
  const auto p = only_depth_update();
  EXPECT_EQ(p["best_bid"], 10.0);
  EXPECT_TRUE(p["best_ask"].is_null());
  EXPECT_TRUE(p["spread"].is_null());
}

// The heatmap's record: the whole book (not cut to the display depth) at first, then what changed,
// every tick while the page asks for it, and marked where the book starts over.
TEST_F(DepthLoop, BookHistoryIsSentEachTickOnlyWhileAskedAndMarksWhereTheBookStartsOver) {
  for (int i = 0; i < 10; ++i) push(row(BookSide::Bid, i, 100.0 - i, 100 * (i + 1)));
  push(row(BookSide::Ask, 0, 100.5, 7));
  start();
  ASSERT_TRUE(app->wait_for("depth-update"));
  EXPECT_EQ(app->events("depth-update").front().payload["bids"].size(), 7u);

  // Asked after the book was published: the first record is still the session's start, so no
  // record went out before.
  state->book_history.store(true);
  ASSERT_TRUE(app->wait_for("book-history", 3));
  auto records = app->events("book-history");
  const auto& first = records[0].payload;
  EXPECT_EQ(first["start"], true);
  EXPECT_EQ(first["whole"], true);
  EXPECT_EQ(first["best_bid"], 100.0);
  EXPECT_EQ(first["best_ask"], 100.5);
  ASSERT_EQ(first["bids"].size(), 20u) << "all ten levels as price, size pairs";
  EXPECT_EQ(first["bids"][0], 100.0);
  EXPECT_EQ(first["bids"][1], 100);
  EXPECT_EQ(first["bids"][18], 91.0);
  EXPECT_EQ(first["bids"][19], 1000);
  EXPECT_EQ(first["asks"], (nlohmann::json{100.5, 7}));
  EXPECT_EQ(records[1].payload["start"], false);
  EXPECT_EQ(records[2].payload["start"], false);
  EXPECT_EQ(records[1].payload["whole"], false);
  EXPECT_EQ(records[1].payload["bids"], nlohmann::json::array()) << "an unchanged book: a record, no levels";
  EXPECT_EQ(records[1].payload["best_bid"], 100.0);
  EXPECT_GE(records[2].payload["time"].get<std::int64_t>(), first["time"].get<std::int64_t>());

  // A reset: the empty book sends nothing, and the first record of the fresh book is a start.
  push(DepthUpdate{0, "", DepthOperation::Reset, BookSide::Bid, 0.0, 0});
  push(row(BookSide::Ask, 0, 101.0, 50));
  ASSERT_TRUE(app->wait_until([](const auto& e) {
    return e.name == "book-history" && e.payload["start"] == true && e.payload["bids"].empty();
  }));
  const auto fresh = app->events("book-history");
  const auto start_at = std::find_if(fresh.begin() + 1, fresh.end(),
                                     [](const auto& e) { return e.payload["start"] == true; });
  EXPECT_EQ(start_at->payload["asks"], (nlohmann::json{101.0, 50}));
  EXPECT_EQ(start_at->payload["whole"], true);
  EXPECT_TRUE(start_at->payload["best_bid"].is_null());

  // Hidden again: once a tick has run after the change, no record follows.
  state->book_history.store(false);
  push(row(BookSide::Ask, 1, 101.5, 10));
  ASSERT_TRUE(app->wait_until([](const auto& e) {
    return e.name == "depth-update" && e.payload["asks"].size() == 2;
  }));
  const auto sent = app->events("book-history").size();
  push(row(BookSide::Ask, 2, 102.0, 10));
  ASSERT_TRUE(app->wait_until([](const auto& e) {
    return e.name == "depth-update" && e.payload["asks"].size() == 3;
  }));
  EXPECT_EQ(app->events("book-history").size(), sent);
}

// The page hid the heatmap and showed it again. Records sent while it was hidden never reached
// its history, so the next record is the whole book, whether the loop saw the pane hidden for a
// tick or the two commands came between two ticks; changes follow again after it.
TEST_F(DepthLoop, BookHistoryIsWholeAgainOnceThePaneWasHiddenAndShown) {
  const auto set_book_history = [&](bool enabled) {
    const auto r = run_blocking(rt.executor(), varnel_gui::run_command(app, state, "main", "set_book_history",
                                                                       {{"enabled", enabled}}));
    EXPECT_TRUE(r.ok) << r.value;
  };
  const auto history = [&] { return app->events("book-history"); };
  const auto wait_for_asks = [&](std::size_t n) {
    return app->wait_until([n](const auto& e) { return e.name == "depth-update" && e.payload["asks"].size() == n; });
  };
  for (int i = 0; i < 10; ++i) push(row(BookSide::Bid, i, 100.0 - i, 100));
  push(row(BookSide::Ask, 0, 100.5, 7));
  set_book_history(true);
  start();
  ASSERT_TRUE(app->wait_for("book-history", 2));
  EXPECT_EQ(history()[0].payload["whole"], true);
  EXPECT_EQ(history()[1].payload["whole"], false);

  // Hidden and shown back to back. A record the loop was deciding while the commands ran may
  // still go out as a change; the one after it is whole at the latest.
  set_book_history(false);
  set_book_history(true);
  auto sent = history().size();
  ASSERT_TRUE(app->wait_for("book-history", sent + 2));
  auto after = history();
  EXPECT_TRUE(after[sent].payload["whole"] == true || after[sent + 1].payload["whole"] == true);

  // Hidden for ticks: the second depth update after hiding comes from a tick that began after it.
  state->book_history.store(false);
  push(row(BookSide::Ask, 1, 101.0, 10));
  ASSERT_TRUE(wait_for_asks(2));
  push(row(BookSide::Ask, 2, 101.5, 10));
  ASSERT_TRUE(wait_for_asks(3));
  sent = history().size();
  state->book_history.store(true);  // the raw flag, not the command: the loop alone must notice
  ASSERT_TRUE(app->wait_for("book-history", sent + 1));
  after = history();
  EXPECT_EQ(after[sent].payload["whole"], true);
  EXPECT_EQ(after[sent].payload["asks"], (nlohmann::json{100.5, 7, 101.0, 10, 101.5, 10}));

  push(row(BookSide::Ask, 3, 102.0, 4));
  ASSERT_TRUE(app->wait_until([](const auto& e) {
    return e.name == "book-history" && e.payload["asks"] == nlohmann::json{102.0, 4};
  }));
  const auto change = history().back();
  EXPECT_EQ(change.payload["whole"], false);
  EXPECT_TRUE(change.payload["bids"].empty());
}

TEST(BookHistoryPayload, JsonHasTheExactShape) {
  varnel_gui::BookHistoryPayload p;
  p.time_ms = 1765000000123;
  p.start = true;
  p.best_bid = 10.5;
  p.bids = {{10.5, 400}, {10.25, 100}};
  EXPECT_EQ(varnel_gui::to_json(p),
            R"({"time":1765000000123,"start":true,"whole":true,"best_bid":10.5,"best_ask":null,)"
            R"("bids":[10.5,400,10.25,100],"asks":[]})");
}

TEST(DepthPayload, NonFiniteNumbersAreWrittenAsNull) {
  varnel_gui::DepthUpdatePayload p;
  p.bids.push_back({std::numeric_limits<double>::quiet_NaN(), 5, {{"X", 5}}});
  p.best_bid = std::numeric_limits<double>::infinity();
  p.cumulative_delta = std::numeric_limits<double>::quiet_NaN();
  const auto j = nlohmann::json::parse(varnel_gui::to_json(p));
  EXPECT_TRUE(j["bids"][0]["price"].is_null());
  EXPECT_TRUE(j["best_bid"].is_null());
  EXPECT_TRUE(j["cumulative_delta"].is_null());
}

TEST(Payloads, InvalidUtf8FromTheGatewayIsReplacedNotFatal) {
  const auto text = varnel_gui::to_json(varnel_gui::CompanyInfoPayload{"Soci\xE9t\xE9", "", ""});
  EXPECT_EQ(nlohmann::json::parse(text)["long_name"], "Soci\xEF\xBF\xBDt\xEF\xBF\xBD");
}

class TradeLoop : public ::testing::Test {
 protected:
  TradeLoop() {
    auto [tx, rx] = make_channel<TradeUpdate>(rt.executor(), 1000);
    trade_tx = std::move(tx);
    trade_rx = std::move(rx);
  }
  void push(TradeUpdate t) { ASSERT_TRUE(run_blocking(rt.executor(), trade_tx.send(std::move(t)))); }
  void start() {
    loop = spawn(rt.executor(), varnel_gui::ibkr_trades_background(app, std::move(trade_rx), std::move(stop_rx)));
  }

  varnel::runtime::Runtime rt{2};
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  varnel::runtime::Sender<TradeUpdate> trade_tx;
  varnel::runtime::Receiver<TradeUpdate> trade_rx;
  WatchSender<bool> stop{rt.executor(), false};
  varnel::runtime::WatchReceiver<bool> stop_rx = stop.subscribe();
  varnel::runtime::TaskHandle loop;
};

TEST_F(TradeLoop, EmitsEachTradeInOrderWithExactlyItsFourKeys) {
  start();
  push({"14:05:09", 189.25, 100, "NASDAQ"});
  push({"14:05:10", 189.26, 5, ""});
  push({"14:05:10", 189.2, 1, "ARCA"});
  ASSERT_TRUE(app->wait_for("trade-update", 3));
  const auto trades = app->events("trade-update");
  ASSERT_EQ(trades.size(), 3u);
  EXPECT_EQ(trades[0].raw, R"({"time":"14:05:09","price":189.25,"size":100,"exchange":"NASDAQ"})");
  EXPECT_EQ(trades[1].raw, R"({"time":"14:05:10","price":189.26,"size":5,"exchange":""})");
  EXPECT_EQ(trades[2].payload["price"], 189.2);
  stop.send(true);
  run_blocking(rt.executor(), loop.join());
}

TEST_F(TradeLoop, AStopSeenBeforeQueuedTradesEmitsNone) {
  push({"10:00:00", 1.0, 1, "X"});
  push({"10:00:01", 1.0, 1, "X"});
  stop.send(true);
  start();
  run_blocking(rt.executor(), loop.join());
  EXPECT_TRUE(app->events().empty());
}

TEST_F(TradeLoop, TheEndOfTheTradeStreamEndsTheLoopSilently) {
  start();
  trade_tx.close();
  run_blocking(rt.executor(), loop.join());
  EXPECT_TRUE(app->events().empty());
}

TEST_F(TradeLoop, ADroppedStopSenderDoesNotMakeTheLoopSpinOrEnd) {
  auto stop_sender = std::make_unique<WatchSender<bool>>(rt.executor(), false);
  loop = spawn(rt.executor(), varnel_gui::ibkr_trades_background(app, std::move(trade_rx), stop_sender->subscribe()));
  stop_sender.reset();
  // Over a quiet second the process (the runtime's threads, this one asleep) uses next to no CPU:
  // a loop spinning on the dead signal would use a whole second of it.
  const double cpu_before = process_cpu_seconds();
  std::this_thread::sleep_for(1s);
  EXPECT_LT(process_cpu_seconds() - cpu_before, 0.2);
  push({"10:00:00", 2.0, 3, "IEX"});
  ASSERT_TRUE(app->wait_for("trade-update"));
  trade_tx.close();
  run_blocking(rt.executor(), loop.join());
}

}  // namespace
