// A trading day's events from TWS against a running session, through the simulator on 127.0.0.1:
// depth resets and halts, connectivity breaks, unanswered requests and subscription limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/session.hpp"
#include "session_fixture.hpp"
#include "support/gateway_sim.hpp"
#include "support/log_capture.hpp"
#include "varnel/runtime/task.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using varnel::testing::GatewaySim;
using varnel::testing::LogCapture;
using varnel::testing::run_blocking;

namespace {

using varnel_gui::testing::connect_in_background;
using varnel_gui::testing::RecordedEvent;
using varnel_gui::testing::Session;

std::vector<double> prices(const json& update) {
  std::vector<double> out;
  for (const char* side : {"bids", "asks"}) {
    for (const auto& level : update[side]) out.push_back(level["price"].get<double>());
  }
  return out;
}

bool crossed(const json& update) {
  if (update["bids"].empty() || update["asks"].empty()) return false;
  return update["bids"][0]["price"].get<double>() >= update["asks"][0]["price"].get<double>();
}

// The depth updates published after the first one for which `after` holds.
std::vector<RecordedEvent> updates_from(const std::vector<RecordedEvent>& updates,
                                        const std::function<bool(const json&)>& after) {
  auto it = std::find_if(updates.begin(), updates.end(), [&](const auto& e) { return after(e.payload); });
  return {it, updates.end()};
}

// The last "subscriptions: ..." line the simulator printed.
std::string last_subscription_count(const GatewaySim& sim) {
  std::string last;
  for (const auto& line : sim.output()) {
    if (line.rfind("subscriptions:", 0) == 0) last = line;
  }
  return last;
}

// One page command as its own task, as the page sends them: without waiting for the last one.
asio::awaitable<void> command_task(std::shared_ptr<varnel_gui::testing::RecordingApp> app,
                                   varnel_gui::SharedAppState st, std::string name, json args) {
  auto r = co_await varnel_gui::run_command(app, st, "main", name, std::move(args));
  EXPECT_TRUE(r.ok) << name << " " << args.dump() << ": " << r.value;
}

class GatewayDay : public Session {
 protected:
  // Waits until `count` more events of `name` than now have been recorded.
  bool more(const std::string& name, std::size_t count = 3) {
    return app->wait_for(name, app->events(name).size() + count);
  }
};

// A reset (317) and a halt (316) both void the book: the rows before them are gone at the next
// publication, the update count goes on, and the statistics start over with the fresh book.
TEST_F(GatewayDay, ADepthResetOrHaltStartsTheBookOver) {
  struct Case {
    const char* name;
    std::vector<std::string> switches;
    const char* notice;
    std::size_t depth_requests;  // a halted request is made again
    bool price_jumps;            // the simulator's fresh book after a reset sits a dollar or more away
  };
  const Case cases[] = {
      // A short past: the simulator makes it when the session asks for the last prints, and
      // meanwhile holds its depth stream up.
      {"reset", {"--reset-after-rows", "80", "--rate", "400", "--history-minutes", "1"},
       "Market depth data has been RESET", 1, true},
      {"halt", {"--halt-after-rows", "80", "--rate", "400", "--history-minutes", "1"},
       "Market depth data has been HALTED", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    GatewaySim sim(c.switches);
    start_app(sim.port());
    app->clear();
    ASSERT_TRUE(command("connect", {{"symbol", "AAPL"}, {"depth", 10}}).ok);
    ASSERT_TRUE(log.wait_for(std::string("Depth notice for AAPL: ") + c.notice));
    ASSERT_TRUE(more("depth-update"));
    if (c.price_jumps) {
      // The fresh book comes row by row after the notice; on a loaded machine its first bid may
      // take more than a few updates.
      ASSERT_TRUE(app->wait_until_all([](const std::vector<RecordedEvent>& events) {
        std::optional<double> first_ask;
        for (const auto& e : events) {
          if (e.name != "depth-update") continue;
          if (!first_ask) {
            if (!e.payload["best_ask"].is_number()) return false;
            first_ask = e.payload["best_ask"].get<double>();
          } else if (e.payload["best_bid"].is_number() && e.payload["best_bid"].get<double>() > *first_ask + 0.5) {
            return true;
          }
        }
        return false;
      }));
    }
    EXPECT_EQ(sim.requests_of("REQ_MKT_DEPTH").size(), c.depth_requests);
    for (const auto& r : sim.requests_of("REQ_MKT_DEPTH")) EXPECT_EQ(r["num_rows"], 10);

    const auto updates = app->events("depth-update");
    std::uint64_t last_count = 0;
    for (const auto& u : updates) {
      EXPECT_FALSE(crossed(u.payload)) << u.raw;
      EXPECT_GT(u.payload["update_count"].get<std::uint64_t>(), last_count);  // never restarts
      last_count = u.payload["update_count"].get<std::uint64_t>();
    }
    if (c.price_jumps) {
      // Every level after the jump belongs to the fresh book: none of the old prices is left.
      const double first_ask = updates.front().payload["best_ask"].get<double>();
      const auto fresh = updates_from(updates, [&](const json& u) {
        return u["best_bid"].is_number() && u["best_bid"].get<double>() > first_ask + 0.5;
      });
      ASSERT_FALSE(fresh.empty());
      double old_max = 0;
      for (std::size_t i = 0; i + fresh.size() < updates.size(); ++i) {
        for (double p : prices(updates[i].payload)) old_max = std::max(old_max, p);
      }
      for (const auto& u : fresh) {
        for (double p : prices(u.payload)) EXPECT_GT(p, old_max) << u.raw;
      }
      // The jump is no uptick: the statistics started over with the book.
      EXPECT_EQ(fresh.front().payload["upticks"], 0) << fresh.front().raw;
      EXPECT_EQ(fresh.front().payload["downticks"], 0) << fresh.front().raw;
    }
    EXPECT_EQ(state_json()["connected"], true);
    EXPECT_EQ(app->events("connection-status").size(), 1u);
    command("disconnect");
  }
}

// Connectivity between TWS and IB: 1100 and 1102 are only logged; after 1101 TWS has forgotten
// the subscriptions, so both are made again on the same connection and the data flows again.
TEST_F(GatewayDay, ConnectivityRestoredWithDataLostRequestsBothStreamsAgain) {
  struct Case {
    const char* restored;
    const char* restored_text;
    std::size_t requests_each;
  };
  const Case cases[] = {{"1101", "restored - data lost", 2}, {"1102", "restored - data maintained", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.restored);
    LogCapture log;
    // A short past: making an hour of it at 40 prints a second would hold the simulator's streams
    // up for longer than this case's timeline.
    GatewaySim sim({"--connectivity-lost-after-ms", "800", "--connectivity-gap-ms", "300",
                    "--connectivity-restored", c.restored, "--trade-rate", "40", "--rate", "500",
                    "--history-minutes", "1"});
    start_app(sim.port());
    app->clear();
    ASSERT_TRUE(command("connect", {{"symbol", "AAPL"}, {"depth", 7}}).ok);
    ASSERT_TRUE(log.wait_for("has been lost", 20, "varnel::ibkr::client"));
    ASSERT_TRUE(log.wait_for(c.restored_text, 20, "varnel::ibkr::client"));
    const auto lost = log.matching("has been lost", "varnel::ibkr::client");
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].rfind("WARN TWS message 1100: Connectivity between IB and Trader Workstation", 0), 0u)
        << lost[0];
    EXPECT_EQ(log.matching(c.restored_text, "varnel::ibkr::client").at(0).rfind("WARN TWS message", 0), 0u);
    ASSERT_TRUE(more("depth-update"));
    ASSERT_TRUE(more("trade-update", 2));
    EXPECT_EQ(sim.requests_of("REQ_MKT_DEPTH").size(), c.requests_each);
    EXPECT_EQ(sim.requests_of("REQ_TICK_BY_TICK_DATA").size(), c.requests_each);
    if (c.requests_each == 2) {
      EXPECT_EQ(sim.requests_of("REQ_MKT_DEPTH")[1]["req_id"], sim.requests_of("REQ_MKT_DEPTH")[0]["req_id"]);
    }
    // The tick counters only grow within one set of statistics: they start over only with a
    // fresh book.
    bool counters_restarted = false;
    long last_ticks = 0;
    for (const auto& u : app->events("depth-update")) {
      const long ticks = u.payload["upticks"].get<long>() + u.payload["downticks"].get<long>();
      counters_restarted |= ticks < last_ticks;
      last_ticks = ticks;
    }
    EXPECT_EQ(counters_restarted, c.requests_each == 2);
    // Nothing of this reaches the page as a lost connection.
    EXPECT_EQ(app->events("connection-status").size(), 1u);
    EXPECT_EQ(state_json()["connected"], true);
    EXPECT_TRUE(log.matching("Failed").empty());
    command("disconnect");
  }
}

TEST_F(GatewayDay, AnUnansweredLookupTimesOutAndTheSessionStartsWithoutTheCompanyLine) {
  LogCapture log;
  GatewaySim sim({"--unanswered-details", "AAPL"});
  start_app(sim.port());
  state->lookup_timeout = 300ms;
  const auto r = command("connect", {{"symbol", "AAPL"}, {"depth", 7}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(log.matching("Failed to fetch contract details for AAPL"),
            std::vector<std::string>{"WARN Failed to fetch contract details for AAPL: no answer from TWS "
                                     "within 0.3 s (timed out)"});
  EXPECT_TRUE(app->events("company-info").empty());
  EXPECT_EQ(app->events("connection-status").at(0).payload["connected"], true);
  EXPECT_TRUE(state_json()["company_info"].is_null());
  ASSERT_TRUE(app->wait_for("depth-update"));
}

// A socket that TWS accepted but never answered is not "no TWS there": TWS may be waiting for
// someone to accept the incoming API connection.
TEST_F(GatewayDay, AnUnansweredHandshakeSaysWhatTwsMayBeWaitingFor) {
  LogCapture log;
  GatewaySim sim({"--silent"});
  start_app(sim.port());
  state->client_options.handshake_timeout = 300ms;
  const auto r = command("connect", {{"symbol", "AAPL"}, {"depth", 7}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value,
            "IBKR connect failed: TWS accepted the connection but did not complete the handshake in time (time-out)");
  const auto hints = log.matching("accepted the connection but never answered", "varnel_gui");
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_NE(hints[0].find("waiting for someone to accept the incoming API connection"), std::string::npos);
  EXPECT_TRUE(log.matching("No TWS API session", "varnel_gui").empty());
}

// Holding "+" from 7 to 50 against an account with 3 depth and 5 tick-by-tick subscriptions:
// restarts asked for while one runs collapse, every stopped session gives its subscriptions back
// before the next one asks, and the last session streams both.
TEST_F(GatewayDay, ABurstOfDepthRestartsEndsWithOneLiveSessionWithinTheLimits) {
  LogCapture log;
  // Each start takes TWS a while, as a real one does, so the presses arrive while one runs.
  GatewaySim sim({"--max-depth-subscriptions", "3", "--max-tick-by-tick-subscriptions", "5",
                  "--trade-rate", "40", "--handshake-delay-ms", "300"});
  start_app(sim.port());
  ASSERT_TRUE(command("connect", {{"symbol", "AAPL"}, {"depth", 7}}).ok);
  ASSERT_TRUE(app->wait_for("trade-update"));
  std::vector<varnel::runtime::TaskHandle> presses;
  for (int depth = 8; depth <= 50; ++depth) {
    // Back to back, as a held key's repeats come faster than a start: however a busy machine
    // spaces them, they all arrive well within the first restart's handshake.
    presses.push_back(
        varnel::runtime::spawn(rt.executor(), command_task(app, state, "set_depth", json{{"depth", depth}})));
  }
  for (auto& p : presses) run_blocking(rt.executor(), p.join(), std::chrono::seconds(60));
  const auto starts = app->events("connection-status").size();
  // The first connect, the first restart, and at most the latest restart queued behind each start.
  EXPECT_LE(starts, 6u) << "restarts did not collapse";
  const auto s = state_json();
  EXPECT_EQ(s["connected"], true);
  EXPECT_GE(s["ibkr_rows"].get<int>(), s["depth"].get<int>());
  app->clear();
  ASSERT_TRUE(app->wait_for("depth-update", 3));
  ASSERT_TRUE(app->wait_for("trade-update", 2));
  EXPECT_TRUE(log.matching("Failed to subscribe").empty());
  for (int i = 0; i < 200 && last_subscription_count(sim) != "subscriptions: depth 1, tick-by-tick 1"; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(last_subscription_count(sim), "subscriptions: depth 1, tick-by-tick 1");
}

TEST_F(GatewayDay, AStoppedSessionGivesItsSubscriptionsBackAtOnceInAQuietMarket) {
  // Nothing arrives after the initial book and no trade at all: nothing else would end the tasks.
  GatewaySim sim({"--no-stream", "--trade-rate", "0", "--max-depth-subscriptions", "3"});
  start_app(sim.port());
  ASSERT_TRUE(command("connect", {{"symbol", "AAPL"}, {"depth", 7}}).ok);
  ASSERT_TRUE(sim.wait_for_request("REQ_TICK_BY_TICK_DATA"));
  ASSERT_TRUE(command("disconnect").ok);
  // The stop waited for the subscription tasks: their cancels are on their way, or done.
  ASSERT_TRUE(sim.wait_for_request("CANCEL_MKT_DEPTH", 2));
  ASSERT_TRUE(sim.wait_for_request("CANCEL_TICK_BY_TICK_DATA", 2));
}

// A start overtaken by a disconnect publishes nothing after the disconnect's status event.
TEST_F(GatewayDay, AStartOvertakenByADisconnectEmitsNoCompanyLineAfterIt) {
  GatewaySim sim({"--details-delay-ms", "400"});
  start_app(sim.port());
  std::atomic<int> ok{-1};
  auto pending = varnel::runtime::spawn(rt.executor(), connect_in_background(app, state, "AAPL", ok));
  ASSERT_TRUE(sim.wait_for_request("REQ_CONTRACT_DATA"));
  ASSERT_TRUE(command("disconnect").ok);
  run_blocking(rt.executor(), pending.join(), std::chrono::seconds(30));
  EXPECT_EQ(ok.load(), 0);
  std::this_thread::sleep_for(300ms);
  const auto events = app->data_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "connection-status");
  EXPECT_EQ(events.back().payload["connected"], false);
  EXPECT_EQ(app->events().back().payload["state"], "disconnected");
  EXPECT_TRUE(app->events("company-info").empty());
  EXPECT_TRUE(state_json()["company_info"].is_null());
}

// A connect sent after a disconnect is not cancelled by it, even while the disconnect still waits
// for a start that is putting its session in place.
TEST_F(GatewayDay, AConnectSentAfterADisconnectIsNotCancelledByIt) {
  GatewaySim sim;
  start_app(sim.port());
  auto gate = run_blocking(rt.executor(), state->session.lock());  // a start putting its session
  auto answers = spawn_back_to_back({{"disconnect", json::object()},
                                     {"connect", {{"symbol", "AAPL"}, {"depth", 7}}}});
  gate = {};
  for (auto& answer : answers) {
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(answer.get().ok);
  }
  EXPECT_EQ(state_json()["connected"], true);
  EXPECT_EQ(app->events("connection-status").back().payload["connected"], true);
}

}  // namespace
