// The order flow on the page: Delta, CVD and VWAP in the statistics bar and the volume profile
// beside the ladder, from scripted "order-flow" records; what the page asks for with set_order_flow.
#include <string>
#include <vector>

#include "behaviour_support.hpp"

namespace varnel_gui::page_test {
namespace {

constexpr const char* kNeutral = "stat-value";
constexpr const char* kBull = "stat-value stat-bull";
constexpr const char* kBear = "stat-value stat-bear";

Json ask_for(bool profile) { return {{"profile", profile}, {"footprint", false}}; }

Json health(const std::string& state, Json symbol) {
  return {{"state", state}, {"symbol", std::move(symbol)}, {"text", state}, {"stale", false},
          {"depth", nullptr}, {"trades", nullptr}, {"gap", nullptr}};
}

class OrderFlowTest : public BehaviourTest {
 protected:
  std::vector<Json> requests() {
    std::vector<Json> out;
    for (const auto& call : backend().calls_of("set_order_flow")) out.push_back(call.args);
    return out;
  }

  void show_profile_by_key() {
    focus_page();
    press_key(GDK_KEY_p);
    ASSERT_TRUE(wait_until("!document.getElementById('profile-bid').hidden"));
    settle();
  }
};

// ---- statistics ----

using FlowStatistics = OrderFlowTest;

struct StatCase {
  const char* name;
  Json record;
  const char* delta;
  const char* delta_class;
  const char* cvd;
  const char* cvd_class;
  const char* vwap;
};

// One session's records in order: the values carry over from one case to the next.
const StatCase kStream[] = {
    {"the session's first snapshot, before any print", order_flow(true, 0, 0, nullptr), "0", kNeutral, "0", kNeutral, "--"},
    {"buyers lift the offer", order_flow(false, 300, 300, 187.25), "+300", kBull, "+300", kBull, "187.2500"},
    {"sellers hit the bid harder", order_flow(false, -500, -200, 187.2466666), "-500", kBear, "-200", kBear, "187.2467"},
    {"the tick after: Delta back to 0", order_flow(false, 0, -200, 187.2466666), "0", kNeutral, "-200", kBear, "187.2467"},
    {"one share bought", order_flow(false, 1, -199, 187.2466), "+1", kBull, "-199", kBear, "187.2466"},
    {"back to even", order_flow(false, 199, 0, 187.25), "+199", kBull, "0", kNeutral, "187.2500"},
    {"a snapshot asked for by the page", order_flow(true, 0, 0, 187.25), "0", kNeutral, "0", kNeutral, "187.2500"},
    {"a large session", order_flow(false, 98765432, -123456789012, 723456.12346), "+98765432", kBull,
     "-123456789012", kBear, "723456.1235"},
};

TEST_F(FlowStatistics, DeltaCvdAndVwapFromAStreamOfRecords) {
  for (const char* id : {"stat-flow-delta", "stat-cvd", "stat-vwap"}) {
    EXPECT_EQ(text(id), "--") << id;
    EXPECT_EQ(classes(id), kNeutral) << id;
  }
  for (const auto& c : kStream) {
    SCOPED_TRACE(c.name);
    emit("order-flow", c.record);
    EXPECT_EQ(text("stat-flow-delta"), c.delta);
    EXPECT_EQ(classes("stat-flow-delta"), c.delta_class);
    EXPECT_EQ(text("stat-cvd"), c.cvd);
    EXPECT_EQ(classes("stat-cvd"), c.cvd_class);
    EXPECT_EQ(text("stat-vwap"), c.vwap);
    EXPECT_EQ(classes("stat-vwap"), kNeutral);
  }
  // Traded volume never reaches the book's own statistics, and the reverse.
  EXPECT_EQ(text("stat-delta"), "--");
  Json update = depth_update(Json::array(), Json::array());
  update["cumulative_delta"] = 3.0;
  emit("depth-update", update);
  EXPECT_EQ(text("stat-delta"), "+3.0");
  EXPECT_EQ(text("stat-cvd"), "-123456789012");
}

// A record waits for the next depth update and is drawn with it, in the same task, so that both are
// painted in one frame; records that waited are drawn in order. Alone, a record is drawn a moment
// after it came.
TEST_F(FlowStatistics, ARecordIsDrawnWithTheNextDepthUpdateInItsFrame) {
  const std::string read = "[document.getElementById('stat-cvd').textContent, window.__CORVANE_FLOW__.waiting()]";
  const Json seen = in_one_task({{"order-flow", order_flow(true, 0, 0, nullptr)},
                                 {"order-flow", order_flow(false, 300, 300, 187.25)}},
                                read);
  EXPECT_EQ(seen, Json::parse(R"(["--", 2])"));
  const Json drawn = in_one_task({{"depth-update", depth_update(Json::array(), Json::array())}}, read);
  EXPECT_EQ(drawn, Json::parse(R"(["+300", 0])"));
  EXPECT_EQ(text("stat-vwap"), "187.2500");
  in_one_task({{"order-flow", order_flow(false, -500, -200, 187.2)}}, "0");
  wait_for_flow();
  EXPECT_EQ(text("stat-cvd"), "-200");
}

TEST_F(FlowStatistics, TheSessionsVolumesAreInCvdsTooltipWithTheUnknownSideApart) {
  Json record = order_flow(true, 0, 250, 10.5);
  record["volumes"] = Json::array({1000, 1250, 75});
  emit("order-flow", record);
  EXPECT_EQ(eval("document.getElementById('stat-cvd').title"), "Session: bought 1250, sold 1000, side unknown 75");
  // Bad values are read as none, never as text.
  record["volumes"] = Json::array({"<b>1</b>", -5});
  record["vwap"] = "187.25";
  record["delta"] = "+5";
  emit("order-flow", record);
  EXPECT_EQ(eval("document.getElementById('stat-cvd').title"), "Session: bought 0, sold 0, side unknown 0");
  EXPECT_EQ(text("stat-vwap"), "--");
  EXPECT_EQ(text("stat-flow-delta"), "0");
}

TEST_F(FlowStatistics, ASymbolSwitchShowsDashesUntilTheNewSessionsFirstRecord) {
  start_with(Answer::of(state("AAPL", true, 7)));
  emit("order-flow", order_flow(false, 300, 1200, 187.25));
  EXPECT_EQ(text("stat-cvd"), "+1200");
  emit("session-health", health("connecting", "MSFT"));
  for (const char* id : {"stat-flow-delta", "stat-cvd", "stat-vwap"}) {
    EXPECT_EQ(text(id), "--") << id;
    EXPECT_EQ(classes(id), kNeutral) << id;
  }
  EXPECT_EQ(eval("document.getElementById('stat-cvd').hasAttribute('title')"), "false");
  emit("order-flow", order_flow(true, 0, 0, nullptr));
  EXPECT_EQ(text("stat-cvd"), "0");
  // The new session's snapshot is asked for: its first record may have come before the switch.
  settle();
  EXPECT_EQ(requests(), (std::vector<Json>{ask_for(false), ask_for(false)}));
}

// ---- what the page asks for ----

using FlowRequests = OrderFlowTest;

TEST_F(FlowRequests, TheStartAsksForTheStatisticsAndTheProfileWhenStartedWithIt) {
  struct Case {
    const char* name;
    Json profile;  // the start-up state's "profile"
    bool shown;
  };
  const Case cases[] = {{"a fresh start", nullptr, false}, {"--profile", true, true}, {"profile false", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json s = state("AAPL", true, 7);
    if (!c.profile.is_null()) s["profile"] = c.profile;
    start_with(Answer::of(s));
    EXPECT_EQ(requests(), std::vector<Json>{ask_for(c.shown)});
    EXPECT_EQ(eval("document.getElementById('profile-checkbox').checked"), c.shown ? "true" : "false");
    EXPECT_EQ(eval("document.getElementById('profile-bid').hidden"), c.shown ? "false" : "true");
    EXPECT_EQ(eval("document.getElementById('profile-ask').hidden"), c.shown ? "false" : "true");
  }
}

TEST_F(FlowRequests, AFailedStateStillAsksForTheStatisticsAndAFailedRequestIsQuiet) {
  backend().answer("set_order_flow", Answer::failure("unknown command"));
  expect_error("console.error: init failed:");
  start_with(Answer::failure("no state"));
  EXPECT_EQ(requests(), std::vector<Json>{ask_for(false)});
  show_profile_by_key();
  EXPECT_EQ(requests(), (std::vector<Json>{ask_for(false), ask_for(true)}));
}

// ---- the profile beside the ladder ----

// Three levels a side; the first bid level has two exchanges and the second ask level three, so
// the ladder has six rows: [bid 187.25 | ask 187.26], [-|-], [187.24 | 187.27], [-|-], [-|-],
// [187.23 | 187.28].
Json fixture_book() {
  Json update = depth_update(
      Json::array({level(187.25, {{"NSDQ", 300}, {"ARCA", 200}}), level(187.24, {{"NSDQ", 100}}),
                   level(187.23, {{"IEX", 50}})}),
      Json::array({level(187.26, {{"IEX", 500}}), level(187.27, {{"ARCA", 100}, {"NSDQ", 100}, {"EDGX", 100}}),
                   level(187.28, {{"NSDQ", 10}})}));
  update["best_bid"] = 187.25;
  update["best_ask"] = 187.26;
  update["spread"] = 0.01;
  return update;
}

// The session's levels, sold / bought / unknown: 187.26 is the POC (1500), the value area runs
// from 187.25 to 187.27; 187.22 traded but is not on the ladder.
Json fixture_snapshot() {
  Json record = order_flow(true, 0, 700, 187.2549);
  record["levels"] = Json::array({Json::array({187.22, 40, 10, 0}), Json::array({187.23, 100, 50, 0}),
                                  Json::array({187.24, 400, 200, 0}), Json::array({187.25, 300, 0, 100}),
                                  Json::array({187.26, 600, 900, 0}), Json::array({187.27, 200, 400, 200}),
                                  Json::array({187.28, 0, 100, 0})});
  record["poc"] = 187.26;
  record["vah"] = 187.27;
  record["val"] = 187.25;
  return record;
}

// One side's cells, top to bottom: "number|label|value area", the bar's share of the cell in
// per cent and its segments' (sold, bought, unknown) shares of the bar in thousandths. The bar is
// the cell's background image: segments from the ladder's edge outward, ending at per cents.
constexpr const char* kSide = R"JS(((id) => [...document.querySelectorAll('#' + id + ' .pf-rows td')].map((td) => {
  const num = td.querySelector('.pf-num');
  const tag = td.querySelector('.pf-tag');
  const stops = (td.style.backgroundImage.match(/[0-9.]+%/g) || []).map(parseFloat);
  const ends = [stops[1] || 0, stops[3] || 0, stops[5] || 0];
  const bar = ends[2];
  return [(num ? num.textContent : '') + '|' + (tag ? tag.textContent : '') + '|' +
            (td.classList.contains('pf-va') ? 'va' : ''),
          bar,
          bar ? [ends[0], ends[1] - ends[0], ends[2] - ends[1]].map((e) => Math.round(1000 * e / bar)) : []];
})))JS";

class Profile : public OrderFlowTest {
 protected:
  Json side(const char* id) { return eval_json(std::string(kSide) + "('" + id + "')"); }

  std::vector<std::string> texts(const char* id) {
    std::vector<std::string> out;
    for (const auto& cell : side(id)) out.push_back(cell[0].get<std::string>());
    return out;
  }
};

TEST_F(Profile, TheBarsAreAtTheirPricesRowsWithThePocAndTheValueAreaLabelled) {
  show_profile_by_key();
  emit("depth-update", fixture_book());
  emit("order-flow", fixture_snapshot());
  EXPECT_EQ(texts("profile-bid"),
            (std::vector<std::string>{"400|VAL|va", "||", "600||", "||", "||", "150||"}));
  EXPECT_EQ(texts("profile-ask"),
            (std::vector<std::string>{"1500|POC|va", "||", "800|VAH|va", "||", "||", "100||"}));
  // Bars in proportion to the session's largest level (1,500), split sold / bought / unknown.
  const Json bid = side("profile-bid");
  const Json ask = side("profile-ask");
  struct Bar {
    const Json& cell;
    int share;                    // of the cell, in per cent
    std::vector<int> segments;    // of the bar, in thousandths
  };
  for (const Bar& b : {Bar{bid[0], 27, {750, 0, 250}}, Bar{bid[2], 40, {667, 333, 0}},
                       Bar{bid[5], 10, {667, 333, 0}}, Bar{ask[0], 100, {400, 600, 0}},
                       Bar{ask[2], 53, {250, 500, 250}}, Bar{ask[5], 7, {0, 1000, 0}}}) {
    SCOPED_TRACE(b.cell.dump());
    EXPECT_EQ(b.cell[1].get<double>(), b.share);
    ASSERT_EQ(b.cell[2].size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(b.cell[2][k].get<int>(), b.segments[k], 80) << k;  // whole per cents
  }
  // The bars grow outward from the ladder, the sold part next to it, and are drawn as the row's
  // background, 14 px of its 20.
  EXPECT_EQ(eval_json(R"JS(['profile-bid', 'profile-ask'].map((id) => {
    const td = document.querySelector('#' + id + ' .pf-rows td');
    const style = getComputedStyle(td);
    return [td.style.backgroundImage.split(',').slice(0, 2).join(','), style.backgroundSize,
            style.backgroundRepeat];
  }))JS"),
            Json::parse(R"([["linear-gradient(to left, var(--pf-sell) 0%", "100% 14px", "no-repeat"],
                            ["linear-gradient(to right, var(--pf-sell) 0%", "100% 14px", "no-repeat"]])"));
  // Both columns as wide, the ladder keeping its seven columns between them.
  EXPECT_EQ(eval_json(R"JS((() => {
    const box = (id) => document.getElementById(id).getBoundingClientRect();
    return [box('profile-bid').width > 0, box('profile-bid').right <= box('book-table').left + 0.5,
            box('book-table').right <= box('profile-ask').left + 0.5,
            box('profile-bid').width === box('profile-ask').width,
            document.getElementById('book-table').tHead.rows[0].cells.length];
  })())JS"),
            Json({true, true, true, true, 7}));
}

// The header, the top-of-book row and every ladder row have their profile rows at the same height,
// scrolled or not.
TEST_F(Profile, ItsRowsStayAlignedWithTheLaddersWhileTheLadderScrolls) {
  show_profile_by_key();
  Json bids = Json::array();
  Json asks = Json::array();
  for (int i = 0; i < 40; ++i) {
    bids.push_back(level(100.0 - i * 0.01, {{"NSDQ", 100}, {"ARCA", 100 + i}}));
    asks.push_back(level(100.01 + i * 0.01, {{"IEX", 100}}));
  }
  emit("depth-update", depth_update(bids, asks));
  // The prices as the levels were made, so they are the ladder's doubles.
  const double bid10 = 100.0 - 10 * 0.01;
  const double ask19 = 100.01 + 19 * 0.01;
  Json record = order_flow(true, 0, 0, 100.0);
  record["levels"] = Json::array({Json::array({bid10, 10, 20, 0}), Json::array({ask19, 5, 5, 5})});
  record["poc"] = bid10;
  record["vah"] = ask19;
  record["val"] = bid10;
  emit("order-flow", record);
  constexpr const char* kMisaligned = R"JS((() => {
    const rows = (table) => [table.tHead.rows[0], ...table.tBodies[0].rows, ...table.tBodies[1].rows];
    const ladder = rows(document.getElementById('book-table'));
    const out = [];
    for (const id of ['profile-bid', 'profile-ask']) {
      const mine = rows(document.getElementById(id));
      if (mine.length !== ladder.length) out.push(id + ': ' + mine.length + ' rows, not ' + ladder.length);
      mine.forEach((row, i) => {
        const a = row.cells[0].getBoundingClientRect();
        const b = ladder[i] && ladder[i].cells[0].getBoundingClientRect();
        if (b && (a.top !== b.top || a.height !== b.height))
          out.push(id + ' row ' + i + ': ' + a.top + '+' + a.height + ' against ' + b.top + '+' + b.height);
      });
    }
    return out;
  })())JS";
  EXPECT_EQ(eval_json(kMisaligned), Json::array());
  eval("document.getElementById('book-container').scrollTop = 900");
  EXPECT_GT(eval_json("document.getElementById('book-container').scrollTop").get<int>(), 0);
  EXPECT_EQ(eval_json(kMisaligned), Json::array());
  EXPECT_EQ(eval_json(R"JS(['profile-bid', 'profile-ask'].map((id) => Math.round(
      document.querySelector('#' + id + ' th').getBoundingClientRect().top -
      document.getElementById('book-container').getBoundingClientRect().top)))JS"),
            Json({0, 0}));
  // The level's second row carries no number; 99.9 is level 10 (rows 20 and 21).
  const Json bid = side("profile-bid");
  EXPECT_EQ(bid[20][0], "30|POC|va");
  EXPECT_EQ(bid[21][0], "||");
}

TEST_F(Profile, AnIncrementReplacesItsLevelsAndASnapshotReplacesEverything) {
  show_profile_by_key();
  emit("depth-update", fixture_book());
  emit("order-flow", fixture_snapshot());

  // 187.24 trades 1,000 more, bought: the new largest level and POC; the others' bars shrink.
  Json increment = order_flow(false, 1000, 1700, 187.2501);
  increment["levels"] = Json::array({Json::array({187.24, 400, 1200, 0})});
  increment["poc"] = 187.24;
  increment["vah"] = 187.26;
  increment["val"] = 187.23;
  emit("order-flow", increment);
  EXPECT_EQ(texts("profile-bid"),
            (std::vector<std::string>{"400||va", "||", "1600|POC|va", "||", "||", "150|VAL|va"}));
  EXPECT_EQ(texts("profile-ask"),
            (std::vector<std::string>{"1500|VAH|va", "||", "800||", "||", "||", "100||"}));
  EXPECT_EQ(side("profile-ask")[0][1], 94);
  EXPECT_EQ(side("profile-bid")[2][1], 100);
  // A record without levels changes none.
  Json quiet = order_flow(false, 0, 1700, 187.2501);
  for (const char* key : {"poc", "vah", "val"}) quiet[key] = increment[key];
  emit("order-flow", quiet);
  EXPECT_EQ(texts("profile-bid")[2], "1600|POC|va");

  // A snapshot holds the whole profile: what it leaves out is gone.
  Json snapshot = order_flow(true, 0, 50, 187.28);
  snapshot["levels"] = Json::array({Json::array({187.28, 0, 50, 0})});
  snapshot["poc"] = snapshot["vah"] = snapshot["val"] = 187.28;
  emit("order-flow", snapshot);
  EXPECT_EQ(texts("profile-bid"), (std::vector<std::string>{"||", "||", "||", "||", "||", "||"}));
  EXPECT_EQ(texts("profile-ask"), (std::vector<std::string>{"||", "||", "||", "||", "||", "50|POC|va"}));
  EXPECT_EQ(side("profile-ask")[5][1], 100);
  EXPECT_EQ(side("profile-bid")[0][1], 0);

  // The book moves: the volumes follow their prices to other rows.
  Json moved = fixture_book();
  moved["asks"] = Json::array({level(187.28, {{"NSDQ", 10}})});
  emit("depth-update", moved);
  EXPECT_EQ(texts("profile-ask"), (std::vector<std::string>{"50|POC|va", "||", "||", "||"}));
}

// Midpoint prints trade at half cents, which have no ladder row: the label goes to the nearest row
// within the ladder's range, and a price beyond the ladder is labelled nowhere.
TEST_F(Profile, ALabelForAPriceWithoutARowGoesToTheNearestRowWithinTheLadder) {
  show_profile_by_key();
  emit("depth-update", fixture_book());
  Json record = fixture_snapshot();
  record["levels"].push_back(Json::array({187.255, 2000, 2000, 0}));
  record["levels"].push_back(Json::array({187.29, 10, 0, 0}));
  record["poc"] = 187.255;
  record["val"] = 187.235;
  record["vah"] = 187.29;
  emit("order-flow", record);
  EXPECT_EQ(texts("profile-bid"),
            (std::vector<std::string>{"400|POC|va", "||", "600|VAL|va", "||", "||", "150||"}));
  EXPECT_EQ(texts("profile-ask"),
            (std::vector<std::string>{"1500||va", "||", "800||va", "||", "||", "100||va"}));
}

TEST_F(Profile, HiddenItAsksForNoLevelsAndDrawsNothing) {
  emit("depth-update", fixture_book());
  // Levels that come while hidden are not read.
  emit("order-flow", fixture_snapshot());
  EXPECT_EQ(eval("document.querySelectorAll('.pf-rows tr').length"), "0");
  EXPECT_EQ(eval("document.getElementById('profile-bid').hidden"), "true");
  const std::string ladder_fills = R"JS(document.getElementById('book-table').getBoundingClientRect().width ===
      document.getElementById('book-container').clientWidth)JS";
  EXPECT_EQ(eval(ladder_fills), "true");

  // P typed into a field is a letter.
  for (const char* field : {"symbol-input", "big-input"}) {
    eval(std::string("document.getElementById('") + field + "').focus()");
    press_key(GDK_KEY_p);
  }
  settle();
  EXPECT_EQ(eval("document.getElementById('profile-bid').hidden"), "true");

  show_profile_by_key();
  EXPECT_EQ(eval("document.querySelectorAll('#profile-bid .pf-rows tr').length"), "6");
  EXPECT_EQ(eval("document.getElementById('book-container').className"), "with-profile");
  EXPECT_EQ(eval(ladder_fills), "false");
  // Changes of levels before the snapshot the request asked for are not read: they may belong to
  // what the page held before.
  Json early = order_flow(false, 0, 700, 187.2549);
  early["levels"] = Json::array({Json::array({187.25, 1, 1, 1})});
  emit("order-flow", early);
  EXPECT_EQ(texts("profile-bid")[0], "||");
  emit("order-flow", fixture_snapshot());
  EXPECT_EQ(texts("profile-bid")[0], "400|VAL|va");

  // Hidden again by the box: no rows, no width, nothing asked for.
  eval("document.getElementById('profile-checkbox').click()");
  settle();
  EXPECT_EQ(eval("document.getElementById('profile-bid').hidden"), "true");
  EXPECT_EQ(eval("document.getElementById('profile-ask').hidden"), "true");
  EXPECT_EQ(eval("document.querySelectorAll('.pf-rows tr, .pf-num').length"), "0");
  EXPECT_EQ(eval("document.getElementById('book-container').className"), "");
  EXPECT_EQ(eval(ladder_fills), "true");
  emit("order-flow", fixture_snapshot());
  EXPECT_EQ(eval("document.querySelectorAll('.pf-rows tr').length"), "0");
  EXPECT_EQ(requests(), (std::vector<Json>{ask_for(false), ask_for(true), ask_for(false)}));
}

TEST_F(Profile, ASymbolSwitchEmptiesIt) {
  start_with(Answer::of(state("AAPL", true, 7)));
  show_profile_by_key();
  emit("depth-update", fixture_book());
  emit("order-flow", fixture_snapshot());
  ASSERT_EQ(texts("profile-ask")[0], "1500|POC|va");
  emit("session-health", health("connecting", "MSFT"));
  EXPECT_EQ(eval("document.querySelectorAll('.pf-rows tr').length"), "0");  // the ladder is empty
  emit("depth-update", fixture_book());
  EXPECT_EQ(texts("profile-ask"), (std::vector<std::string>{"||", "||", "||", "||", "||", "||"}));
  EXPECT_EQ(requests(), (std::vector<Json>{ask_for(false), ask_for(true), ask_for(true)}));
}

}  // namespace
}  // namespace varnel_gui::page_test
