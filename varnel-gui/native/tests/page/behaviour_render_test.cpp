// What the page draws from the back end's events: ladder, top-of-book row, footer, statistics,
// tape and company line, always as plain text.
#include "behaviour_support.hpp"

namespace varnel_gui::page_test {
namespace {

using Statistics = BehaviourTest;
using CompanyLine = BehaviourTest;
using PlainText = BehaviourTest;

class LadderTest : public BehaviourTest {
 protected:
  // The ladder as text: one string per row, "band|cell 1|...|cell 7".
  std::vector<std::string> rows() {
    return eval_json(R"JS(Array.from(document.getElementById('book-body').rows,
        (r) => [r.className, ...Array.from(r.cells, (c) => c.textContent)].join('|')))JS")
        .get<std::vector<std::string>>();
  }
  // Every cell's class, row by row, joined with "|".
  std::vector<std::string> cell_classes() {
    return eval_json(R"JS(Array.from(document.getElementById('book-body').rows,
        (r) => Array.from(r.cells, (c) => c.className).join('|')))JS")
        .get<std::vector<std::string>>();
  }
};

using LadderRows = LadderTest;

TEST_F(LadderRows, ThreeBidExchangesAndOneAskExchangeShareOneBand) {
  emit("depth-update",
       depth_update(Json::array({level(187.25, {{"NSDQ", 300}, {"ARCA", 200}, {"BATS", 100}}),
                                 level(187.24, {{"EDGX", 400}})}),
                    Json::array({level(187.27, {{"IEX", 500}}), level(187.28, {{"NSDQ", 50}})})));
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "level-even|300|NSDQ|187.2500|\u2502|187.2700|IEX|500",
                        "level-even|200|ARCA||\u2502|||",
                        "level-even|100|BATS||\u2502|||",
                        "level-odd|400|EDGX|187.2400|\u2502|187.2800|NSDQ|50",
                    }));
  const std::string classes = "bid-size||bid-price||ask-price||ask-size";
  EXPECT_EQ(cell_classes(), std::vector<std::string>(4, classes));
}

TEST_F(LadderRows, MoreBidLevelsThanAskLevelsLeaveTheAskCellsEmpty) {
  Json bids = Json::array();
  for (int i = 0; i < 5; ++i) bids.push_back(level(100.0 - 0.01 * i, {{"ARCA", 100 * (i + 1)}}));
  Json asks = Json::array();
  for (int i = 0; i < 3; ++i) asks.push_back(level(100.01 + 0.01 * i, {{"NSDQ", 10 * (i + 1)}}));
  emit("depth-update", depth_update(bids, asks));
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "level-even|100|ARCA|100.0000|\u2502|100.0100|NSDQ|10",
                        "level-odd|200|ARCA|99.9900|\u2502|100.0200|NSDQ|20",
                        "level-even|300|ARCA|99.9800|\u2502|100.0300|NSDQ|30",
                        "level-odd|400|ARCA|99.9700|\u2502|||",
                        "level-even|500|ARCA|99.9600|\u2502|||",
                    }));
}

TEST_F(LadderRows, AnEmptyExchangeNameShowsL1AndALevelWithoutEntriesKeepsOneRow) {
  emit("depth-update", depth_update(Json::array({level(5.5, {{"", 700}, {"ARCA", 1}})}),
                                    Json::array({level(5.51, {}), level(5.52, {{"", 3}})})));
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "level-even|700|L1|5.5000|\u2502|5.5100||",
                        "level-even|1|ARCA||\u2502|||",
                        "level-odd||||\u2502|5.5200|L1|3",
                    }));
}

TEST_F(LadderRows, PricesAreShownWithFourDecimalsUnscaled) {
  emit("depth-update", depth_update(Json::array({level(0.01, {{"A", 1}}), level(1234567.125, {{"B", 1000000}})}),
                                    Json::array({level(-0.5, {{"C", 0}})})));
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "level-even|1|A|0.0100|\u2502|-0.5000|C|0",
                        "level-odd|1000000|B|1234567.1250|\u2502|||",
                    }));
}

TEST_F(LadderRows, EmptySidesEmptyTheLadderAndNullPricesShowDashes) {
  Json full = depth_update(Json::array({level(10.0, {{"ARCA", 1}})}), Json::array({level(10.02, {{"ARCA", 2}})}));
  full["best_bid"] = 10.0;
  full["best_ask"] = 10.02;
  full["spread"] = 0.02;
  full["update_count"] = 5;
  emit("depth-update", full);
  EXPECT_EQ(text("tob-bid"), "10.0000");
  EXPECT_EQ(text("tob-ask"), "10.0200");
  EXPECT_EQ(text("tob-spread"), "0.0200");
  EXPECT_EQ(text("spread-display"), "Spread: $0.0200");
  EXPECT_EQ(text("update-count"), "Updates: 5");

  Json empty = depth_update(Json::array(), Json::array());
  empty["update_count"] = 6;
  emit("depth-update", empty);
  EXPECT_EQ(rows(), std::vector<std::string>{});
  EXPECT_EQ(text("tob-bid"), "--");
  EXPECT_EQ(text("tob-ask"), "--");
  EXPECT_EQ(text("tob-spread"), "--");
  EXPECT_EQ(text("spread-display"), "Spread: --");
  EXPECT_EQ(text("update-count"), "Updates: 6");
  // The top-of-book cells keep their classes.
  EXPECT_EQ(classes("tob-bid"), "bid-price tob-price");

  // Missing keys count as null; a crossed book shows its negative spread.
  emit("depth-update", Json::parse(R"({"bids":[],"asks":[],"spread":-0.015,"update_count":7,
      "pressure":1,"cumulative_delta":0,"upticks":0,"downticks":0})"));
  EXPECT_EQ(text("tob-bid"), "--");
  EXPECT_EQ(text("tob-spread"), "-0.0150");
  EXPECT_EQ(text("spread-display"), "Spread: $-0.0150");
  EXPECT_EQ(text("stat-zscore"), "--");
}

// A change in the number of rows keeps the rows there are: the rows added go in at the end in one
// operation, built off the document, and the rows taken go from the end; no other row is replaced.
TEST_F(LadderRows, AChangeInTheNumberOfRowsAddsOrTakesOnlyTheDifferenceAtTheEnd) {
  emit("depth-update", depth_update(Json::array({level(1.0, {{"A", 1}, {"B", 2}})}), Json::array()));
  eval(R"JS(window.ladderChanges = [];
    window.firstRow = document.querySelector('#book-body tr');
    new MutationObserver((records) => window.ladderChanges.push(...records
        .filter((r) => r.type === 'childList' && r.target.id === 'book-body')
        .map((r) => [r.removedNodes.length, r.addedNodes.length])))
      .observe(document.getElementById('book-body'),
               { childList: true, subtree: true, characterData: true });)JS");
  emit("depth-update",
       depth_update(Json::array({level(2.0, {{"C", 3}}), level(1.9, {{"D", 4}, {"E", 5}})}),
                    Json::array({level(2.1, {{"F", 6}})})));
  settle();
  // Two rows rewritten in place, one more added.
  EXPECT_EQ(eval_json("window.ladderChanges"), Json::parse("[[0,1]]"));
  EXPECT_EQ(rows(), (std::vector<std::string>{"level-even|3|C|2.0000|\u2502|2.1000|F|6",
                                              "level-odd|4|D|1.9000|\u2502|||",
                                              "level-odd|5|E||\u2502|||"}));
  EXPECT_EQ(eval("document.querySelector('#book-body tr') === window.firstRow"), "true");

  eval("window.ladderChanges.length = 0");
  emit("depth-update", depth_update(Json::array({level(2.0, {{"C", 3}})}), Json::array()));
  settle();
  EXPECT_EQ(eval_json("window.ladderChanges"), Json::parse("[[1,0],[1,0]]"));
  EXPECT_EQ(rows(), std::vector<std::string>{"level-even|3|C|2.0000|\u2502|||"});
  EXPECT_EQ(eval("document.querySelector('#book-body tr') === window.firstRow"), "true");
}

// ---- the ladder updated in place ----

// Successive books drawn one after the other: the page rewrites the rows it keeps, so whatever the
// previous book left in a row, a cell or a band must not survive into the next. Most steps keep
// the number of rows, which is when rows are rewritten rather than built afresh.
TEST_F(LadderRows, EachBookLeavesNothingOfThePreviousOne) {
  struct Step {
    const char* what;
    Json bids, asks;
    std::vector<std::string> rows;
  };
  const std::string sep = "\u2502";
  const Step steps[] = {
      {"two levels, the first with two exchanges",
       Json::array({level(10.0, {{"A", 1}, {"B", 2}}), level(9.99, {{"C", 3}})}),
       Json::array({level(10.01, {{"D", 4}}), level(10.02, {{"E", 5}})}),
       {"level-even|1|A|10.0000|" + sep + "|10.0100|D|4", "level-even|2|B||" + sep + "|||",
        "level-odd|3|C|9.9900|" + sep + "|10.0200|E|5"}},
      {"the second row changes band: the first level loses an exchange, the second gains one",
       Json::array({level(10.0, {{"A", 1}}), level(9.99, {{"C", 3}, {"F", 6}})}),
       Json::array({level(10.01, {{"D", 4}}), level(10.02, {{"E", 5}})}),
       {"level-even|1|A|10.0000|" + sep + "|10.0100|D|4", "level-odd|3|C|9.9900|" + sep + "|10.0200|E|5",
        "level-odd|6|F||" + sep + "|||"}},
      {"an ask level disappears, a bid level appears, an exchange count shrinks",
       Json::array({level(10.0, {{"A", 1}}), level(9.99, {{"C", 3}}), level(9.98, {{"G", 7}})}),
       Json::array({level(10.01, {{"D", 4}})}),
       {"level-even|1|A|10.0000|" + sep + "|10.0100|D|4", "level-odd|3|C|9.9900|" + sep + "|||",
        "level-even|7|G|9.9800|" + sep + "|||"}},
      {"the bid side empties, one ask level spans the three rows",
       Json::array(), Json::array({level(10.01, {{"", 4}, {"D", 5}, {"E", 6}})}),
       {"level-even||||" + sep + "|10.0100|L1|4", "level-even||||" + sep + "||D|5",
        "level-even||||" + sep + "||E|6"}},
      {"one row", Json::array({level(10.0, {{"A", 1}})}), Json::array(),
       {"level-even|1|A|10.0000|" + sep + "|||"}},
      {"one level without exchanges on either side", Json::array({level(10.0, {})}),
       Json::array({level(10.01, {})}), {"level-even|||10.0000|" + sep + "|10.0100||"}},
      {"back to three rows", Json::array({level(10.0, {{"A", 1}}), level(9.99, {{"C", 3}, {"F", 6}})}),
       Json::array({level(10.01, {{"D", 4}})}),
       {"level-even|1|A|10.0000|" + sep + "|10.0100|D|4", "level-odd|3|C|9.9900|" + sep + "|||",
        "level-odd|6|F||" + sep + "|||"}},
  };
  const std::string classes = "bid-size||bid-price||ask-price||ask-size";
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    emit("depth-update", depth_update(step.bids, step.asks));
    EXPECT_EQ(rows(), step.rows);
    EXPECT_EQ(cell_classes(), std::vector<std::string>(step.rows.size(), classes));
  }
}

// What changed on the page between two updates, one line per mutation: its kind, the nearest
// element with an id around it, and for a text the new text.
constexpr const char* kWatchChanges = R"JS(window.pageChanges = [];
  new MutationObserver((records) => window.pageChanges.push(...records.map((r) => {
    const node = r.target.nodeType === Node.TEXT_NODE ? r.target.parentElement : r.target;
    const where = node.closest('[id]').id;
    return r.type === 'characterData' ? 'text ' + where + ' ' + r.target.data
         : r.type === 'attributes' ? 'attribute ' + where + ' ' + r.attributeName
         : 'children ' + where + ' -' + r.removedNodes.length + ' +' + r.addedNodes.length;
  }))).observe(document.body, { childList: true, subtree: true, characterData: true,
                                attributes: true });)JS";

TEST_F(LadderRows, AnUpdateWritesOnlyWhatItChanges) {
  Json update = depth_update(Json::array({level(10.0, {{"A", 100}, {"B", 200}}), level(9.99, {{"C", 300}})}),
                             Json::array({level(10.01, {{"D", 400}})}));
  update["best_bid"] = 10.0;
  update["best_ask"] = 10.01;
  update["spread"] = 0.01;
  update["update_count"] = 41;
  update["pressure"] = 1.5;
  update["pressure_z"] = 1.2;
  update["cumulative_delta"] = -2.0;
  update["upticks"] = 5;
  update["downticks"] = 1;
  emit("depth-update", update);
  eval(kWatchChanges);

  // One size and the update count change; every other text and class stays as it was.
  update["bids"][0]["exchanges"][1][1] = 250;
  update["update_count"] = 42;
  emit("depth-update", update);
  settle();
  EXPECT_EQ(eval_json("window.pageChanges"),
            Json({"text book-body 250", "children update-count -1 +1"}));
  EXPECT_EQ(rows()[1], "level-even|250|B||\u2502|||");

  // The same update again writes nothing at all.
  eval("window.pageChanges.length = 0");
  emit("depth-update", update);
  settle();
  EXPECT_EQ(eval_json("window.pageChanges"), Json::array());
}

// ---- statistics ----

struct StatCase {
  const char* field;
  Json value;
  const char* id;
  const char* text;
  const char* classes;
};

const StatCase kStatCases[] = {
    {"pressure", 1.05, "stat-pressure", "1.05", "stat-value"},
    {"pressure", 0.95, "stat-pressure", "0.95", "stat-value"},
    {"pressure", 1.0501, "stat-pressure", "1.05", "stat-value stat-bull"},
    {"pressure", 0.9499, "stat-pressure", "0.95", "stat-value stat-bear"},
    {"pressure", 2.345, "stat-pressure", "2.35", "stat-value stat-bull"},
    {"pressure_z", 0.0, "stat-zscore", "+0.00", "stat-value"},
    {"pressure_z", 1.0, "stat-zscore", "+1.00", "stat-value"},
    {"pressure_z", 1.01, "stat-zscore", "+1.01", "stat-value stat-bull"},
    {"pressure_z", -1.0, "stat-zscore", "-1.00", "stat-value"},
    {"pressure_z", -1.01, "stat-zscore", "-1.01", "stat-value stat-bear"},
    {"pressure_z", nullptr, "stat-zscore", "--", "stat-value"},
    {"cumulative_delta", 0.0, "stat-delta", "+0.0", "stat-value"},
    {"cumulative_delta", 0.5, "stat-delta", "+0.5", "stat-value"},
    {"cumulative_delta", 0.51, "stat-delta", "+0.5", "stat-value stat-bull"},
    {"cumulative_delta", -0.5, "stat-delta", "-0.5", "stat-value"},
    {"cumulative_delta", -0.51, "stat-delta", "-0.5", "stat-value stat-bear"},
    {"cumulative_delta", 12.34, "stat-delta", "+12.3", "stat-value stat-bull"},
};

TEST_F(Statistics, ValuesAndColoursFollowTheStrictThresholds) {
  for (const auto& c : kStatCases) {
    SCOPED_TRACE(std::string(c.field) + " = " + c.value.dump());
    Json update = depth_update(Json::array(), Json::array());
    update["pressure_z"] = 0.0;  // so that a stale "--" cannot pass for a fresh value
    update[c.field] = c.value;
    emit("depth-update", update);
    EXPECT_EQ(text(c.id), c.text);
    EXPECT_EQ(classes(c.id), c.classes);
  }
}

TEST_F(Statistics, TicksShowBothCountsAndNeedAMarginOfMoreThanTwo) {
  struct Case {
    int up, down;
    const char* text;
    const char* classes;
  };
  const Case cases[] = {
      {6, 3, "\u21916 \u21933", "stat-value stat-bull"},
      {5, 3, "\u21915 \u21933", "stat-value"},
      {3, 6, "\u21913 \u21936", "stat-value stat-bear"},
      {3, 5, "\u21913 \u21935", "stat-value"},
      {8, 4, "\u21918 \u21934", "stat-value stat-bull"},
      {0, 0, "\u21910 \u21930", "stat-value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.up) + " against " + std::to_string(c.down));
    Json update = depth_update(Json::array(), Json::array());
    update["upticks"] = c.up;
    update["downticks"] = c.down;
    emit("depth-update", update);
    EXPECT_EQ(text("stat-ticks"), c.text);
    EXPECT_EQ(classes("stat-ticks"), c.classes);
  }
}

TEST_F(Statistics, AColouredValueLosesItsColourWhenItTurnsNeutral) {
  Json update = depth_update(Json::array(), Json::array());
  update["pressure"] = 3.0;
  update["pressure_z"] = -4.0;
  emit("depth-update", update);
  EXPECT_EQ(classes("stat-pressure"), "stat-value stat-bull");
  EXPECT_EQ(classes("stat-zscore"), "stat-value stat-bear");
  update["pressure"] = 1.0;
  update["pressure_z"] = nullptr;
  emit("depth-update", update);
  EXPECT_EQ(classes("stat-pressure"), "stat-value");
  EXPECT_EQ(text("stat-zscore"), "--");
  EXPECT_EQ(classes("stat-zscore"), "stat-value");
}

TEST_F(Statistics, TradesDoNotTouchTheStatistics) {
  Json update = depth_update(Json::array(), Json::array());
  update["pressure"] = 1.2;
  emit("depth-update", update);
  emit("trade-update", trade("10:00:00", 5.0, 1, "ARCA"));
  EXPECT_EQ(text("stat-pressure"), "1.20");
}

// ---- tape ----

// The tape's rows top to bottom as "time|price|size|exchange".
constexpr const char* kTapeRows = R"JS(Array.from(document.getElementById('tas-body').rows,
    (r) => Array.from(r.cells, (c) => c.textContent).join('|')))JS";

class TapeTest : public BehaviourTest {
 protected:
  // Rows top to bottom as "time|price|size|exchange", and the classes of each row's cells.
  std::vector<std::string> rows() { return eval_json(kTapeRows).get<std::vector<std::string>>(); }
  std::vector<std::string> row_classes() {
    return eval_json(R"JS(Array.from(document.getElementById('tas-body').rows,
        (r) => Array.from(r.cells, (c) => c.className).join('|')))JS")
        .get<std::vector<std::string>>();
  }
};

using TapeRows = TapeTest;

TEST_F(TapeRows, NewestFirstColouredAgainstThePreviousTrade) {
  emit("trade-update", trade("14:30:00", 187.5, 100, "NSDQ"));   // first: flat
  emit("trade-update", trade("14:30:01", 187.5, 20, "ARCA"));    // same price: flat
  emit("trade-update", trade("14:30:02", 187.51, 300, "IEX"));   // up
  emit("trade-update", trade("14:30:03", 187.49, 5, ""));        // down, no exchange
  emit("trade-update", Json::parse(R"({"time":"14:30:04","price":187.49,"size":7})"));  // flat
  wait_for_tape();
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "14:30:04|187.4900|7|",
                        "14:30:03|187.4900|5|",
                        "14:30:02|187.5100|300|IEX",
                        "14:30:01|187.5000|20|ARCA",
                        "14:30:00|187.5000|100|NSDQ",
                    }));
  EXPECT_EQ(row_classes(), (std::vector<std::string>{
                               "|tas-flat|tas-flat|",
                               "|tas-down|tas-down|",
                               "|tas-up|tas-up|",
                               "|tas-flat|tas-flat|",
                               "|tas-flat|tas-flat|",
                           }));
}

TEST_F(TapeRows, The201stTradeRemovesTheOldestRow) {
  eval(R"JS(for (let i = 0; i < 200; i++) {
      window.__CORVANE__.__deliver('trade-update',
        JSON.stringify({ time: 'T' + i, price: 10 + (i % 3) * 0.01, size: i, exchange: 'X' }));
    })JS");
  wait_for_tape();
  ASSERT_EQ(eval("document.getElementById('tas-body').rows.length"), "200");
  EXPECT_EQ(eval("document.querySelector('#tas-body tr:last-child').cells[0].textContent"), "T0");

  emit("trade-update", trade("T200", 10.0, 200, "X"));
  wait_for_tape();
  EXPECT_EQ(eval("document.getElementById('tas-body').rows.length"), "200");
  EXPECT_EQ(eval("document.querySelector('#tas-body tr:first-child').cells[0].textContent"), "T200");
  EXPECT_EQ(eval("document.querySelector('#tas-body tr:last-child').cells[0].textContent"), "T1");
  emit("trade-update", trade("T201", 10.0, 201, "X"));
  wait_for_tape();
  EXPECT_EQ(eval("document.getElementById('tas-body').rows.length"), "200");
  EXPECT_EQ(eval("document.querySelector('#tas-body tr:last-child').cells[0].textContent"), "T2");
}

// The tape is never rebuilt: a print past the 200th adds its row at the top and takes the oldest
// off the bottom, and every other row stays in place.
TEST_F(TapeRows, APrintPastTheLimitMovesNoOtherRow) {
  eval(R"JS(for (let i = 0; i < 200; i++) {
      window.__CORVANE__.__deliver('trade-update',
        JSON.stringify({ time: 'T' + i, price: 10, size: i, exchange: 'X' }));
    })JS");
  wait_for_tape();
  eval("window.keptRow = document.querySelector('#tas-body tr:nth-child(100)')");
  eval(kWatchChanges);
  emit("trade-update", trade("T200", 10.0, 200, "X"));
  wait_for_tape();
  EXPECT_EQ(eval_json("window.pageChanges"), Json({"children tas-body -0 +1", "children tas-body -1 +0"}));
  EXPECT_EQ(eval("document.querySelector('#tas-body tr:nth-child(101)') === window.keptRow"), "true");
  EXPECT_EQ(eval("window.keptRow.cells[0].textContent"), "T100");
}

// ---- when prints are drawn ----

using TapeDrawing = TapeTest;

// A print's row goes into the document with the next depth update, in the same task, so that both
// are painted in one frame; the prints that waited keep their order and colours.
TEST_F(TapeDrawing, PrintsWaitForTheNextDepthUpdateAndAreDrawnWithItInOrder) {
  const Json seen = in_one_task({{"trade-update", trade("14:30:00", 187.5, 100, "NSDQ")},
                                 {"trade-update", trade("14:30:01", 187.51, 20, "ARCA")},
                                 {"trade-update", trade("14:30:02", 187.49, 5, "IEX")}},
                                std::string("[") + kTapeRows + ", window.__CORVANE_TAPE__.waiting()]");
  EXPECT_EQ(seen, Json::parse(R"([[], 3])"));
  const Json drawn = in_one_task({{"depth-update", depth_update(Json::array(), Json::array())}}, kTapeRows);
  EXPECT_EQ(drawn, Json({"14:30:02|187.4900|5|IEX", "14:30:01|187.5100|20|ARCA", "14:30:00|187.5000|100|NSDQ"}));
  EXPECT_EQ(row_classes(), (std::vector<std::string>{"|tas-down|tas-down|", "|tas-up|tas-up|", "|tas-flat|tas-flat|"}));

  // Drawn prints are not drawn again: the next update adds only the print that came since.
  eval(kWatchChanges);
  const Json next = in_one_task({{"trade-update", trade("14:30:03", 187.49, 7, "IEX")},
                                 {"depth-update", depth_update(Json::array(), Json::array())}},
                                kTapeRows);
  EXPECT_EQ(next.size(), 4u);
  EXPECT_EQ(next[0], "14:30:03|187.4900|7|IEX");
  EXPECT_EQ(eval_json("window.pageChanges.filter((c) => c.includes('tas-body'))"),
            Json({"children tas-body -0 +1"}));
}

// Without a depth update the prints are drawn a tenth of a second after the first of them came,
// all at once, by a timer that runs only while prints wait.
TEST_F(TapeDrawing, WithoutADepthUpdatePrintsAreDrawnByATimerThatRunsOnlyWhilePrintsWait) {
  eval(R"JS(window.tapeTimers = [];
    const setTimer = window.setTimeout;
    window.setTimeout = (f, ms, ...rest) => { window.tapeTimers.push(ms); return setTimer(f, ms, ...rest); };
    window.tapeDrawnAfter = [];
    new MutationObserver(() => window.tapeDrawnAfter.push(performance.now() - window.firstPrintAt))
      .observe(document.getElementById('tas-body'), { childList: true });)JS");
  eval(R"JS(window.firstPrintAt = performance.now();
    for (const size of [1, 2, 3]) window.__CORVANE__.__deliver('trade-update',
        JSON.stringify({ time: '09:30:00', price: 10, size, exchange: 'X' }));)JS");
  wait_for_tape();
  EXPECT_EQ(rows(), (std::vector<std::string>{"09:30:00|10.0000|3|X", "09:30:00|10.0000|2|X", "09:30:00|10.0000|1|X"}));
  const Json drawn_after = eval_json("window.tapeDrawnAfter");
  ASSERT_EQ(drawn_after.size(), 1u);  // one operation for the three
  EXPECT_GE(drawn_after[0].get<double>(), 99.0);
  EXPECT_EQ(eval_json("window.tapeTimers.filter((ms) => ms === 100)"), Json({100}));  // one, not one a print

  // Nothing waits now: a depth update starts no timer, and the tape stays as it is.
  eval("window.tapeTimers.length = 0");
  emit("depth-update", depth_update(Json::array(), Json::array()));
  settle();
  EXPECT_EQ(eval_json("window.tapeTimers.filter((ms) => ms === 100)"), Json::array());
  EXPECT_EQ(eval_json("window.tapeDrawnAfter").size(), 1u);
}

// A size typed into "Big ≥" judges the prints that wait as well as those drawn.
TEST_F(TapeDrawing, ABigPrintThresholdTypedWhilePrintsWaitJudgesThemToo) {
  const std::string update = depth_update(Json::array(), Json::array()).dump();
  const Json big = in_one_task({{"trade-update", trade("09:30:00", 10.0, 5000, "X")},
                                {"trade-update", trade("09:30:01", 10.0, 50, "X")}},
                               R"JS((() => {
      const field = document.getElementById('big-input');
      field.value = '3000';
      field.dispatchEvent(new Event('input', { bubbles: true }));
      window.__CORVANE__.__deliver('depth-update', )JS" + Json(update).dump() + R"JS();
      return Array.from(document.getElementById('tas-body').rows, (r) => r.className);
    })())JS");
  EXPECT_EQ(big, Json({"", "tas-big"}));
}

TEST_F(TapeRows, DepthUpdatesDoNotTouchTheTape) {
  emit("trade-update", trade("09:30:00", 50.0, 1, "ARCA"));
  emit("depth-update", depth_update(Json::array(), Json::array()));
  EXPECT_EQ(rows(), std::vector<std::string>{"09:30:00|50.0000|1|ARCA"});
}

// ---- company line ----

TEST_F(CompanyLine, NameAloneOrWithIndustryAndCategory) {
  struct Case {
    Json payload;
    const char* text;
  };
  const Case cases[] = {
      {company("APPLE INC", "", ""), "APPLE INC"},
      {company("APPLE INC", "Technology", ""), "APPLE INC | Technology / "},
      {company("APPLE INC", "", "Computers"), "APPLE INC |  / Computers"},
      {company("APPLE INC", "Technology", "Computers"), "APPLE INC | Technology / Computers"},
      {company("", "", ""), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    emit("company-info", c.payload);
    EXPECT_EQ(text("company-info"), c.text);
    EXPECT_EQ(eval("document.getElementById('company-info').childElementCount"), "0");
  }
}

// ---- plain text ----

// What the page shows is the check: markup parsed as HTML would leave elements behind and change the
// text. (A script in the markup proves nothing here: the content security policy would block it
// even if the markup were parsed.)
TEST_F(PlainText, MarkupFromTheBackEndIsShownAsTextAndNeverRuns) {
  const std::string markup = "<img src=x><b>bold</b>";
  const auto check_no_markup = [&] {
    EXPECT_EQ(eval("document.querySelectorAll('img, b').length"), "0");
    // The page never writes inline styles either, beyond the widths of table columns.
    EXPECT_EQ(eval("document.querySelectorAll(':not(col)[style]').length"), "0");
  };

  // From events.
  emit("company-info", company(markup, markup, markup));
  emit("connection-status", connection_status(true, markup));
  emit("depth-update", depth_update(Json::array({level(1.0, {{markup, 5}})}),
                                    Json::array({level(1.01, {{markup, 6}})})));
  emit("trade-update", trade(markup, 1.0, 1, markup));
  wait_for_tape();
  EXPECT_EQ(text("company-info"), markup + " | " + markup + " / " + markup);
  EXPECT_EQ(text("status-text"), markup);
  // A market maker longer than twelve characters is cut, and whole in its tooltip.
  for (const char* cell : {"cells[1]", "cells[5]"}) {
    EXPECT_EQ(eval(std::string("document.querySelector('#book-body tr').") + cell + ".textContent"),
              markup.substr(0, 11) + "\u2026");
    EXPECT_EQ(eval(std::string("document.querySelector('#book-body tr').") + cell + ".title"), markup);
  }
  EXPECT_EQ(eval("document.querySelector('#tas-body tr').cells[0].textContent"), markup);
  EXPECT_EQ(eval("document.querySelector('#tas-body tr').cells[3].textContent"), markup);
  check_no_markup();

  // From the start-up state.
  backend().reset();
  backend().answer("get_state", Answer::of(state(markup, true, 7, company(markup, "", ""))));
  reload();
  settle_start_up();
  EXPECT_EQ(eval("document.getElementById('symbol-input').value"), markup);
  EXPECT_EQ(text("status-text"), markup);
  EXPECT_EQ(text("company-info"), markup);
  check_no_markup();
}

}  // namespace
}  // namespace varnel_gui::page_test
