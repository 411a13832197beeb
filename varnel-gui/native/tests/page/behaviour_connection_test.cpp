// The page's connection behaviour: start-up from the back end's state, connect and disconnect
// through the button and Enter, and the button and status line through their states.
#include <algorithm>

#include "behaviour_support.hpp"

namespace varnel_gui::page_test {
namespace {

using StartUp = BehaviourTest;
using Connect = BehaviourTest;
using ConnectButton = BehaviourTest;

constexpr const char* kSymbolFocused =
    "document.activeElement === document.getElementById('symbol-input')";

// ---- start-up ----

TEST_F(StartUp, TheDefaultStateLeavesTheLoadStateWithTheFocusInTheSymbolBox) {
  EXPECT_EQ(eval("document.getElementById('symbol-input').value"), "");
  EXPECT_EQ(text("depth-value"), "7");
  EXPECT_EQ(text("status-text"), "Disconnected");
  EXPECT_EQ(text("connect-btn"), "Connect");
  EXPECT_EQ(eval(kSymbolFocused), "true");
  // Setting the slider from the script is no user move.
  EXPECT_TRUE(backend().calls_of("set_depth").empty());
  EXPECT_EQ(backend().calls_of("get_state").front().args, Json::object());
}

TEST_F(StartUp, AConnectedStateShowsTheSymbolTheDepthAndTheCompany) {
  start_with(Answer::of(
      state("MSFT", true, 12, company("MICROSOFT CORP", "Technology", "Software"))));
  EXPECT_EQ(eval("document.getElementById('symbol-input').value"), "MSFT");
  EXPECT_EQ(eval("document.getElementById('depth-slider').value"), "12");
  EXPECT_EQ(text("depth-value"), "12");
  EXPECT_EQ(classes("status-dot"), "connected");
  EXPECT_EQ(text("status-text"), "MSFT");
  EXPECT_EQ(text("connect-btn"), "Disconnect");
  EXPECT_EQ(classes("connect-btn"), "connected");
  EXPECT_EQ(text("company-info"), "MICROSOFT CORP | Technology / Software");
  EXPECT_NE(eval(kSymbolFocused), "true");
  EXPECT_TRUE(backend().calls_of("set_depth").empty());

  // Connected, so the button now disconnects.
  eval("document.getElementById('connect-btn').click()");
  ASSERT_TRUE(page().spin_until([&] { return !backend().calls_of("disconnect").empty(); }));
  EXPECT_TRUE(backend().calls_of("connect").empty());
}

TEST_F(StartUp, ADisconnectedStateWithASymbolFillsTheBoxAndKeepsTheLoadState) {
  start_with(Answer::of(state("AAPL", false, 7, company("APPLE INC", "", ""))));
  EXPECT_EQ(eval("document.getElementById('symbol-input').value"), "AAPL");
  EXPECT_EQ(text("status-text"), "Disconnected");
  EXPECT_EQ(classes("status-dot"), "disconnected");
  EXPECT_EQ(text("company-info"), "APPLE INC");
  EXPECT_EQ(eval(kSymbolFocused), "true");
}

TEST_F(StartUp, AConnectedStateWithoutASymbolSaysConnected) {
  start_with(Answer::of(state(nullptr, true, 7)));
  EXPECT_EQ(text("status-text"), "Connected");
  EXPECT_EQ(text("connect-btn"), "Disconnect");
}

TEST_F(StartUp, ADepthAboveTheSliderPutsTheSliderAtItsEndAndTheNextStepDownSends49) {
  start_with(Answer::of(state(nullptr, false, 60)));
  EXPECT_EQ(eval("document.getElementById('depth-slider').value"), "50");
  EXPECT_EQ(text("depth-value"), "60");
  focus_page();
  press_key(GDK_KEY_minus);
  EXPECT_EQ(depths_sent(), std::vector<int>{49});
  EXPECT_EQ(text("depth-value"), "49");
}

TEST_F(StartUp, AFailedStateIsWrittenToTheConsoleAndLeavesTheLoadState) {
  expect_error("console.error: init failed:");
  start_with(Answer::failure("state unavailable"));
  const auto lines = page().console_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "error: init failed: state unavailable"),
            lines.end());
  EXPECT_EQ(text("status-text"), "Disconnected");
  EXPECT_EQ(text("depth-value"), "7");
  EXPECT_EQ(eval(kSymbolFocused), "true");
}

TEST_F(StartUp, EventsArrivingBeforeTheStateAreDrawn) {
  backend().reset();
  backend().hold("get_state");
  reload();
  ASSERT_TRUE(page().spin_until([&] { return !backend().calls_of("get_state").empty(); }));
  emit("connection-status", connection_status(true, "TSLA"));
  emit("company-info", company("TESLA INC", "Consumer, Cyclical", "Auto-Cars/Light Trucks"));
  EXPECT_EQ(text("status-text"), "TSLA");
  ASSERT_TRUE(backend().release("get_state",
                                Answer::of(state("TSLA", true, 9, company("TESLA INC", "", "")))));
  ASSERT_TRUE(wait_until("document.getElementById('depth-value').textContent === '9'"));
  EXPECT_EQ(text("status-text"), "TSLA");
  EXPECT_EQ(text("company-info"), "TESLA INC");
}

TEST_F(StartUp, AStateOlderThanAStatusEventShownDoesNotUndoIt) {
  // The snapshot was taken while AAPL ran; the session ended before its answer arrived.
  backend().reset();
  backend().hold("get_state");
  reload();
  ASSERT_TRUE(page().spin_until([&] { return !backend().calls_of("get_state").empty(); }));
  emit("connection-status", connection_status(false, "AAPL"));
  ASSERT_TRUE(backend().release("get_state", Answer::of(state("AAPL", true, 9))));
  ASSERT_TRUE(wait_until("document.getElementById('depth-value').textContent === '9'"));
  EXPECT_EQ(text("status-text"), "Disconnected");
  EXPECT_EQ(text("connect-btn"), "Connect");
  EXPECT_EQ(eval("document.getElementById('status-dot').className"), "disconnected");
}

// ---- connect ----

TEST_F(Connect, AnEmptyOrBlankSymbolSendsNothingAndChangesNothing) {
  for (const char* symbol : {"", "   ", "\t \u00a0"}) {
    SCOPED_TRACE(Json(symbol).dump());
    type_symbol(symbol);
    eval("document.getElementById('connect-btn').click()");
    eval("document.getElementById('symbol-input').focus()");
    press_key(GDK_KEY_Return);
    EXPECT_EQ(eval("document.getElementById('symbol-input').value"), symbol);
    EXPECT_EQ(text("status-text"), "Disconnected");
    EXPECT_EQ(eval("document.getElementById('connect-btn').disabled"), "false");
  }
  settle();
  EXPECT_TRUE(backend().calls_of("connect").empty());
}

TEST_F(Connect, TheSymbolIsSentTrimmedAndUpperCasedAndWrittenBack) {
  emit("depth-update", depth_update(Json::array({level(10.0, {{"ARCA", 100}})}), Json::array()));
  const int depth_before = 7;
  struct Case {
    const char* how;
    std::function<void()> trigger;
  };
  const Case cases[] = {
      {"button", [&] { eval("document.getElementById('connect-btn').click()"); }},
      {"Enter", [&] {
         eval("document.getElementById('symbol-input').focus()");
         press_key(GDK_KEY_Return);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    backend().reset();
    type_symbol("  msft ");
    c.trigger();
    ASSERT_TRUE(page().spin_until([&] { return !backend().calls_of("connect").empty(); }));
    EXPECT_EQ(backend().calls_of("connect").front().args,
              Json({{"symbol", "MSFT"}, {"depth", depth_before}}));
    EXPECT_EQ(eval("document.getElementById('symbol-input').value"), "MSFT");
  }
}

TEST_F(Connect, ConnectingDisablesTheButtonUntilTheAnswerAndAFailureShowsTheError) {
  backend().hold("connect");
  type_symbol("zzzz");
  eval("document.getElementById('connect-btn').click()");
  ASSERT_TRUE(page().spin_until([&] { return !backend().calls_of("connect").empty(); }));
  EXPECT_EQ(text("status-text"), "Connecting\u2026");
  EXPECT_EQ(eval("document.getElementById('connect-btn').disabled"), "true");
  EXPECT_EQ(text("connect-btn"), "Connect");
  EXPECT_EQ(classes("status-dot"), "disconnected");

  ASSERT_TRUE(backend().release("connect", Answer::failure("IBKR connect failed: Connection refused")));
  ASSERT_TRUE(wait_until("!document.getElementById('connect-btn').disabled"));
  EXPECT_EQ(text("status-text"), "Error: IBKR connect failed: Connection refused");
  EXPECT_EQ(text("connect-btn"), "Connect");
  EXPECT_EQ(classes("status-dot"), "disconnected");
}

TEST_F(Connect, ASuccessfulAnswerLeavesTheButtonToTheStatusEvent) {
  backend().hold("connect");
  type_symbol("aapl");
  eval("document.getElementById('connect-btn').click()");
  ASSERT_TRUE(page().spin_until([&] { return !backend().calls_of("connect").empty(); }));
  ASSERT_TRUE(backend().release("connect", Answer::success()));
  settle();
  EXPECT_EQ(text("status-text"), "Connecting\u2026");
  EXPECT_EQ(eval("document.getElementById('connect-btn').disabled"), "true");

  emit("connection-status", connection_status(true, "AAPL"));
  EXPECT_EQ(text("status-text"), "AAPL");
  EXPECT_EQ(eval("document.getElementById('connect-btn').disabled"), "false");
}

TEST_F(Connect, EnterWhileConnectedSwitchesToTheNewSymbol) {
  emit("connection-status", connection_status(true, "MSFT"));
  type_symbol("aapl");
  eval("document.getElementById('symbol-input').focus()");
  press_key(GDK_KEY_Return);
  ASSERT_TRUE(page().spin_until([&] { return !backend().calls_of("connect").empty(); }));
  EXPECT_EQ(backend().calls_of("connect").front().args["symbol"], "AAPL");
  EXPECT_TRUE(backend().calls_of("disconnect").empty());
}

// ---- the button through its states ----

TEST_F(ConnectButton, GoesThroughConnectingConnectedDisconnectingAndDisconnected) {
  backend().hold("connect");
  backend().hold("disconnect");
  type_symbol("ibm");

  // Disconnected -> Connecting
  eval("document.getElementById('connect-btn').click()");
  ASSERT_TRUE(page().spin_until([&] { return !backend().calls_of("connect").empty(); }));
  EXPECT_EQ(text("status-text"), "Connecting\u2026");

  // Connecting -> Connected: the event decides, before the answer comes.
  emit("connection-status", connection_status(true, "IBM"));
  EXPECT_EQ(classes("status-dot"), "connected");
  EXPECT_EQ(text("status-text"), "IBM");
  EXPECT_EQ(text("connect-btn"), "Disconnect");
  EXPECT_EQ(classes("connect-btn"), "connected");
  EXPECT_EQ(eval("document.getElementById('connect-btn').disabled"), "false");
  ASSERT_TRUE(backend().release("connect", Answer::success()));

  // Connected -> Disconnecting: disabled, the rest unchanged until the event.
  eval("document.getElementById('connect-btn').click()");
  ASSERT_TRUE(page().spin_until([&] { return !backend().calls_of("disconnect").empty(); }));
  EXPECT_EQ(backend().calls_of("disconnect").front().args, Json::object());
  EXPECT_EQ(eval("document.getElementById('connect-btn').disabled"), "true");
  EXPECT_EQ(text("status-text"), "IBM");
  EXPECT_EQ(text("connect-btn"), "Disconnect");
  ASSERT_TRUE(backend().release("disconnect", Answer::success()));
  ASSERT_TRUE(wait_until("!document.getElementById('connect-btn').disabled"));
  EXPECT_EQ(text("status-text"), "IBM");

  // Disconnecting -> Disconnected
  emit("connection-status", connection_status(false, "IBM"));
  EXPECT_EQ(classes("status-dot"), "disconnected");
  EXPECT_EQ(text("status-text"), "Disconnected");
  EXPECT_EQ(text("connect-btn"), "Connect");
  EXPECT_EQ(classes("connect-btn"), "");

  // Disconnected again: the button connects.
  eval("document.getElementById('connect-btn').click()");
  ASSERT_TRUE(page().spin_until([&] { return backend().calls_of("connect").size() == 2; }));
  EXPECT_EQ(backend().calls_of("disconnect").size(), 1u);
}

TEST_F(ConnectButton, AFailedDisconnectLeavesTheConnectedPageWithTheError) {
  emit("connection-status", connection_status(true, "IBM"));
  backend().answer("disconnect", Answer::failure("window gone"));
  eval("document.getElementById('connect-btn').click()");
  ASSERT_TRUE(wait_until("document.getElementById('status-text').textContent.startsWith('Error')"));
  EXPECT_EQ(text("status-text"), "Error: window gone");
  EXPECT_EQ(eval("document.getElementById('connect-btn').disabled"), "false");
  EXPECT_EQ(text("connect-btn"), "Disconnect");
  EXPECT_EQ(classes("connect-btn"), "connected");
  EXPECT_EQ(classes("status-dot"), "connected");

  // Still connected: the next click disconnects again.
  eval("document.getElementById('connect-btn').click()");
  ASSERT_TRUE(page().spin_until([&] { return backend().calls_of("disconnect").size() == 2; }));
  EXPECT_TRUE(backend().calls_of("connect").empty());
}

TEST_F(ConnectButton, AFailedStateIsLeftByAnyStatusEventAndByTheNextConnect) {
  backend().answer("connect", Answer::failure("Symbol cannot be empty"));
  type_symbol("x");
  eval("document.getElementById('connect-btn').click()");
  ASSERT_TRUE(wait_until("document.getElementById('status-text').textContent.startsWith('Error')"));

  emit("connection-status", connection_status(false, nullptr));
  EXPECT_EQ(text("status-text"), "Disconnected");

  backend().hold("connect");
  eval("document.getElementById('connect-btn').click()");
  ASSERT_TRUE(page().spin_until([&] { return backend().calls_of("connect").size() == 2; }));
  EXPECT_EQ(text("status-text"), "Connecting\u2026");
  // A status without a symbol while connected says so.
  emit("connection-status", connection_status(true, nullptr));
  EXPECT_EQ(text("status-text"), "Connected");
  emit("connection-status", connection_status(true, ""));
  EXPECT_EQ(text("status-text"), "Connected");
}

}  // namespace
}  // namespace varnel_gui::page_test
