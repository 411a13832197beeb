// The window title names the symbol whose data the page shows, or none, against the simulator on
// 127.0.0.1: a switch drops the old symbol when its data is cleared, and the new one comes with
// its live data; a session that stays on its symbol keeps its title.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "session_fixture.hpp"
#include "support/gateway_sim.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using varnel::testing::GatewaySim;

namespace {

using varnel_gui::testing::RecordedEvent;
using varnel_gui::testing::Session;

class WindowTitle : public Session {
 protected:
  bool told_health(const std::function<bool(const json&)>& pred) {
    return app->wait_until(
        [&](const RecordedEvent& e) { return e.name == "session-health" && pred(e.payload); });
  }
  varnel_gui::CommandResult connect_to(const char* symbol) {
    return command("connect", {{"symbol", symbol}, {"depth", 7}});
  }
};

// Each case starts from AAPL live under "AAPL Corvane", does its step and lists the titles set
// after that, in order.
TEST_F(WindowTitle, NamesTheSymbolWhoseDataIsShownOrNone) {
  struct Case {
    const char* name;
    std::vector<std::string> switches;
    std::function<void()> step;
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {"a switch to a symbol TWS does not know (the lookup answers 200)",
       {"--unknown-symbol", "APPL"},
       [this] {
         const auto r = connect_to("APPL");
         EXPECT_FALSE(r.ok);
         EXPECT_NE(r.value.find("200"), std::string::npos) << r.value;
       },
       {"Corvane"}},
      {"a switch to a symbol whose depth TWS refuses as unknown (200)",
       {"--unknown-to-market-data", "APPL"},
       [this] {
         ASSERT_TRUE(connect_to("APPL").ok);
         ASSERT_TRUE(told_health([](const json& h) {
           return h["state"] == "disconnected" && h["code"] == 200;
         }));
       },
       {"Corvane", "APPL Corvane", "Corvane"}},
      {"a switch between two known symbols",
       {},
       [this] { ASSERT_TRUE(connect_to("MSFT").ok); },
       {"Corvane", "MSFT Corvane"}},
      {"a connect to the symbol already shown",
       {},
       [this] { ASSERT_TRUE(connect_to("AAPL").ok); },
       {"AAPL Corvane"}},
      {"a restart of the same symbol for more depth rows",
       {},
       [this] { ASSERT_TRUE(command("set_depth", {{"depth", 30}}).ok); },
       {"AAPL Corvane"}},
      {"a reconnect after the gateway's restart (the data stays shown, marked stale)",
       {"--restart-after-ms", "1000", "--restart-down-ms", "300"},
       [this] {
         // Live again: the health that follows the title of the new connection.
         ASSERT_TRUE(app->wait_until_all([](const std::vector<RecordedEvent>& events) {
           bool reconnecting = false;
           for (const auto& e : events) {
             if (e.name != "session-health") continue;
             reconnecting |= e.payload["state"] == "reconnecting";
             if (reconnecting && e.payload["state"] == "live") return true;
           }
           return false;
         }));
         EXPECT_EQ(app->events("connection-status").back().payload["connected"], true);
       },
       {"AAPL Corvane"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GatewaySim sim(c.switches);
    start_app(sim.port());
    app->clear();
    state->reconnect_delays = {100ms};
    ASSERT_TRUE(connect_to("AAPL").ok);
    ASSERT_EQ(app->titles().back(), "AAPL Corvane");
    const auto before = app->titles().size();
    c.step();
    const auto titles = app->titles();
    const std::vector<std::string> after(titles.begin() + static_cast<std::ptrdiff_t>(before), titles.end());
    EXPECT_EQ(after, c.titles);
    command("disconnect");
  }
}

}  // namespace
