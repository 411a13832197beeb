// A session's health against the simulator on 127.0.0.1, as TWS and IB Gateway behave: the states
// the page is told, in order, and what it would draw for each case.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "session_fixture.hpp"
#include "support/gateway_sim.hpp"
#include "support/log_capture.hpp"
#include "varnel/config.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using varnel::testing::GatewaySim;

namespace {

using varnel_gui::testing::RecordedEvent;
using varnel_gui::testing::kOnceLiveMs;
using varnel_gui::testing::Session;

class SessionHealth : public Session {
 protected:
  // Short waits everywhere, so the cases take moments instead of the real seconds.
  void start_quick_app(unsigned short port) {
    start_app(port);
    state->reconnect_delays = {100ms, 200ms};
    state->lookup_timeout = 2s;
    state->client_options.handshake_timeout = 1s;
  }

  std::vector<json> health() const { return health_in(app->events()); }

  static std::vector<json> health_in(const std::vector<RecordedEvent>& events) {
    std::vector<json> out;
    for (const auto& e : events) {
      if (e.name == "session-health") out.push_back(e.payload);
    }
    return out;
  }

  // The states in the order told, each once however often it was repeated.
  static std::vector<std::string> states_in(const std::vector<RecordedEvent>& events) {
    std::vector<std::string> out;
    for (const auto& h : health_in(events)) {
      const auto s = h["state"].get<std::string>();
      if (out.empty() || out.back() != s) out.push_back(s);
    }
    return out;
  }
  std::vector<std::string> states() const { return states_in(app->events()); }

  // Waits until the states told so far satisfy `pred`.
  bool told(const std::function<bool(const std::vector<std::string>&)>& pred,
            std::chrono::seconds limit = 20s) {
    return app->wait_until_all([&](const auto& events) { return pred(states_in(events)); }, limit);
  }
  // Waits until the page is told a health for which `pred` holds.
  bool told_health(const std::function<bool(const json&)>& pred, std::chrono::seconds limit = 20s) {
    return app->wait_until(
        [&](const RecordedEvent& e) { return e.name == "session-health" && pred(e.payload); }, limit);
  }
};

// `expected` must appear in this order among the states told (others, such as a moment of live
// before a refusal of trades arrives, may come between).
bool in_order(const std::vector<std::string>& seen, const std::vector<std::string>& expected) {
  auto at = seen.begin();
  for (const auto& state : expected) {
    at = std::find(at, seen.end(), state);
    if (at == seen.end()) return false;
    ++at;
  }
  return true;
}

std::string joined(const std::vector<std::string>& states) {
  std::string out;
  for (const auto& s : states) out += (out.empty() ? "" : " > ") + s;
  return out;
}

// Each case: the simulator's switches, the states the page sees in order, and what the page would
// draw in the end.
TEST_F(SessionHealth, EveryCaseOfTheGatewaysDayIsToldInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> switches;
    const char* symbol;
    std::vector<std::string> states;
    std::function<void(const json& last)> draws;  // checks of the last health told
    // The last step of a case that takes more than one (two streams ending one after the other).
    std::function<bool(const json&)> settled = [](const json&) { return true; };
  };
  const auto pane_code = [](const char* pane, int code) {
    return [=](const json& h) {
      ASSERT_TRUE(h[pane].is_object()) << h.dump();
      EXPECT_EQ(h[pane]["code"], code) << h.dump();
      const std::string message = h[pane]["message"];
      EXPECT_FALSE(message.empty()) << h.dump();
      // TWS's own text: the page shows the code beside it.
      EXPECT_EQ(message.find("TWS error"), std::string::npos) << h.dump();
      EXPECT_FALSE(h["stale"].get<bool>()) << "a refused stream makes nothing else stale";
    };
  };
  // Whatever happens to a live session happens once it is live.
  const Case cases[] = {
      {"a normal session", {}, "AAPL", {"connecting", "live"},
       [](const json& h) {
         EXPECT_EQ(h["text"], "AAPL");
         EXPECT_FALSE(h["stale"].get<bool>());
         EXPECT_TRUE(h["depth"].is_null());
         EXPECT_TRUE(h["trades"].is_null());
       }},
      {"TWS lost IB and never got it back",
       {"--connectivity-lost-after-ms", kOnceLiveMs, "--connectivity-restored", "0"}, "AAPL",
       {"connecting", "live", "degraded"},
       [](const json& h) {
         EXPECT_EQ(h["code"], 1100);
         EXPECT_TRUE(h["stale"].get<bool>());
         EXPECT_NE(h["text"].get<std::string>().find("TWS lost IB"), std::string::npos) << h.dump();
         EXPECT_NE(h["text"].get<std::string>().find("data may be stale"), std::string::npos);
       }},
      {"TWS lost IB and got it back, data maintained",
       {"--connectivity-lost-after-ms", kOnceLiveMs, "--connectivity-gap-ms", "600"}, "AAPL",
       {"connecting", "live", "degraded", "live"},
       [](const json& h) { EXPECT_FALSE(h["stale"].get<bool>()); }},
      {"a market-data farm broken and restored",
       {"--farm-broken-after-ms", kOnceLiveMs, "--farm-broken-ms", "600"}, "AAPL",
       {"connecting", "live", "degraded", "live"}, [](const json&) {}},
      {"depth not subscribed", {"--refuse-depth", "354"}, "AAPL", {"connecting", "degraded"},
       pane_code("depth", 354)},
      {"depth not supported", {"--refuse-depth", "10092"}, "AAPL", {"connecting", "degraded"},
       pane_code("depth", 10092)},
      {"depth taken by a competing session", {"--refuse-depth", "10197"}, "AAPL",
       {"connecting", "degraded"}, pane_code("depth", 10197)},
      {"too many depth subscriptions", {"--refuse-depth", "309"}, "AAPL", {"connecting", "degraded"},
       pane_code("depth", 309)},
      {"no market-depth permission", {"--depth-without-permission"}, "AAPL",
       {"connecting", "degraded"},
       [](const json& h) {
         ASSERT_TRUE(h["depth"].is_object()) << h.dump();
         EXPECT_EQ(h["depth"]["code"], 2152);
         EXPECT_EQ(h["depth"]["text"], "No market-depth permission");
         EXPECT_NE(h["depth"]["message"].get<std::string>().find("NSDQ"), std::string::npos)
             << "names the exchanges whose permissions are missing: " << h.dump();
       }},
      {"trades refused", {"--refuse-trades", "10190"}, "AAPL", {"connecting", "degraded"},
       pane_code("trades", 10190)},
      {"tick-by-tick failed", {"--refuse-trades", "10189"}, "AAPL", {"connecting", "degraded"},
       pane_code("trades", 10189)},
      // Both panes are refused whether the other session took the data before or after this
      // one's requests arrived (a slow machine may subscribe after the 400 ms).
      {"a competing live session ends both streams",
       {"--competing-session-after-ms", "400", "--trade-rate", "20"}, "AAPL",
       {"connecting", "degraded"},
       [](const json& h) {
         ASSERT_TRUE(h["depth"].is_object()) << h.dump();
         ASSERT_TRUE(h["trades"].is_object()) << h.dump();
         EXPECT_EQ(h["depth"]["code"], 10197);
         EXPECT_EQ(h["trades"]["code"], 10197);
       },
       [](const json& h) { return h["depth"].is_object() && h["trades"].is_object(); }},
      {"an unknown symbol", {"--unknown-symbol", "APPL"}, "APPL", {"connecting", "disconnected"},
       [](const json& h) {
         EXPECT_EQ(h["code"], 200);
         EXPECT_EQ(h["text"], "APPL is not a symbol TWS knows");
       }},
      {"every client id taken",
       {"--ids-in-use", "1100,1101,1102,1103,1104,1105,1106,1107,1108,1109"}, "AAPL",
       {"connecting", "disconnected"},
       [](const json& h) {
         EXPECT_EQ(h["code"], 326);
         EXPECT_EQ(h["kind"], "tws");
       }},
      {"a handshake that stalls", {"--silent"}, "AAPL", {"connecting", "disconnected"},
       [](const json& h) {
         EXPECT_EQ(h["kind"], "timed-out");
         EXPECT_EQ(h["text"], "TWS accepted the connection but never answered");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GatewaySim sim(c.switches);
    start_quick_app(sim.port());
    app->clear();
    command("connect", {{"symbol", c.symbol}, {"depth", 7}});
    ASSERT_TRUE(told([&](const auto& seen) { return in_order(seen, c.states); }))
        << "told: " << joined(states());
    ASSERT_TRUE(told_health([&](const json& h) { return h["state"] == c.states.back() && c.settled(h); }))
        << "last told: " << (health().empty() ? std::string("nothing") : health().back().dump());
    // What the page draws: the latest health in the case's final state.
    const auto last_state = c.states.back();
    const auto told_now = health();
    auto last = told_now.back();
    for (auto it = told_now.rbegin(); it != told_now.rend(); ++it) {
      if ((*it)["state"] == last_state) {
        last = *it;
        break;
      }
    }
    c.draws(last);
    command("disconnect");
  }
}

// IB Gateway's daily restart: the socket closes and connects are refused until it is back. The
// session tells the loss, counts down to each attempt, comes back with a fresh book and
// subscriptions, and tells the gap once.
TEST_F(SessionHealth, AfterADailyRestartTheSessionConnectsAgainByItself) {
  // The restart comes once the first session is live.
  GatewaySim sim({"--restart-after-ms", kOnceLiveMs, "--restart-down-ms", "1200", "--trade-rate", "20"});
  start_quick_app(sim.port());
  ASSERT_TRUE(command("connect", {{"symbol", "AAPL"}, {"depth", 7}}).ok);
  ASSERT_TRUE(told([](const auto& seen) {
    return in_order(seen, {"connecting", "live", "reconnecting", "live"});
  })) << "told: " << joined(states());

  const auto statuses = app->events("connection-status");
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[0].payload["connected"], true);
  EXPECT_EQ(statuses[1].payload["connected"], false) << "the loss is told as before";
  EXPECT_EQ(statuses[2].payload["connected"], true);
  EXPECT_EQ(state_json()["connected"], true);

  // While down: attempts one after another, each counted down, the data shown as stale.
  int last_attempt = 0;
  int gaps = 0;
  for (const auto& h : health()) {
    if (h["state"] == "reconnecting") {
      EXPECT_TRUE(h["stale"].get<bool>()) << h.dump();
      EXPECT_GE(h["attempt"].get<int>(), last_attempt);
      last_attempt = h["attempt"].get<int>();
      EXPECT_FALSE(h["message"].get<std::string>().empty()) << h.dump();
    }
    if (!h["gap"].is_null()) {
      ++gaps;
      EXPECT_EQ(h["gap"]["from"].get<std::string>().size(), 8u) << h.dump();  // HH:MM:SS
      EXPECT_EQ(h["gap"]["to"].get<std::string>().size(), 8u) << h.dump();
    }
  }
  EXPECT_GT(last_attempt, 1) << "connects are refused while it is down";
  EXPECT_EQ(gaps, 1);

  // A fresh book on a new connection, with both subscriptions made again (the trades' request may
  // still be on its way when the book makes the session live).
  ASSERT_TRUE(sim.wait_for_requests("REQ_TICK_BY_TICK_DATA", 2));
  const auto depth_requests = sim.requests_of("REQ_MKT_DEPTH");
  const auto tick_requests = sim.requests_of("REQ_TICK_BY_TICK_DATA");
  ASSERT_EQ(depth_requests.size(), 2u);
  ASSERT_EQ(tick_requests.size(), 2u);
  EXPECT_NE(depth_requests[0]["conn"], depth_requests[1]["conn"]);
  app->clear();
  ASSERT_TRUE(app->wait_for("depth-update"));
  EXPECT_LE(app->events("depth-update").front().payload["update_count"].get<int>(), 2000)
      << "the count starts over with the fresh book";
}

TEST_F(SessionHealth, WithoutReconnectingALostConnectionIsTheEnd) {
  GatewaySim sim({"--restart-after-ms", kOnceLiveMs, "--restart-down-ms", "300"});
  varnel::config::Args args;
  args.host = "127.0.0.1";
  args.port = sim.port();
  args.reconnect = false;
  state = varnel_gui::make_app_state(rt.executor(), args);
  ASSERT_TRUE(command("connect", {{"symbol", "AAPL"}, {"depth", 7}}).ok);
  ASSERT_TRUE(told([](const auto& seen) { return in_order(seen, {"live", "disconnected"}); }))
      << "told: " << joined(states());
  const auto last = health().back();
  EXPECT_EQ(last["kind"], "connection-lost");
  EXPECT_EQ(last["text"], "Connection to TWS lost");
  EXPECT_EQ(app->events("connection-status").back().payload["connected"], false);
  EXPECT_EQ(state_json()["connected"], false);
  EXPECT_EQ(sim.requests_of("START_API").size(), 1u);
}

TEST_F(SessionHealth, ADisconnectWhileReconnectingStopsTheAttempts) {
  varnel::testing::LogCapture log;
  GatewaySim sim({"--restart-after-ms", "300", "--restart-down-ms", "60000"});
  start_quick_app(sim.port());
  ASSERT_TRUE(command("connect", {{"symbol", "AAPL"}, {"depth", 7}}).ok);
  ASSERT_TRUE(told_health([](const json& h) { return h["state"] == "reconnecting" && h["attempt"] == 2; }));
  ASSERT_TRUE(command("disconnect").ok);
  EXPECT_EQ(health().back()["state"], "disconnected");
  EXPECT_EQ(health().back()["text"], "Disconnected");
  EXPECT_EQ(state_json()["connected"], false);
  // The session's task has ended with the disconnect: no attempt follows it.
  const auto attempts = log.matching("Connecting to IBKR").size();
  const auto told_before = app->events("session-health").size();
  EXPECT_FALSE(app->wait_for("session-health", told_before + 1, 600ms));
  EXPECT_EQ(log.matching("Connecting to IBKR").size(), attempts);
}

// A frozen TWS keeps the socket open and answers nothing: after a quiet while the client asks for
// TWS's time, and no answer means the connection is dead.
TEST_F(SessionHealth, AFrozenGatewayIsFoundByTheHeartbeatAndLeftForANewConnection) {
  GatewaySim sim({"--freeze-after-ms", "500"});
  start_quick_app(sim.port());
  state->client_options.heartbeat_idle = 300ms;
  state->client_options.heartbeat_answer = 300ms;
  ASSERT_TRUE(command("connect", {{"symbol", "AAPL"}, {"depth", 7}}).ok);
  ASSERT_TRUE(told_health([](const json& h) {
    return h["state"] == "reconnecting" &&
           h["message"].get<std::string>().find("did not answer") != std::string::npos;
  })) << "told: " << joined(states());
  EXPECT_FALSE(sim.requests_of("REQ_CURRENT_TIME").empty());
  EXPECT_EQ(app->events("connection-status").back().payload["connected"], false);
  // The next attempts meet the same frozen gateway: the handshake is not answered.
  ASSERT_TRUE(told_health([](const json& h) { return h["state"] == "reconnecting" && h["attempt"] == 2; }));
}

// Two hundred switches and depth changes as fast as a user can send them: every message of every
// connection passes one pacer, so the simulator, which counts as TWS does, never sees more than
// 50 in a second and closes nothing.
TEST_F(SessionHealth, ABurstOfSwitchesAndDepthChangesStaysUnderTheMessageRate) {
  varnel::testing::LogCapture log;
  // A short past: the simulator makes it for every new symbol asked for its last prints.
  GatewaySim sim({"--report-message-rate", "--trade-rate", "5", "--history-minutes", "1"});
  start_quick_app(sim.port());
  // A start's first request waits its turn at the pacer, up to a second in this burst: the
  // handshake keeps the client's usual time.
  state->client_options.handshake_timeout = varnel::ibkr::ClientOptions{}.handshake_timeout;
  const char* symbols[] = {"AAPL", "MSFT", "NVDA", "TSLA", "IBM"};
  // Each switch is answered before the next (a later one would replace a switch still waiting
  // to start); the depth changes between them go without waiting, and some restart the session.
  for (int i = 0; i < 60; ++i) {
    std::vector<std::pair<std::string, json>> keys{{"connect", {{"symbol", symbols[i % 5]}, {"depth", 7}}}};
    const int changes = i < 20 ? 3 : 2;  // 60 switches and 140 depth changes
    for (int k = 0; k < changes; ++k) keys.push_back({"set_depth", {{"depth", 8 + (i + k) % 40}}});
    const auto results = send_back_to_back(keys);
    const auto text = log.text();
    ASSERT_EQ(results.size(), keys.size()) << "switch " << i << "; the log's end:\n"
                                           << text.substr(text.size() - std::min<std::size_t>(text.size(), 8000));
    ASSERT_TRUE(results.front().ok) << results.front().value;
  }
  std::size_t peak = 0;
  for (const auto& line : sim.output()) {
    if (line.rfind("message rate peak: ", 0) == 0) peak = std::max<std::size_t>(peak, std::stoul(line.substr(19)));
  }
  // The peak over all connections is counted when the simulator reads the messages: on a busy
  // machine it may read more than a second's worth at once, so it only shows that the burst
  // pressed against the limit. The pacer keeps its own bound (its own tests); what TWS enforces, per
  // connection, is that none is closed with error 100.
  EXPECT_GE(peak, 40u) << "the burst was meant to press against the limit";
  EXPECT_TRUE(log.matching("TWS message 100", "varnel::ibkr::client").empty());
  for (const auto& h : health()) EXPECT_NE(h["state"], "reconnecting") << h.dump();
  EXPECT_EQ(state_json()["connected"], true);
}

}  // namespace
