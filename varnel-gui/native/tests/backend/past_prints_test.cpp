// Past prints in the session: the pieces (times of day, sides by the tick rule, the page's
// payload) and, against the simulator on 127.0.0.1, the last prints at the start, earlier pages
// within IB's pacing, a reconnect's gap filled, and the gap line kept with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "lib/live_edge.hpp"
#include "lib/past_prints.hpp"
#include "session_fixture.hpp"
#include "support/gateway_sim.hpp"
#include "varnel/ibkr/client.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using varnel::testing::GatewaySim;

namespace varnel_gui {
namespace {

using varnel::flow::Aggressor;
using varnel::ibkr::PastPrint;

constexpr std::int64_t kNoon = 1736942400;  // 2025-01-15 12:00:00 UTC

TEST(EpochSecondOf, ReadsATimeOfDayNearNow) {
  struct Case {
    const char* text;
    std::int64_t now;
    std::optional<std::int64_t> expected;
  };
  const std::int64_t midnight = kNoon + 12 * 3600;
  for (const Case& c : std::vector<Case>{
           {"12:00:00", kNoon, kNoon},
           {"11:59:58", kNoon, kNoon - 2},
           {"23:59:59", midnight + 1, midnight - 1},  // read just after midnight: the day before
           {"00:00:01", midnight - 1, midnight + 1},  // a clock a little behind the gateway's
           {"24:00:00", kNoon, std::nullopt},
           {"12:60:00", kNoon, std::nullopt},
           {"12:00", kNoon, std::nullopt},
           {"1a:00:00", kNoon, std::nullopt},
           {"12-00-00", kNoon, std::nullopt}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(epoch_second_of(c.text, c.now), c.expected);
  }
}

TEST(LiveEdge, KeepsTheFirstAndTheLatestSecond) {
  LiveEdge edge;
  EXPECT_TRUE(edge.first_second().empty());
  edge.add({"12:00:00", 10.0, 1, "A"}, kNoon);
  edge.add({"12:00:00", 10.1, 2, "B"}, kNoon);
  edge.add({"12:00:01", 10.2, 3, "C"}, kNoon + 1);
  edge.add({"12:00:03", 10.3, 4, "D"}, kNoon + 3);
  edge.add({"12:00:03", 10.4, 5, "E"}, kNoon + 3);
  edge.add({"garbage", 10.5, 6, "F"}, kNoon + 3);
  const auto exchanges = [](const std::vector<PastPrint>& prints) {
    std::string out;
    for (const auto& p : prints) out += p.exchange;
    return out;
  };
  EXPECT_EQ(exchanges(edge.first_second()), "AB");
  EXPECT_EQ(exchanges(edge.last_second()), "DE");
  EXPECT_EQ(edge.last_second().front(), (PastPrint{kNoon + 3, 10.3, 4.0, "D", 0, {}}));
}

TEST(InferSides, TheTickRuleRunsOverThePastPrintsAlone) {
  const std::vector<PastPrint> prints = {
      {kNoon, 10.00, 100, "A", 0, {}},      // nothing before: unknown
      {kNoon, 10.01, 50, "A", 0, {}},       // up: buy
      {kNoon + 1, 10.01, 10, "A", 0, {}},   // same price: as the move before it
      {kNoon + 1, 0.0, 10, "A", 0, {}},     // no trade: unknown, and no part of the rule
      {kNoon + 2, 9.99, 25.7, "A", 0, {}},  // down: sell; fractional shares are cut
  };
  const auto sides = infer_sides(prints);
  ASSERT_EQ(sides.size(), prints.size());
  const std::vector<Aggressor> expected = {Aggressor::Unknown, Aggressor::Buy, Aggressor::Buy,
                                           Aggressor::Unknown, Aggressor::Sell};
  for (std::size_t i = 0; i < sides.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(name(sides[i].side), name(expected[i]));
    EXPECT_EQ(sides[i].time_ms, prints[i].time * 1000);
  }
  EXPECT_EQ(sides[4].size, 25);
}

TEST(PastPrintsPayload, CarriesEachPrintWithItsInferredSideAndTheGap) {
  PastPrintsPayload p;
  p.kind = PastPrintsPayload::Kind::Gap;
  p.prints = {{(kNoon + 5) * 1000, 187.5, 100, Aggressor::Sell}};
  p.exchanges = {"NSDQ"};
  p.gap = DataGap{"11:59:00", "12:01:00"};
  EXPECT_EQ(json::parse(to_json(p)), json::parse(R"({"kind":"gap",
      "prints":[{"time":"12:00:05","time_ms":1736942405000,"price":187.5,"size":100,"exchange":"NSDQ","side":"sell"}],
      "live_from":null,"gap":{"from":"11:59:00","to":"12:01:00"},"problem":null,"inferred":true})"));
}

// ---- against the simulator ----

class PastPrintsSession : public testing::Session {
 protected:
  void start(const GatewaySim& sim, std::uint32_t backfill_minutes = 0) {
    varnel::config::Args args;
    args.host = "127.0.0.1";
    args.port = sim.port();
    args.backfill_minutes = backfill_minutes;
    state = make_app_state(rt.executor(), args);
    state->reconnect_delays = {100ms, 200ms};
    state->client_options.handshake_timeout = 2s;
    // IB's limits, but this test's own: other tests' requests are not counted against it.
    state->client_options.history_pacer = std::make_shared<varnel::ibkr::HistoryPacer>();
  }

  std::vector<json> batches(const std::string& kind) const {
    std::vector<json> out;
    for (const auto& e : app->events("past-prints")) {
      if (e.payload["kind"] == kind) out.push_back(e.payload);
    }
    return out;
  }
  bool wait_for_batch(const std::string& kind, std::chrono::seconds limit = 20s) {
    return app->wait_until([&](const testing::RecordedEvent& e) { return e.name == "past-prints" && e.payload["kind"] == kind; },
                           limit);
  }
  std::vector<json> problems() const {
    std::vector<json> out;
    for (const auto& e : app->events("past-prints")) {
      if (!e.payload["problem"].is_null()) out.push_back(e.payload);
    }
    return out;
  }
};

// The oldest page ends at the first print at or after the minutes asked for, counted from the
// session's start (a moment after the test's clock read): a few seconds of the simulator's
// irregular prints may lie between.
constexpr std::int64_t kReachSlackMs = 5000;

// (time_ms, price, size, exchange) of every print, for comparing batches.
using Key = std::tuple<std::int64_t, double, std::int64_t, std::string>;
std::vector<Key> keys_of(const json& prints) {
  std::vector<Key> out;
  for (const auto& p : prints) {
    out.emplace_back(p["time_ms"].get<std::int64_t>(), p["price"].get<double>(), p["size"].get<std::int64_t>(),
                     p["exchange"].get<std::string>());
  }
  return out;
}

TEST_F(PastPrintsSession, AQuietSymbolsTapeGetsItsLastPrintsBeforeAnyLiveOne) {
  // A print every few minutes, and half a day of them before the session.
  GatewaySim sim({"--trade-rate", "0.005", "--history-minutes", "720"});
  start(sim);
  ASSERT_TRUE(command("connect", {{"symbol", "AAPL"}, {"depth", 7}}).ok);
  ASSERT_TRUE(wait_for_batch("start"));
  const auto start = batches("start").front();
  EXPECT_TRUE(app->events("trade-update").empty()) << "no live print came first";
  const auto prints = start["prints"];
  ASSERT_GT(prints.size(), 100u);
  EXPECT_LE(prints.size(), 1000u);
  EXPECT_TRUE(std::is_sorted(prints.begin(), prints.end(),
                             [](const json& a, const json& b) { return a["time_ms"] < b["time_ms"]; }));
  EXPECT_LE(prints.back()["time_ms"].get<std::int64_t>(), start["live_from"].get<std::int64_t>());
  EXPECT_EQ(start["inferred"], true);
  EXPECT_EQ(prints.front()["side"], "unknown") << "the first has nothing before it";
  std::set<std::string> sides;
  for (const auto& p : prints) sides.insert(p["side"].get<std::string>());
  EXPECT_TRUE(sides.contains("buy") && sides.contains("sell"));
  EXPECT_TRUE(problems().empty());
}

TEST_F(PastPrintsSession, BackfillCoversTheMinutesNewestFirstWithoutADuplicateWithinPacing) {
  GatewaySim sim({"--trade-rate", "8", "--history-minutes", "30"});
  start(sim, 10);  // 10 minutes at 8 a second: the last 1000, then about four pages more
  const auto asked = std::chrono::system_clock::now();
  ASSERT_TRUE(command("connect", {{"symbol", "AAPL"}, {"depth", 7}}).ok);
  ASSERT_TRUE(app->wait_until_all(
      [](const auto& events) {
        return std::any_of(events.begin(), events.end(), [](const auto& e) {
          return e.name == "session-health" && e.payload["state"] == "live";
        });
      },
      20s));
  // Done when the oldest page reaches ten minutes back.
  const std::int64_t reach_ms =
      (std::chrono::duration_cast<std::chrono::seconds>(asked.time_since_epoch()).count() - 600) * 1000;
  ASSERT_TRUE(app->wait_until([&](const testing::RecordedEvent& e) {
    return e.name == "past-prints" && e.payload["kind"] == "earlier" && !e.payload["prints"].empty() &&
           e.payload["prints"].front()["time_ms"].get<std::int64_t>() <= reach_ms + kReachSlackMs;
  }, 60s)) << batches("earlier").size() << " pages";
  EXPECT_TRUE(problems().empty()) << problems().front().dump();

  // Newest first: each page ends where the one before began, and together with the start they
  // are one tape. The simulator repeats identical prints within a second, so a print twice is
  // judged at the seams: the second two batches share never holds the newer's prints again. One
  // print may well come twice in a row by chance; a run of two or more in the same order does not.
  std::size_t seams_judged = 0;
  std::vector<Key> tape = keys_of(batches("start").front()["prints"]);
  for (const auto& page : batches("earlier")) {
    auto older = keys_of(page["prints"]);
    ASSERT_FALSE(older.empty());
    const auto seam = std::get<0>(tape.front());
    ASSERT_LE(std::get<0>(older.back()), seam);
    std::vector<Key> older_run;
    for (const auto& k : older) {
      if (std::get<0>(k) == seam) older_run.push_back(k);
    }
    std::vector<Key> newer_run;
    for (const auto& k : tape) {
      if (std::get<0>(k) != seam) break;
      newer_run.push_back(k);
    }
    if (newer_run.size() >= 2) ++seams_judged;
    if (newer_run.size() >= 2 && older_run.size() >= newer_run.size()) {
      EXPECT_FALSE(std::equal(newer_run.begin(), newer_run.end(), older_run.end() - static_cast<std::ptrdiff_t>(newer_run.size())))
          << "the seam's second twice at " << seam;
    }
    older.insert(older.end(), tape.begin(), tape.end());
    tape = std::move(older);
  }
  EXPECT_GT(seams_judged, 0u);
  EXPECT_GT(tape.size(), 4000u);
  EXPECT_TRUE(std::is_sorted(tape.begin(), tape.end(),
                             [](const Key& a, const Key& b) { return std::get<0>(a) < std::get<0>(b); }));
  EXPECT_GE(std::get<0>(tape.front()), reach_ms) << "no more than asked for";
}

TEST_F(PastPrintsSession, ABurstOfRestartsAndSwitchesWithBackfillMeetsNoPacingError) {
  GatewaySim sim({"--trade-rate", "4", "--history-minutes", "10"});
  start(sim, 8);  // about two pages beyond the last 1000 for each start
  const std::vector<std::string> symbols = {"AAPL", "MSFT", "AAPL", "MSFT", "AAPL", "AAPL", "MSFT"};
  for (const auto& symbol : symbols) {
    const auto pages_before = sim.requests_of("REQ_HISTORICAL_TICKS").size();
    ASSERT_TRUE(command("connect", {{"symbol", symbol}, {"depth", 7}}).ok) << symbol;
    // Each start asks for its first page before the next replaces it.
    ASSERT_TRUE(sim.wait_for_requests("REQ_HISTORICAL_TICKS", pages_before + 1));
  }
  auto told = problems();
  // The last session's backfill reaches its minutes, whatever waits the pacer gave it.
  app->clear();
  const auto asked = std::chrono::system_clock::now();
  ASSERT_TRUE(command("connect", {{"symbol", "AAPL"}, {"depth", 7}}).ok);
  const std::int64_t reach_ms =
      (std::chrono::duration_cast<std::chrono::seconds>(asked.time_since_epoch()).count() - 8 * 60) * 1000;
  ASSERT_TRUE(app->wait_until([&](const testing::RecordedEvent& e) {
    return e.name == "past-prints" && e.payload["kind"] == "earlier" && !e.payload["prints"].empty() &&
           e.payload["prints"].front()["time_ms"].get<std::int64_t>() <= reach_ms + kReachSlackMs;
  }, 60s));
  for (const auto& p : problems()) told.push_back(p);
  EXPECT_TRUE(told.empty()) << told.front().dump();
}

// IB Gateway's daily restart: the gap's prints come after the reconnect and take its line's place.
TEST_F(PastPrintsSession, AReconnectsGapIsFilledWithItsPrints) {
  // Long enough before the restart for live prints on both sides of the gap.
  GatewaySim sim({"--restart-after-ms", "2000", "--restart-down-ms", "1500", "--trade-rate", "20",
                  "--history-minutes", "5"});
  start(sim);
  ASSERT_TRUE(command("connect", {{"symbol", "AAPL"}, {"depth", 7}}).ok);
  ASSERT_TRUE(wait_for_batch("gap", 30s));
  const auto gap = batches("gap").front();
  EXPECT_TRUE(gap["problem"].is_null()) << gap.dump();
  ASSERT_FALSE(gap["prints"].empty());
  json shown;
  for (const auto& e : app->events("session-health")) {
    if (!e.payload["gap"].is_null()) shown = e.payload["gap"];
  }
  EXPECT_EQ(gap["gap"], shown) << "it names the gap line it fills";
  // Its prints lie in the gap: after the last live print before the loss, before the first after.
  std::int64_t last_before = 0;
  std::int64_t first_after = 0;
  bool after = false;
  for (const auto& e : app->data_events()) {
    if (e.name == "connection-status" && e.payload["connected"] == false) after = true;
    if (e.name != "trade-update") continue;
    const auto at = *epoch_second_of(e.payload["time"].get<std::string>(),
                                     std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch()).count());
    if (!after) last_before = at;
    if (after && first_after == 0) first_after = at;
  }
  ASSERT_NE(last_before, 0);
  EXPECT_GE(gap["prints"].front()["time_ms"].get<std::int64_t>(), last_before * 1000);
  if (first_after != 0) {
    EXPECT_LE(gap["prints"].back()["time_ms"].get<std::int64_t>(), first_after * 1000);
  }
  EXPECT_EQ(batches("gap").size(), 1u);
}

// A symbol without history: the start has only live prints, the earlier pages fail once, the
// gap line stays and says why, and the session goes on live.
TEST_F(PastPrintsSession, WithoutHistoryTheGapLineStaysAndSaysWhy) {
  GatewaySim sim({"--no-history", "--restart-after-ms", testing::kOnceLiveMs, "--restart-down-ms", "1500", "--trade-rate", "20"});
  start(sim, 5);
  ASSERT_TRUE(command("connect", {{"symbol", "AAPL"}, {"depth", 7}}).ok);
  ASSERT_TRUE(wait_for_batch("gap", 30s));
  ASSERT_TRUE(wait_for_batch("earlier", 30s));
  const auto gap = batches("gap").front();
  EXPECT_TRUE(gap["prints"].empty());
  EXPECT_NE(gap["problem"].get<std::string>().find("TWS error 162"), std::string::npos) << gap.dump();
  const auto earlier = batches("earlier");
  ASSERT_EQ(earlier.size(), 1u) << "told once";
  EXPECT_NE(earlier.front()["problem"].get<std::string>().find("162"), std::string::npos);
  EXPECT_TRUE(batches("start").empty());
  // The live session goes on.
  app->clear();
  EXPECT_TRUE(app->wait_for("trade-update"));
  EXPECT_EQ(state_json()["connected"], true);
}

}  // namespace
}  // namespace varnel_gui
