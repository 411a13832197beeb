// Commands and session control against the gateway simulator on 127.0.0.1, with a recording
// event sink in place of the web view.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>
#include <thread>

#include "lib/session.hpp"
#include "session_fixture.hpp"
#include "support/gateway_sim.hpp"
#include "support/log_capture.hpp"
#include "varnel/log.hpp"
#include "varnel/runtime/task.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using varnel::testing::GatewaySim;
using varnel::testing::run_blocking;

namespace {

using varnel_gui::testing::connect_in_background;
using varnel_gui::testing::Session;

TEST_F(Session, ConnectCleansTheSymbolAndPublishesCompanyStatusTitleAndData) {
  GatewaySim sim;
  start_app(sim.port());
  const auto r = command("connect", {{"symbol", "  msft "}, {"depth", 10}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, "null");
  const auto events = app->data_events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].name, "company-info");
  EXPECT_FALSE(events[0].payload["long_name"].get<std::string>().empty());
  EXPECT_EQ(events[1].name, "connection-status");
  EXPECT_EQ(events[1].raw, R"({"connected":true,"symbol":"MSFT","ibkr_rows":10})");
  EXPECT_EQ(app->titles().back(), "MSFT Corvane");
  const auto s = state_json();
  EXPECT_EQ(s["symbol"], "MSFT");
  EXPECT_EQ(s["connected"], true);
  EXPECT_EQ(s["depth"], 10);
  EXPECT_EQ(s["ibkr_rows"], 10);
  EXPECT_EQ(s["company_info"], events[0].payload);
  ASSERT_TRUE(app->wait_for("depth-update"));
  ASSERT_TRUE(app->wait_for("trade-update"));
  EXPECT_GT(app->events("depth-update").back().payload["bids"].size(), 0u);
}

TEST_F(Session, ASecondConnectReplacesTheSessionWithAFreshBook) {
  GatewaySim sim;
  start_app(sim.port());
  ASSERT_TRUE(command("connect", {{"symbol", "AAPL"}, {"depth", 7}}).ok);
  ASSERT_TRUE(app->wait_for("depth-update"));
  app->clear();
  ASSERT_TRUE(command("connect", {{"symbol", "MSFT"}, {"depth", 7}}).ok);
  // The old session runs until the connect stops it, so its last prints (and the past prints it
  // was told) may come first.
  const auto first = app->data_events();
  const auto company = std::find_if(first.begin(), first.end(),
                                    [](const auto& e) { return e.name == "company-info"; });
  ASSERT_NE(company, first.end());
  for (auto e = first.begin(); e != company; ++e) {
    EXPECT_TRUE(e->name == "trade-update" || e->name == "depth-update" || e->name == "past-prints")
        << e->name << " " << e->raw.substr(0, 200);
  }
  ASSERT_NE(company + 1, first.end());
  EXPECT_EQ((company + 1)->name, "connection-status");
  EXPECT_EQ((company + 1)->payload["symbol"], "MSFT");
  {
    auto book = run_blocking(rt.executor(), state->book.lock());
    EXPECT_EQ(book->symbol, "MSFT");
  }
  // The first publication after the new status event counts only the new session's rows: the
  // old loop is gone, so no update of the old book can follow it.
  const auto status_at = static_cast<std::size_t>(company + 1 - first.begin());
  ASSERT_TRUE(app->wait_until_all([&](const std::vector<varnel_gui::testing::RecordedEvent>& events) {
    std::size_t data = 0;  // the place among the data events
    for (const auto& e : events) {
      if (e.name == "session-health") continue;
      if (data++ > status_at && e.name == "depth-update") return true;
    }
    return false;
  }));
  const auto all = app->data_events();
  const auto update = std::find_if(all.begin() + static_cast<std::ptrdiff_t>(status_at) + 1, all.end(),
                                   [](const auto& e) { return e.name == "depth-update"; });
  ASSERT_NE(update, all.end());
  EXPECT_LE(update->payload["update_count"].get<long>(), 200);
  EXPECT_EQ(app->titles().back(), "MSFT Corvane");
}

// Commands sent back to back take effect in the order sent, whichever of their tasks the runtime
// happens to run first: the last connect's session remains, a disconnect cancels what came
// before it and nothing that came after it, and the page's last status event says so.
TEST_F(Session, CommandsSentBackToBackTakeEffectInTheOrderSent) {
  GatewaySim sim;
  start_app(sim.port());
  const auto connect = [](const char* symbol) {
    return std::pair<std::string, json>{"connect", {{"symbol", symbol}, {"depth", 7}}};
  };
  const std::pair<std::string, json> disconnect{"disconnect", json::object()};
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, json>> commands;
    const char* symbol;  // the session that remains; none after a disconnect
    bool connected;
  };
  const Case cases[] = {
      {"connect, connect", {connect("AAPL"), connect("TSLA")}, "TSLA", true},
      {"connect, disconnect", {connect("AAPL"), disconnect}, nullptr, false},
      {"disconnect, connect", {disconnect, connect("MSFT")}, "MSFT", true},
      {"three connects and a disconnect between",
       {connect("AAPL"), connect("TSLA"), disconnect, connect("IBM")}, "IBM", true},
      {"connect, more depth, connect",
       {connect("AAPL"), {"set_depth", {{"depth", 20}}}, connect("MSFT")}, "MSFT", true},
  };
  for (const auto& c : cases) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      command("disconnect");
      app->clear();
      const auto results = send_back_to_back(c.commands);
      ASSERT_EQ(results.size(), c.commands.size());
      EXPECT_TRUE(results.back().ok) << results.back().value;
      const auto s = state_json();
      EXPECT_EQ(s["connected"], c.connected);
      const auto status = app->events("connection-status");
      ASSERT_FALSE(status.empty());
      EXPECT_EQ(status.back().payload["connected"], c.connected);
      if (c.symbol) {
        EXPECT_EQ(s["symbol"], c.symbol);
        EXPECT_EQ(status.back().payload["symbol"], c.symbol);
        EXPECT_EQ(app->titles().back(), std::string(c.symbol) + " Corvane");
      } else {
        EXPECT_EQ(app->titles().back(), "Corvane");
      }
    }
  }
}

TEST_F(Session, UnreachableGatewayFailsWithTheConnectionErrorAndEmitsNothing) {
  start_app(varnel::testing::unused_port());
  const auto r = command("connect", {{"symbol", "AAPL"}, {"depth", 7}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value.rfind("IBKR connect failed: ", 0), 0u) << r.value;
  EXPECT_NE(r.value.find("refused"), std::string::npos) << r.value;
  const auto s = state_json();
  EXPECT_EQ(s["connected"], false);
  EXPECT_EQ(s["symbol"], "AAPL");
  EXPECT_TRUE(s["company_info"].is_null());
  EXPECT_EQ(s["ibkr_rows"], 10);
  EXPECT_TRUE(app->data_events().empty());
  EXPECT_TRUE(app->titles().empty());
  // The page learns why: the health says so, with the connection's failure.
  const auto health = app->events("session-health");
  ASSERT_FALSE(health.empty());
  EXPECT_EQ(health.front().payload["state"], "connecting");
  EXPECT_EQ(health.back().payload["state"], "disconnected");
  EXPECT_EQ(health.back().payload["kind"], "refused");
  EXPECT_EQ(health.back().payload["message"], r.value);
}

TEST_F(Session, StateAtStartUpAndAfterADisconnect) {
  GatewaySim sim;
  start_app(sim.port());
  EXPECT_EQ(command("get_state").value,
            R"({"symbol":null,"connected":false,"depth":7,"ibkr_rows":10,"company_info":null,)"
            R"("heatmap":false,"profile":false,"footprint":false})");
  // A disconnect with nothing running still reports the state and resets the title.
  ASSERT_TRUE(command("disconnect").ok);
  EXPECT_EQ(app->data_events().back().raw, R"({"connected":false,"symbol":null,"ibkr_rows":10})");
  EXPECT_EQ(app->events().back().payload["state"], "disconnected");
  EXPECT_EQ(app->titles().back(), "Corvane");

  ASSERT_TRUE(command("connect", {{"symbol", "AAPL"}, {"depth", 7}}).ok);
  const auto info = state_json()["company_info"];
  ASSERT_TRUE(command("disconnect").ok);
  EXPECT_EQ(app->events("connection-status").back().raw,
            R"({"connected":false,"symbol":"AAPL","ibkr_rows":10})");
  const auto s = state_json();
  EXPECT_EQ(s["connected"], false);
  EXPECT_EQ(s["symbol"], "AAPL");
  EXPECT_EQ(s["company_info"], info);
  app->clear();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(app->events("depth-update").empty()) << "no loop runs after a disconnect";
}

TEST_F(Session, ConnectRejectsABlankSymbolAndRaisesDepthZeroToOne) {
  GatewaySim sim;
  start_app(sim.port());
  const auto blank = command("connect", {{"symbol", " \t "}, {"depth", 30}});
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.value, "Symbol cannot be empty");
  EXPECT_EQ(state_json()["depth"], 7);
  EXPECT_TRUE(app->events().empty());  // not even a health report: nothing started
  ASSERT_TRUE(command("connect", {{"symbol", "IBM"}, {"depth", 0}}).ok);
  EXPECT_EQ(state_json()["depth"], 1);
}

TEST_F(Session, SetDepthRepublishesRestartsOrOnlyRaisesTheRowCount) {
  GatewaySim sim;
  start_app(sim.port());
  // No symbol ever set: the row count is raised, nothing restarts.
  ASSERT_TRUE(command("set_depth", {{"depth", 12}}).ok);
  auto s = state_json();
  EXPECT_EQ(s["depth"], 12);
  EXPECT_EQ(s["ibkr_rows"], 17);
  EXPECT_TRUE(app->events().empty());

  // Running with 10 rows: a smaller depth only republishes.
  ASSERT_TRUE(command("set_depth", {{"depth", 7}}).ok);
  ASSERT_TRUE(command("connect", {{"symbol", "AAPL"}, {"depth", 7}}).ok);
  EXPECT_EQ(state_json()["ibkr_rows"], 10);
  ASSERT_TRUE(app->wait_for("depth-update"));
  app->clear();
  ASSERT_TRUE(command("set_depth", {{"depth", 2}}).ok);
  EXPECT_TRUE(app->wait_until([](const auto& e) {
    return e.name == "depth-update" && e.payload["bids"].size() == 2;
  }));
  ASSERT_TRUE(command("set_depth", {{"depth", 8}}).ok);
  EXPECT_TRUE(app->wait_until([](const auto& e) {
    return e.name == "depth-update" && e.payload["bids"].size() > 2;
  }));
  EXPECT_TRUE(app->events("connection-status").empty()) << "no restart";
  EXPECT_EQ(state_json()["ibkr_rows"], 10);

  // A depth above the row count restarts the session with that many rows.
  ASSERT_TRUE(command("set_depth", {{"depth", 12}}).ok);
  const auto statuses = app->events("connection-status");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].raw, R"({"connected":true,"symbol":"AAPL","ibkr_rows":12})");
  EXPECT_EQ(state_json()["ibkr_rows"], 12);
}

TEST_F(Session, ADisconnectDuringASlowStartWins) {
  GatewaySim sim({"--handshake-delay-ms", "1500"});
  start_app(sim.port());
  std::atomic<int> connect_ok{-1};
  auto pending = varnel::runtime::spawn(rt.executor(), connect_in_background(app, state, "AAPL", connect_ok));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(command("disconnect").ok);
  run_blocking(rt.executor(), pending.join(), std::chrono::seconds(30));
  EXPECT_EQ(connect_ok.load(), 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(state_json()["connected"], false);
  EXPECT_EQ(app->events("connection-status").back().payload["connected"], false);
  EXPECT_TRUE(app->events("depth-update").empty());
}

TEST_F(Session, WindowCommandsReachTheShell) {
  GatewaySim sim;
  start_app(sim.port());
  EXPECT_TRUE(command("set_always_on_top", {{"enabled", true}}).ok);
  EXPECT_TRUE(app->on_top());
  EXPECT_TRUE(command("set_always_on_top", {{"enabled", false}}).ok);
  EXPECT_FALSE(app->on_top());
  EXPECT_TRUE(command("set_extra_width", {{"width", 600}}).ok);
  EXPECT_EQ(app->extra_width(), 600u);
  EXPECT_TRUE(command("close_window").ok);
  EXPECT_FALSE(command("no_such_command").ok);
}

TEST_F(Session, AutoConnectCleansTheSymbolAndLogsAFailure) {
  varnel::testing::LogCapture log;
  {
    GatewaySim sim;
    start_app(sim.port());
    varnel_gui::auto_connect(rt.executor(), app, state, std::string(" aapl "));
    ASSERT_TRUE(app->wait_for("connection-status"));
    EXPECT_EQ(app->events("connection-status").front().payload["symbol"], "AAPL");
    command("disconnect");
  }
  app->clear();
  start_app(varnel::testing::unused_port());
  varnel_gui::auto_connect(rt.executor(), app, state, std::string("   "));
  varnel_gui::auto_connect(rt.executor(), app, state, std::nullopt);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(log.matching("Auto-connect", "varnel_gui"), std::vector<std::string>{});
  varnel_gui::auto_connect(rt.executor(), app, state, std::string("MSFT"));
  ASSERT_TRUE(log.wait_for("Auto-connect failed", 20, "varnel_gui"));
  const auto failures = log.matching("Auto-connect failed", "varnel_gui");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].rfind("ERROR Auto-connect failed: IBKR connect failed: ", 0), 0u) << failures[0];
  // A hint at what to check goes with it.
  const auto hints = log.matching("No TWS API session at 127.0.0.1:", "varnel_gui");
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0].rfind("WARN No TWS API session", 0), 0u) << hints[0];
  EXPECT_NE(hints[0].find("Enable ActiveX and Socket Clients"), std::string::npos) << hints[0];
  EXPECT_TRUE(app->data_events().empty());
  EXPECT_EQ(app->events("session-health").back().payload["state"], "disconnected");
  // A later connect from the page still works normally once a gateway listens.
  GatewaySim sim;
  start_app(sim.port());
  EXPECT_TRUE(command("connect", {{"symbol", "MSFT"}, {"depth", 7}}).ok);
}

TEST(CleanSymbol, TrimsUnicodeWhiteSpaceAndUpperCases) {
  const std::pair<const char*, const char*> cases[] = {
      {"  msft ", "MSFT"},        {"\t\naapl\r\n", "AAPL"},    {"brk.b", "BRK.B"},
      {"\xC2\xA0nvda\xE3\x80\x80", "NVDA"},  // no-break space, ideographic space
      {"   ", ""},                {"", ""},                     {"soci\xC3\xA9t\xC3\xA9", "SOCI\xC3\x89T\xC3\x89"},
      {"a b", "A B"},             {"\xFF" "x", "\xFF" "X"},    // a stray byte is kept
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(varnel_gui::clean_symbol(raw), want) << raw;
}

}  // namespace
