// Commands that arrive while a session is still stopping or still in its handshake, against the
// simulator on 127.0.0.1: what the page is told last is what the last command asked for.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "session_fixture.hpp"
#include "support/gateway_sim.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using varnel::testing::GatewaySim;

namespace {

using varnel_gui::testing::RecordedEvent;
using varnel_gui::testing::RecordingApp;
using varnel_gui::testing::Session;

// Lets a held emit go on however the test ends, so no runtime thread stays parked in it.
struct ReleaseOnExit {
  RecordingApp& app;
  ~ReleaseOnExit() { app.release_held(); }
};

// Polls `done` until it holds; false after `limit`. For conditions no event announces.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

bool went_live(const RecordingApp& app, const std::string& symbol) {
  for (const auto& e : app.events("connection-status")) {
    if (e.payload["connected"] == true && e.payload["symbol"] == symbol) return true;
  }
  return false;
}

class SessionOrder : public Session {
 protected:
  // The page's last word: the last status event, the last health and the title. A live session
  // may still wait for its first book: its health is awaited.
  void expect_last_word(bool connected, const std::string& symbol, const std::string& health,
                        const std::string& title) {
    ASSERT_TRUE(app->wait_until([&](const RecordedEvent& e) {
      return e.name == "session-health" && e.payload["state"] == health && e.payload["symbol"] == symbol;
    }));
    const auto status = app->events("connection-status");
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back().payload["connected"], connected) << status.back().raw;
    EXPECT_EQ(status.back().payload["symbol"], symbol) << status.back().raw;
    const auto told = app->events("session-health");
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back().payload["state"], health) << told.back().raw;
    EXPECT_EQ(told.back().payload["symbol"], symbol) << told.back().raw;
    ASSERT_FALSE(app->titles().empty());
    EXPECT_EQ(app->titles().back(), title);
    const auto s = state_json();
    EXPECT_EQ(s["connected"], connected);
    EXPECT_EQ(s["symbol"], symbol);
  }
};

// The old session's stop is held open (its depth loop stalls in an emit, as behind a busy page
// bridge) while a disconnect and then a connect arrive. The disconnect tells the page before the
// new session is live, never over it: the new session is the page's last word.
TEST_F(SessionOrder, AConnectRightAfterADisconnectIsNotOverwrittenByTheDisconnect) {
  GatewaySim sim;
  start_app(sim.port());
  ASSERT_TRUE(command("connect", {{"symbol", "AAPL"}, {"depth", 7}}).ok);
  ASSERT_TRUE(app->wait_for("depth-update"));
  app->hold_next("depth-update");
  ReleaseOnExit release{*app};
  ASSERT_TRUE(app->wait_held());

  auto answers = spawn_back_to_back({{"disconnect", json::object()},
                                     {"connect", {{"symbol", "MSFT"}, {"depth", 7}}}});
  // The connect waits for the stop to end, or goes live meanwhile (as it did when nothing held
  // it back); either way its chance has come before the stop is let go.
  ASSERT_TRUE(eventually([&] { return went_live(*app, "MSFT") || state->session.waiting() > 0; }));
  app->release_held();
  for (auto& answer : answers) {
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    const auto r = answer.get();
    EXPECT_TRUE(r.ok) << r.value;
  }
  expect_last_word(true, "MSFT", "live", "MSFT Corvane");
  // The disconnect's report came before the new session, not after it.
  const auto status = app->events("connection-status");
  ASSERT_GE(status.size(), 3u);
  EXPECT_EQ(status[status.size() - 2].raw, R"({"connected":false,"symbol":"AAPL","ibkr_rows":10})");
}

// A start whose handshake TWS holds open (accepted, never answered) is stopped by the next command
// instead of being waited for: a later connect goes live at once and the held start answers as one
// that stepped aside; a disconnect cancels it. The held handshake is never let go, and its time-out
// is long: a command that waited for it would not answer within the test's bounded waits.
TEST_F(SessionOrder, AHeldHandshakeIsStoppedByTheNextCommandNotWaitedFor) {
  struct Case {
    const char* name;
    std::pair<std::string, json> next;
    const char* held_answer;  // the held start's answer: null, or its error text
    bool connected;
    const char* symbol;
    const char* health;
    const char* title;
  };
  const Case cases[] = {
      {"a later connect", {"connect", {{"symbol", "MSFT"}, {"depth", 7}}}, "null", true, "MSFT", "live",
       "MSFT Corvane"},
      {"a disconnect", {"disconnect", json::object()}, "Connect cancelled by disconnect", false, "AAPL",
       "disconnected", "Corvane"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GatewaySim sim({"--silent-first", "1"});
    start_app(sim.port());
    state->client_options.handshake_timeout = 300s;
    app->clear();
    auto held = spawn_back_to_back({{"connect", {{"symbol", "AAPL"}, {"depth", 7}}}});
    ASSERT_TRUE(sim.wait_for_request("HELLO"));
    auto next = spawn_back_to_back({c.next});
    ASSERT_EQ(next[0].wait_for(20s), std::future_status::ready)
        << "the next command waited for the held handshake";
    const auto r = next[0].get();
    EXPECT_TRUE(r.ok) << r.value;
    ASSERT_EQ(held[0].wait_for(20s), std::future_status::ready);
    const auto held_answer = held[0].get();
    EXPECT_EQ(held_answer.value, c.held_answer);
    expect_last_word(c.connected, c.symbol, c.health, c.title);
    EXPECT_EQ(sim.requests_of("HELLO").size(), c.connected ? 2u : 1u);
    command("disconnect");
  }
}

}  // namespace
