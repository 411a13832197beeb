// What the page shows of the session's health: the status area, the dimmed look of data that may
// be old with its age, why a pane is empty, the gap in the tape after a reconnect, and that data of
// one symbol never stays under another's name.
#include "behaviour_support.hpp"

namespace varnel_gui::page_test {
namespace {


// The value of a health payload's "depth" or "trades" field: why that pane is empty. The cases
// below expect text "Market depth refused by TWS" with code 354 to show as two parts, the text and
// then "TWS 354: " before the message.
Json pane(const std::string& text, Json code, const std::string& message) {
  return {{"text", text}, {"code", std::move(code)}, {"message", message}};
}

// The base payload: the optional fields are null, empty or false, so a test spells out just what
// it changes through with(). Sent as it is, it also tells the page that nothing is stale, refused
// or missing.
Json health(const std::string& state, const std::string& symbol, const std::string& text) {
  return {{"state", state},     {"symbol", symbol},    {"text", text},         {"code", nullptr},
          {"kind", ""},         {"message", ""},       {"attempt", nullptr},   {"retry_in_s", nullptr},
          {"stale", false},     {"data_age_s", nullptr}, {"depth", nullptr},   {"trades", nullptr},
          {"gap", nullptr}};
}

// Takes the payload by value, so the caller's base stays as it was. operator[] overwrites a field
// that exists and adds one that does not, so a misspelt key raises no error here.
Json with(Json h, std::initializer_list<std::pair<const char*, Json>> fields) {
  for (const auto& [key, value] : fields) h[key] = value;
  return h;
}

// SessionHealth and SymbolSwitch below are aliases of this one class: TEST_F takes the suite name
// from the alias, so the tests report as two suites while they share show_aapl().
class HealthTest : public BehaviourTest {
 protected:
  // A book and two prints of AAPL, with statistics and the company line.
  void show_aapl() {
    // One level a side is enough: 300 shares bid at 187.50 and 200 offered at 187.52.
    Json update = depth_update(Json::array({level(187.5, {{"NSDQ", 300}})}),
                               Json::array({level(187.52, {{"ARCA", 200}})}));
    // The summary fields are set by hand, so they have to agree with the levels above: the spread
    // 0.02 is 187.52 - 187.50. Later tests read best_bid back as "187.5000" and pressure as
    // "1.50".
    update["best_bid"] = 187.5;
    update["best_ask"] = 187.52;
    update["spread"] = 0.02;
    update["update_count"] = 42;
    update["pressure"] = 1.5;
    update["upticks"] = 8;
    update["downticks"] = 1;
    // Health goes before the data: an event that names another symbol clears the panes, so data
    // sent ahead of it could be wiped.
    emit("session-health", health("live", "AAPL", "AAPL"));
    emit("depth-update", update);
    emit("company-info", company("APPLE INC", "Technology", "Computers"));
    // The first print has no price before it and is drawn tas-flat; the second is a cent higher
    // and is drawn tas-up. Tests that count on two tape rows mean these.
    emit("trade-update", trade("14:30:00", 187.51, 100, "NSDQ"));
    emit("trade-update", trade("14:30:01", 187.52, 50, "ARCA"));
    // Prints are queued and drawn later, so a test that reads the rows without this wait could
    // find them missing.
    wait_for_tape();
  }
};

using SessionHealth = HealthTest;
using SymbolSwitch = HealthTest;

// What a user can see of the health, used both for what a case expects and for what look() reads.
// Both sides fill it by position, so a change in the order of the fields must be made in
// health_cases() and look() too.
struct Look {
  // The class of the dot, not the payload's state: "live" appears as "connected", while the other
  // states in the table keep their own names.
  std::string dot;
  std::string status;
  std::string button;
  bool dimmed;
  std::string note;  // empty: the note is hidden
  // The parts of the message joined by "|", as look() reads them.
  std::string ladder_message;  // empty: the ladder shows its rows
  std::string tape_message;
};

struct HealthCase {
  // Becomes the last part of the test's name, so it must be unique and hold nothing but letters,
  // digits and underscores, as GoogleTest demands.
  const char* name;
  Json payload;
  Look look;
};

// The table fixes these rules: the button reads "Connect" in the disconnected state and
// "Disconnect" otherwise; the note appears with stale data and joins the age and the message,
// putting "TWS 1100: " before the message when there is a code. DepthRefused has a message but is
// not stale, so its note stays hidden and the reason stands in the ladder instead.
// DisconnectedByTheUser is stale with neither age nor message, so it is dimmed without a note.
std::vector<HealthCase> health_cases() {
  const Json live = health("live", "AAPL", "AAPL");
  return {
      {"Live", live, {"connected", "AAPL", "Disconnect", false, "", "", ""}},
      {"Connecting",
       health("connecting", "AAPL", "Connecting to TWS for AAPL\u2026"),
       {"connecting", "Connecting to TWS for AAPL\u2026", "Disconnect", false, "", "", ""}},
      {"Reconnecting",
       with(health("reconnecting", "AAPL", "Connection to TWS lost; reconnecting in 4 s (attempt 3)"),
            {{"attempt", 3}, {"retry_in_s", 4}, {"stale", true}, {"data_age_s", 14},
             {"kind", "connection-lost"}, {"message", "TWS closed the connection"}}),
       {"reconnecting", "Connection to TWS lost; reconnecting in 4 s (attempt 3)", "Disconnect", true,
        "last update 14 s ago \u00b7 TWS closed the connection", "", ""}},
      {"TwsLostIb",
       with(health("degraded", "AAPL", "TWS lost IB 12 s ago, data may be stale"),
            {{"code", 1100}, {"kind", "tws"}, {"stale", true}, {"data_age_s", 12},
             {"message", "Connectivity between IB and Trader Workstation has been lost."}}),
       {"degraded", "TWS lost IB 12 s ago, data may be stale", "Disconnect", true,
        "last update 12 s ago \u00b7 TWS 1100: Connectivity between IB and Trader Workstation has been lost.",
        "", ""}},
      {"DepthRefused",
       with(health("degraded", "AAPL", "AAPL: Market depth refused by TWS"),
            {{"code", 354}, {"kind", "tws"}, {"message", "Requested market data is not subscribed."},
             {"depth", pane("Market depth refused by TWS", 354, "Requested market data is not subscribed.")}}),
       {"degraded", "AAPL: Market depth refused by TWS", "Disconnect", false, "",
        "Market depth refused by TWS|TWS 354: Requested market data is not subscribed.", ""}},
      {"TradesRefused",
       with(health("degraded", "AAPL", "AAPL: Trades refused by TWS"),
            {{"code", 10190}, {"kind", "tws"}, {"message", "Max number of tick-by-tick requests has been reached."},
             {"trades", pane("Trades refused by TWS", 10190, "Max number of tick-by-tick requests has been reached.")}}),
       {"degraded", "AAPL: Trades refused by TWS", "Disconnect", false, "", "",
        "Trades refused by TWS|TWS 10190: Max number of tick-by-tick requests has been reached."}},
      {"NoDepthPermission",
       with(health("degraded", "AAPL", "AAPL: No market-depth permission"),
            {{"code", 2152}, {"kind", "tws"},
             {"message", "TWS names no exchange that sends depth for this account; missing market-depth permissions: ARCA, BATS"},
             {"depth", pane("No market-depth permission", 2152,
                            "TWS names no exchange that sends depth for this account; missing market-depth permissions: ARCA, BATS")}}),
       {"degraded", "AAPL: No market-depth permission", "Disconnect", false, "",
        "No market-depth permission|TWS 2152: TWS names no exchange that sends depth for this account; "
        "missing market-depth permissions: ARCA, BATS",
        ""}},
      {"UnknownSymbol",
       with(health("disconnected", "AAPL", "AAPL is not a symbol TWS knows"),
            {{"code", 200}, {"kind", "tws"}, {"stale", true},
             {"message", "No security definition has been found for the request"}}),
       {"disconnected", "AAPL is not a symbol TWS knows", "Connect", true,
        "TWS 200: No security definition has been found for the request", "", ""}},
      {"NoGateway",
       with(health("disconnected", "AAPL", "No TWS or IB Gateway API at the address given"),
            {{"kind", "refused"}, {"stale", true}, {"message", "Connection refused"}}),
       {"disconnected", "No TWS or IB Gateway API at the address given", "Connect", true,
        "Connection refused", "", ""}},
      {"DisconnectedByTheUser", with(health("disconnected", "AAPL", "Disconnected"), {{"stale", true}}),
       {"disconnected", "Disconnected", "Connect", true, "", "", ""}},
  };
}

class HealthLooks : public HealthTest, public ::testing::WithParamInterface<HealthCase> {
 protected:
  // Reads the whole look in a single script, so the fields belong to the same moment and no event
  // can fall between them. A hidden element counts as an empty string, whatever text it still
  // holds.
  Look look() {
    const Json j = eval_json(R"JS((() => {
      const el = (id) => document.getElementById(id);
      const message = (id) => el(id).hidden ? ''
          : Array.from(el(id).children, (c) => c.textContent).join('|');
      return {
        dot: el('status-dot').className, status: el('status-text').textContent,
        button: el('connect-btn').textContent, dimmed: document.body.classList.contains('stale'),
        note: el('health-note').hidden ? '' : el('health-note').textContent,
        ladder: message('book-message'), tape: message('tas-message'),
        ladderRowsShown: getComputedStyle(el('book-body')).display !== 'none',
        tapeShown: getComputedStyle(el('tas-table')).display !== 'none',
      };
    })())JS");
    // A pane shows either its rows or its message, not both and not neither. Checked here, the
    // rule is tested for the state of the case and again after the return to live.
    EXPECT_EQ(j["ladderRowsShown"].get<bool>(), j["ladder"].get<std::string>().empty());
    EXPECT_EQ(j["tapeShown"].get<bool>(), j["tape"].get<std::string>().empty());
    // Filled by position: six of the seven fields are strings, so two of them swapped would still
    // compile.
    return {j["dot"], j["status"], j["button"], j["dimmed"], j["note"], j["ladder"], j["tape"]};
  }
};

// Each state after a live one, so every case also shows that what it sets is undone.
TEST_P(HealthLooks, TheStatusAreaAndThePanesFollowTheState) {
  show_aapl();
  const Look& want = GetParam().look;
  emit("session-health", GetParam().payload);
  const Look got = look();
  EXPECT_EQ(got.dot, want.dot);
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.button, want.button);
  EXPECT_EQ(got.dimmed, want.dimmed);
  EXPECT_EQ(got.note, want.note);
  EXPECT_EQ(got.ladder_message, want.ladder_message);
  EXPECT_EQ(got.tape_message, want.tape_message);
  // Same symbol: the data stays, dimmed or not.
  EXPECT_EQ(text("tob-bid"), "187.5000");
  // The two prints of show_aapl() are still in the tape, also in the cases where a message hides
  // it.
  EXPECT_EQ(eval("document.getElementById('tas-body').rows.length"), "2");

  // This payload carries just nulls, empty strings and false, so the page has to take the absence
  // of a reason as the order to remove the note, the dimming and the pane messages.
  emit("session-health", health("live", "AAPL", "AAPL"));
  const Look back = look();
  EXPECT_EQ(back.dot, "connected");
  EXPECT_FALSE(back.dimmed);
  EXPECT_EQ(back.note, "");
  EXPECT_EQ(back.ladder_message, "");
  EXPECT_EQ(back.tape_message, "");
}

// Names each run after its case, such as Reconnecting, where GoogleTest would otherwise use an
// index.
INSTANTIATE_TEST_SUITE_P(States, HealthLooks, ::testing::ValuesIn(health_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionHealth, StaleDataIsDrawnInOneDullColourAndLiveDataInItsOwn) {
  show_aapl();
  // Each selector must match an element, or getComputedStyle throws. show_aapl() provides them;
  // the td.tas-flat cell comes from its first print, the one without a direction.
  const std::string colours = R"JS(JSON.stringify([
      '#book-body td.bid-price', '#book-body td.ask-size', '#tob-bid', '#tas-body td.tas-flat',
      '#stat-pressure'].map((s) => getComputedStyle(document.querySelector(s)).color)))JS";
  const Json live = Json::parse(eval(colours));
  emit("session-health", with(health("reconnecting", "AAPL", "Reconnecting to TWS (attempt 1)\u2026"),
                              {{"stale", true}, {"data_age_s", 3}}));
  const Json stale = Json::parse(eval(colours));
  // The first stale colour serves as the reference for the rest, so the test does not depend on
  // the exact shade in the style sheet. The comparison with the live colours then shows that
  // dimming changed each element.
  const std::string grey = stale[0];
  for (std::size_t i = 0; i < stale.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(stale[i], grey);
    EXPECT_NE(live[i], grey);
  }
}

TEST_F(SessionHealth, AReconnectDrawsTheGapInTheTapeAndTheNextPrintHasNoDirection) {
  show_aapl();
  // The gap comes with a live event for the same symbol, so the old prints stay and the line is
  // added above them.
  emit("session-health", with(health("live", "AAPL", "AAPL"),
                              {{"gap", {{"from", "00:47:12"}, {"to", "00:50:24"}}}}));
  // 190.00 is above the last price, 187.52, and would be tas-up if the page still compared across
  // the gap.
  emit("trade-update", trade("00:50:25", 190.0, 10, "IEX"));
  wait_for_tape();
  // Each row becomes its class followed by text:class for each cell, joined by "|". An ordinary
  // row has no class and so starts with "|"; the gap line is a row of class tas-gap with one cell.
  const Json rows = eval_json(R"JS(Array.from(document.getElementById('tas-body').rows,
      (r) => [r.className, ...Array.from(r.cells, (c) => c.textContent + ':' + c.className)].join('|')))JS");
  EXPECT_EQ(rows, Json::parse(R"([
      "|00:50:25:|190.0000:tas-flat|10:tas-flat|IEX:",
      "tas-gap|no data 00:47:12 to 00:50:24:",
      "|14:30:01:|187.5200:tas-up|50:tas-up|ARCA:",
      "|14:30:00:|187.5100:tas-flat|100:tas-flat|NSDQ:"])"));
}

// Prints that wait to be drawn and the gap line between them keep their order: the line lands
// between the prints before the reconnect and those after it.
TEST_F(SessionHealth, AGapBetweenWaitingPrintsLandsBetweenThem) {
  show_aapl();
  // The three events and the row count run in one task, so the tape has no chance to draw in
  // between and the print and the gap are waiting together.
  const Json before = in_one_task(
      {{"trade-update", trade("00:47:11", 187.53, 30, "IEX")},
       {"session-health", with(health("live", "AAPL", "AAPL"), {{"gap", {{"from", "00:47:12"}, {"to", "00:50:24"}}}})},
       {"trade-update", trade("00:50:25", 190.0, 10, "IEX")}},
      "document.getElementById('tas-body').rows.length");
  EXPECT_EQ(before, 2);  // nothing drawn yet
  wait_for_tape();
  const Json rows = eval_json(R"JS(Array.from(document.getElementById('tas-body').rows,
      (r) => [r.className, ...Array.from(r.cells, (c) => c.textContent + ':' + c.className)].join('|')))JS");
  // Newest first. 187.53 is compared with 187.52 from before and goes up, although it was drawn
  // late; 190.00 follows the gap and has no direction.
  EXPECT_EQ(rows, Json::parse(R"([
      "|00:50:25:|190.0000:tas-flat|10:tas-flat|IEX:",
      "tas-gap|no data 00:47:12 to 00:50:24:",
      "|00:47:11:|187.5300:tas-up|30:tas-up|IEX:",
      "|14:30:01:|187.5200:tas-up|50:tas-up|ARCA:",
      "|14:30:00:|187.5100:tas-flat|100:tas-flat|NSDQ:"])"));
}

TEST_F(SessionHealth, AConnectionStatusAfterAHealthEventLeavesTheStatusArea) {
  emit("session-health", health("connecting", "AAPL", "AAPL: waiting for the book from TWS\u2026"));
  // Once a health event has come, the status area belongs to it: this later event must change
  // neither the dot nor the text.
  emit("connection-status", connection_status(true, "AAPL"));
  EXPECT_EQ(classes("status-dot"), "connecting");
  EXPECT_EQ(text("status-text"), "AAPL: waiting for the book from TWS\u2026");
}

// ---- switching symbol ----

TEST_F(SymbolSwitch, ANewSymbolClearsEverythingOfTheOldOne) {
  show_aapl();
  type_symbol("msft");
  // The key press goes to the focused element, so the field needs the focus for Return to submit
  // it.
  eval("document.getElementById('symbol-input').focus()");
  press_key(GDK_KEY_Return);
  ASSERT_TRUE(page().spin_until([&] { return !backend().calls_of("connect").empty(); }));
  // The new symbol in this event is what clears the page; nothing below waits for new data to
  // replace the old.
  emit("session-health", health("connecting", "MSFT", "Connecting to TWS for MSFT\u2026"));

  EXPECT_EQ(eval("document.getElementById('book-body').rows.length"), "0");
  EXPECT_EQ(eval("document.getElementById('tas-body').rows.length"), "0");
  for (const char* id : {"tob-bid", "tob-ask", "tob-spread"}) EXPECT_EQ(text(id), "--") << id;
  for (const char* id : {"stat-pressure", "stat-zscore", "stat-delta", "stat-ticks"}) {
    EXPECT_EQ(text(id), "--") << id;
    // The class must be exactly "stat-value": a colour class left over from the old number would
    // fail here even though the text is "--".
    EXPECT_EQ(classes(id), "stat-value") << id;
  }
  EXPECT_EQ(text("spread-display"), "Spread: --");
  EXPECT_EQ(text("update-count"), "Updates: 0");
  EXPECT_EQ(text("company-info"), "");
}

// A typo answered by TWS with 200: the failed symbol's name stands alone, with no data of the old one.
TEST_F(SymbolSwitch, ASymbolThatFailsAtOnceShowsNothingOfTheOldSymbol) {
  show_aapl();
  // No connecting event comes first, so the change from AAPL to APPL in a disconnected event must
  // do the clearing. The UnknownSymbol case sends the same failure for AAPL itself, and there the
  // data stays, dimmed.
  emit("session-health", with(health("disconnected", "APPL", "APPL is not a symbol TWS knows"),
                              {{"code", 200}, {"kind", "tws"}, {"stale", true},
                               {"message", "No security definition has been found for the request"}}));
  EXPECT_EQ(eval("document.getElementById('book-body').rows.length"), "0");
  EXPECT_EQ(text("tob-bid"), "--");
  EXPECT_EQ(text("company-info"), "");
  EXPECT_EQ(text("status-text"), "APPL is not a symbol TWS knows");
}

// The back end tells why the session stopped, then answers the connect with the same failure:
// the status line says it once, and the note under it does not say it again.
TEST_F(SymbolSwitch, AnUnknownSymbolsErrorIsToldOnce) {
  show_aapl();
  // Holds back the answer to connect so that the health event reaches the page before it; the test
  // depends on that order.
  backend().hold("connect");
  type_symbol("appl");
  eval("document.getElementById('symbol-input').focus()");
  press_key(GDK_KEY_Return);
  ASSERT_TRUE(page().spin_until([&] { return !backend().calls_of("connect").empty(); }));
  emit("session-health", with(health("disconnected", "APPL", "APPL is not a symbol TWS knows"),
                              {{"code", 200}, {"kind", "tws"}, {"stale", true},
                               {"message", "No security definition has been found for the request"}}));
  ASSERT_TRUE(backend().release("connect", Answer::failure("TWS error 200: No security definition has been found for the request")));
  settle();
  EXPECT_EQ(text("status-text"), "Error: TWS error 200: No security definition has been found for the request");
  // By the UnknownSymbol case the note would read "TWS 200: No security definition has been found
  // for the request", which the status line now says already.
  EXPECT_EQ(eval("document.getElementById('health-note').hidden"), "true");
}

// Prints of the old symbol that were still waiting to be drawn are dropped with it: neither the
// next depth update nor the tape's timer draws them under the new symbol.
TEST_F(SymbolSwitch, PrintsOfTheOldSymbolThatWaitAreDropped) {
  show_aapl();
  // The depth update draws waiting prints at once, so the rows can be read in the same task. Of
  // the two waiting prints just the one after the switch may appear, and 410.00 is flat because it
  // is not compared with 187.53.
  const Json drawn = in_one_task(
      {{"trade-update", trade("14:30:02", 187.53, 30, "IEX")},
       {"session-health", health("connecting", "MSFT", "Connecting to TWS for MSFT\u2026")},
       {"trade-update", trade("09:30:00", 410.0, 5, "ARCA")},
       {"depth-update", depth_update(Json::array(), Json::array())}},
      "Array.from(document.getElementById('tas-body').rows, (r) => r.cells[0].textContent + '|' + r.cells[1].className)");
  EXPECT_EQ(drawn, Json({"09:30:00|tas-flat"}));

  // A print that waits when the switch comes, with no depth update after it.
  in_one_task({{"trade-update", trade("09:30:01", 410.5, 5, "ARCA")},
               {"session-health", health("connecting", "AAPL", "Connecting to TWS for AAPL\u2026")}},
              "0");
  // Gives the tape's timer its chance to draw the dropped print; without the wait, an empty tape
  // would prove nothing.
  wait_for_tape();
  EXPECT_EQ(eval("document.getElementById('tas-body').rows.length"), "0");
  // The tape still works after the drop: the new print is drawn, and it is the sole row, so the
  // dropped one did not come along with it.
  emit("trade-update", trade("14:31:00", 188.0, 1, "NSDQ"));
  wait_for_tape();
  EXPECT_EQ(eval("document.querySelector('#tas-body tr').cells[0].textContent"), "14:31:00");
  EXPECT_EQ(eval("document.getElementById('tas-body').rows.length"), "1");
}

TEST_F(SymbolSwitch, AConnectTheBackEndRefusesKeepsWhatIsShown) {
  show_aapl();
  backend().answer("connect", Answer::failure("Symbol refused: control character U+0001"));
  // A hex escape takes in as many hex digits as follow it. It ends here because "p" is not one; a
  // letter from a to f in its place would become part of the character.
  type_symbol("a\x01pl");
  eval("document.getElementById('symbol-input').focus()");
  press_key(GDK_KEY_Return);
  ASSERT_TRUE(page().spin_until([&] { return !backend().calls_of("connect").empty(); }));
  settle();
  EXPECT_EQ(text("status-text"), "Error: Symbol refused: control character U+0001");
  // No health event named another symbol, so the failed connect changes the status text and leaves
  // the tape, statistics, ladder and company line alone.
  EXPECT_EQ(eval("document.getElementById('tas-body').rows.length"), "2");
  EXPECT_EQ(text("stat-pressure"), "1.50");
  EXPECT_EQ(text("tob-bid"), "187.5000");
  EXPECT_EQ(text("company-info"), "APPLE INC | Technology / Computers");
}

// Connecting again to the same symbol starts the tape and statistics over once the session starts;
// the ladder and company line are replaced by the new session's.
TEST_F(SymbolSwitch, TheSameSymbolAgainStartsTheTapeAndStatisticsOverWhenItsSessionStarts) {
  show_aapl();
  // The button connects in the disconnected state, so the session has to end before the click
  // below can start a new one.
  emit("session-health", with(health("disconnected", "AAPL", "Disconnected"), {{"stale", true}}));
  type_symbol("aapl");
  eval("document.getElementById('connect-btn').click()");
  ASSERT_TRUE(page().spin_until([&] { return !backend().calls_of("connect").empty(); }));
  settle();
  // The connect call by itself clears nothing; the old prints stay until the session reports that
  // it starts.
  EXPECT_EQ(eval("document.getElementById('tas-body').rows.length"), "2");

  // The Connecting case of HealthLooks sends this same event straight after a live one and keeps
  // its two prints. Here a disconnect and a connect by the user came first, and the tape starts
  // over.
  emit("session-health", health("connecting", "AAPL", "Connecting to TWS for AAPL\u2026"));
  EXPECT_EQ(eval("document.getElementById('tas-body').rows.length"), "0");
  EXPECT_EQ(text("stat-pressure"), "--");
  EXPECT_EQ(text("company-info"), "APPLE INC | Technology / Computers");

  // The first print after it has no previous price to compare with.
  emit("trade-update", trade("14:30:05", 190.0, 10, "IEX"));
  wait_for_tape();
  // 190.00 would be tas-up against the old 187.52, so tas-flat shows that the last price went with
  // the tape.
  EXPECT_EQ(eval("document.querySelector('#tas-body tr').cells[1].className"), "tas-flat");
}

}  // namespace
}  // namespace varnel_gui::page_test
