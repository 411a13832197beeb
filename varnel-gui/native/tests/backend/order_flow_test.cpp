// The session's order flow as the page receives it ("order-flow"), against the simulator on
// 127.0.0.1: asked for before anything is sent, snapshots after each ask, levels and bars only as
// asked, one flow per symbol's session, and volumes that add up to the prints the tape got.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

class OrderFlow : public Session {
 protected:
  bool ask(bool profile, bool footprint) {
    return command("set_order_flow", {{"profile", profile}, {"footprint", footprint}}).ok;
  }
  bool wait_for_flow(std::size_t count = 1) { return app->wait_for("order-flow", count); }
};

std::int64_t total(const json& record) {
  const auto& v = record["volumes"];
  return v[0].get<std::int64_t>() + v[1].get<std::int64_t>() + v[2].get<std::int64_t>();
}

// Events from `from` on: the shares the tape got, and the last order-flow record's volumes.
struct Tally {
  std::int64_t tape = 0;
  std::int64_t flow = -1;  // no record yet
};
Tally tally(const std::vector<RecordedEvent>& events, std::size_t from = 0) {
  Tally t;
  for (std::size_t i = from; i < events.size(); ++i) {
    if (events[i].name == "trade-update") t.tape += events[i].payload["size"].get<std::int64_t>();
    // The past prints the tape was told count as well.
    if (events[i].name == "past-prints") {
      for (const auto& p : events[i].payload["prints"]) t.tape += p["size"].get<std::int64_t>();
    }
    if (events[i].name == "order-flow") t.flow = total(events[i].payload);
  }
  return t;
}

// The index of the first event named `name` at or after `from` for which `pred` holds.
std::size_t find_event(const std::vector<RecordedEvent>& events, const std::string& name,
                       const std::function<bool(const json&)>& pred, std::size_t from = 0) {
  for (std::size_t i = from; i < events.size(); ++i) {
    if (events[i].name == name && pred(events[i].payload)) return i;
  }
  return events.size();
}

std::vector<std::string> keys_in_order(const nlohmann::ordered_json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}
std::vector<std::string> keys_in_order(const std::string& raw) {
  return keys_in_order(nlohmann::ordered_json::parse(raw));
}

TEST_F(OrderFlow, NothingUntilAskedThenASnapshotWithWhatWasAskedFor) {
  GatewaySim sim({"--trade-rate", "20"});
  start_app(sim.port());
  ASSERT_TRUE(command("connect", {{"symbol", "AAPL"}, {"depth", 7}}).ok);
  ASSERT_TRUE(app->wait_for("trade-update", 5));
  ASSERT_TRUE(app->wait_for("depth-update", 5));
  EXPECT_TRUE(app->events("order-flow").empty()) << "the page has not asked";

  const std::vector<std::string> totals{"time_ms", "snapshot", "delta", "cvd",  "vwap",
                                        "volumes", "poc",      "vah",   "val"};
  struct Case {
    const char* name;
    bool profile, footprint;
  };
  const Case cases[] = {
      {"statistics only", false, false},
      {"profile", true, false},
      {"footprint", false, true},
      {"both", true, true},
      {"statistics only again", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app->clear();
    ASSERT_TRUE(ask(c.profile, c.footprint));
    // A record read before the ask may still go out; the ask's answer is the first snapshot.
    ASSERT_TRUE(app->wait_until([](const RecordedEvent& e) {
      return e.name == "order-flow" && e.payload["snapshot"] == true;
    }));
    ASSERT_TRUE(app->wait_until_all([](const auto& events) {
      std::size_t after_snapshot = 0;
      bool seen = false;
      for (const auto& e : events) {
        if (e.name != "order-flow") continue;
        seen = seen || e.payload["snapshot"] == true;
        after_snapshot += seen && e.payload["snapshot"] == false;
      }
      return after_snapshot >= 3;
    }));
    const auto records = app->events("order-flow");
    bool seen_snapshot = false;
    for (const auto& r : records) {
      if (!seen_snapshot && r.payload["snapshot"] != true) continue;
      SCOPED_TRACE(r.raw);
      if (seen_snapshot) {
        EXPECT_EQ(r.payload["snapshot"], false) << "one snapshot per ask";
      }
      seen_snapshot = true;
      auto expected = totals;
      if (c.profile) expected.push_back("levels");
      if (c.footprint) expected.push_back("bars");
      EXPECT_EQ(keys_in_order(r.raw), expected);
    }
    const auto& first = *std::find_if(records.begin(), records.end(),
                                      [](const auto& r) { return r.payload["snapshot"] == true; });
    if (c.profile) {
      // The snapshot's levels hold the session's whole volume.
      std::int64_t in_levels = 0;
      for (const auto& level : first.payload["levels"]) {
        ASSERT_EQ(level.size(), 4u);
        in_levels += level[1].get<std::int64_t>() + level[2].get<std::int64_t>() + level[3].get<std::int64_t>();
      }
      EXPECT_EQ(in_levels, total(first.payload));
      EXPECT_GT(in_levels, 0);
    }
    if (c.footprint) {
      ASSERT_FALSE(first.payload["bars"].empty());
      EXPECT_EQ(keys_in_order(nlohmann::ordered_json::parse(first.raw)["bars"].back()),
                (std::vector<std::string>{"start_ms", "volume", "delta", "poc", "levels"}));
    }
  }
}

// Prints the odd-price filter refuses reach neither the tape nor the flow; every other print is
// counted once, on one side or as unknown, and the simulator's prints mostly have a side.
TEST_F(OrderFlow, VolumesAddUpToThePrintsTheTapeGot) {
  struct Case {
    const char* name;
    std::vector<std::string> switches;
  };
  const Case cases[] = {
      {"plain", {}},
      {"odd prices among the prints", {"--odd-values"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto switches = c.switches;
    // The streams pause for good after a while, so the tape and the flow can be compared at rest.
    for (const char* s : {"--trade-rate", "40", "--farm-broken-after-ms", "1500", "--farm-broken-ms", "0"}) {
      switches.emplace_back(s);
    }
    GatewaySim sim(switches);
    start_app(sim.port());
    app->clear();
    ASSERT_TRUE(ask(true, false));
    ASSERT_TRUE(command("connect", {{"symbol", "AAPL"}, {"depth", 7}}).ok);
    ASSERT_TRUE(app->wait_until([](const RecordedEvent& e) {
      return e.name == "session-health" && e.payload["code"] == 2103;
    })) << "the streams pause";
    ASSERT_TRUE(app->wait_until_all([](const auto& events) {
      const auto t = tally(events);
      return t.tape > 0 && t.flow == t.tape;
    })) << "tape " << tally(app->events()).tape << ", flow " << tally(app->events()).flow;
    // A fresh ask's snapshot says the same, side by side and level by level.
    const auto before = app->events().size();
    ASSERT_TRUE(ask(true, false));
    ASSERT_TRUE(app->wait_until_all([&](const auto& events) {
      return find_event(events, "order-flow", [](const json& p) { return p["snapshot"] == true; }, before) <
             events.size();
    }));
    const auto events = app->events();
    const auto& snapshot =
        events[find_event(events, "order-flow", [](const json& p) { return p["snapshot"] == true; }, before)].payload;
    const auto tape = tally(events).tape;
    EXPECT_EQ(total(snapshot), tape);
    std::int64_t in_levels = 0;
    for (const auto& level : snapshot["levels"]) {
      EXPECT_GT(level[0].get<double>(), 0.0) << level.dump();
      in_levels += level[1].get<std::int64_t>() + level[2].get<std::int64_t>() + level[3].get<std::int64_t>();
    }
    EXPECT_EQ(in_levels, tape);
    const auto sell = snapshot["volumes"][0].get<std::int64_t>();
    const auto buy = snapshot["volumes"][1].get<std::int64_t>();
    const auto unknown = snapshot["volumes"][2].get<std::int64_t>();
    EXPECT_GT(sell, 0);
    EXPECT_GT(buy, 0);
    EXPECT_LT(unknown, tape / 4) << "most prints are at the touch or follow a print";
    EXPECT_EQ(snapshot["cvd"].get<std::int64_t>(), buy - sell);
    const double vwap = snapshot["vwap"].get<double>();
    EXPECT_GE(vwap, snapshot["val"].get<double>() - 1.0);
    EXPECT_LE(vwap, snapshot["vah"].get<double>() + 1.0);
    command("disconnect");
  }
}

// The flow is the symbol's: another symbol starts it over; a reconnect and a restart of the same
// symbol with more rows carry it on.
TEST_F(OrderFlow, ASwitchStartsOverAReconnectAndARestartCarryOn) {
  GatewaySim sim({"--trade-rate", "10", "--restart-after-ms", "1500", "--restart-down-ms", "300"});
  start_app(sim.port());
  state->reconnect_delays = {100ms};
  ASSERT_TRUE(ask(false, false));
  ASSERT_TRUE(command("connect", {{"symbol", "AAPL"}, {"depth", 7}}).ok);
  const auto reconnected = [](const auto& events) {
    std::size_t statuses = 0;
    for (const auto& e : events) statuses += e.name == "connection-status";
    return statuses >= 3;  // live, lost, live again
  };
  ASSERT_TRUE(app->wait_until_all(reconnected, 20s));
  // The last record before the loss, and the first after the new connection is live.
  auto events = app->events();
  const auto lost = find_event(events, "connection-status", [](const json& p) { return p["connected"] == false; });
  std::int64_t before_loss = -1;
  for (std::size_t i = 0; i < lost; ++i) {
    if (events[i].name == "order-flow") before_loss = total(events[i].payload);
  }
  ASSERT_GT(before_loss, 0);
  const auto back = [&](const auto& all) {
    return find_event(all, "connection-status", [](const json& p) { return p["connected"] == true; }, lost);
  };
  ASSERT_TRUE(app->wait_until_all([&](const auto& all) {
    return find_event(all, "order-flow", [](const json&) { return true; }, back(all)) < all.size();
  }));
  events = app->events();
  const auto after_loss = find_event(events, "order-flow", [](const json&) { return true; }, back(events));
  EXPECT_GE(total(events[after_loss].payload), before_loss) << "the flow goes on from where it was";

  // A restart of the same symbol with more rows: the first record is whole and carries on.
  ASSERT_TRUE(wait_for_flow());
  events = app->events();
  const auto carried = tally(events).flow;
  const auto restart_at = events.size();
  ASSERT_TRUE(command("set_depth", {{"depth", 20}}).ok);
  ASSERT_TRUE(app->wait_until_all([&](const auto& all) {
    return find_event(all, "order-flow", [](const json&) { return true; },
                      find_event(all, "connection-status", [](const json& p) { return p["connected"] == true; },
                                 restart_at)) < all.size();
  }));
  events = app->events();
  const auto status = find_event(events, "connection-status", [](const json&) { return true; }, restart_at);
  const auto first = find_event(events, "order-flow", [](const json&) { return true; }, status);
  EXPECT_EQ(events[first].payload["snapshot"], true) << "a new session's first record is whole";
  EXPECT_GE(total(events[first].payload), carried);

  // Another symbol: its flow counts only its own prints, from its first record on.
  const auto switch_at = app->events().size();
  ASSERT_TRUE(command("connect", {{"symbol", "MSFT"}, {"depth", 7}}).ok);
  ASSERT_TRUE(app->wait_until_all([&](const auto& all) {
    const auto from =
        find_event(all, "connection-status", [](const json& p) { return p["symbol"] == "MSFT"; }, switch_at);
    const auto t = tally(all, from);
    return from < all.size() && t.tape > 0 && t.flow == t.tape;
  })) << "the switch starts the flow over";
  events = app->events();
  const auto msft = find_event(events, "connection-status", [](const json& p) { return p["symbol"] == "MSFT"; }, switch_at);
  const auto msft_first = find_event(events, "order-flow", [](const json&) { return true; }, msft);
  EXPECT_EQ(events[msft_first].payload["snapshot"], true);
  EXPECT_LT(total(events[msft_first].payload), carried);
}

}  // namespace
