// The depth controls and the keys: real key events through the window, so the character each key
// produces is the one WebKit computes.
#include <initializer_list>
#include <string>
#include <vector>

#include "behaviour_support.hpp"

namespace varnel_gui::page_test {
namespace {

using Keys = BehaviourTest;
using DepthControls = BehaviourTest;

const GdkModifierType kNone = GdkModifierType(0);
const GdkModifierType kCtrl = GDK_CONTROL_MASK;
const GdkModifierType kCtrlShift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
const GdkModifierType kCtrlLock = GdkModifierType(GDK_CONTROL_MASK | GDK_LOCK_MASK);

struct KeyCase {
  const char* name;
  guint keyval;
  GdkModifierType modifiers;
  int start;     // depth before the key
  int expected;  // depth after it; equal to start when nothing is sent
};

const KeyCase kDepthKeys[] = {
    {"plus", GDK_KEY_plus, kNone, 7, 8},
    {"equal acts as plus", GDK_KEY_equal, kNone, 7, 8},
    {"minus", GDK_KEY_minus, kNone, 7, 6},
    {"keypad plus", GDK_KEY_KP_Add, kNone, 7, 8},
    {"keypad minus", GDK_KEY_KP_Subtract, kNone, 7, 6},
    {"ctrl minus", GDK_KEY_minus, kCtrl, 7, 6},
    {"plus at the top", GDK_KEY_plus, kNone, 50, 50},
    {"equal at the top", GDK_KEY_equal, kNone, 50, 50},
    {"minus at the bottom", GDK_KEY_minus, kNone, 1, 1},
    {"plus from the bottom", GDK_KEY_plus, kNone, 1, 2},
    {"minus from the top", GDK_KEY_minus, kNone, 50, 49},
    {"a letter", GDK_KEY_a, kNone, 7, 7},
    {"underscore (shifted minus)", GDK_KEY_underscore, GDK_SHIFT_MASK, 7, 7},
};

TEST_F(Keys, DepthKeysStepTheDepthWithinOneToFifty) {
  for (const auto& c : kDepthKeys) {
    SCOPED_TRACE(c.name);
    start_with(Answer::of(state(nullptr, false, c.start)));
    focus_page();
    press_key(c.keyval, c.modifiers);
    settle();
    const std::vector<int> expected_sent =
        c.expected == c.start ? std::vector<int>{} : std::vector<int>{c.expected};
    EXPECT_EQ(depths_sent(), expected_sent);
    EXPECT_EQ(eval("document.getElementById('depth-slider').value"), std::to_string(c.expected));
    EXPECT_EQ(text("depth-value"), std::to_string(c.expected));
  }
}

TEST_F(Keys, RepeatedKeysSendOneDepthEach) {
  focus_page();
  for (int i = 0; i < 3; ++i) press_key(GDK_KEY_plus);
  press_key(GDK_KEY_minus);
  settle();
  EXPECT_EQ(depths_sent(), (std::vector<int>{8, 9, 10, 9}));
  EXPECT_EQ(text("depth-value"), "9");
}

TEST_F(Keys, CtrlWClosesTheWindowButNotWithShiftOrCapsLock) {
  struct Case {
    const char* name;
    guint keyval;
    GdkModifierType modifiers;
    bool closes;
  };
  const Case cases[] = {
      {"ctrl w", GDK_KEY_w, kCtrl, true},
      {"ctrl shift w", GDK_KEY_W, kCtrlShift, false},
      {"ctrl caps-lock w", GDK_KEY_W, kCtrlLock, false},
      {"w alone", GDK_KEY_w, kNone, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend().reset();
    reload();
    settle_start_up();
    focus_page();
    eval(R"JS(window.prevented = null;
      document.addEventListener('keydown', (e) => { window.prevented = e.defaultPrevented; });)JS");
    press_key(c.keyval, c.modifiers);
    settle();
    EXPECT_EQ(backend().calls_of("close_window").size(), c.closes ? 1u : 0u);
    if (c.closes) {
      EXPECT_EQ(backend().calls_of("close_window").front().args, Json::object());
      EXPECT_EQ(eval("window.prevented"), "true");
    }
    EXPECT_TRUE(backend().calls_of("set_depth").empty());
  }
}

TEST_F(Keys, KeysTypedInTheSymbolBoxBelongToTheBox) {
  eval("document.getElementById('symbol-input').focus()");
  press_key(GDK_KEY_plus);
  press_key(GDK_KEY_equal);
  press_key(GDK_KEY_minus);
  press_key(GDK_KEY_KP_Add);
  press_key(GDK_KEY_minus, kCtrl);
  press_key(GDK_KEY_w, kCtrl);
  settle();
  EXPECT_TRUE(backend().calls_of("set_depth").empty());
  EXPECT_TRUE(backend().calls_of("close_window").empty());
  EXPECT_EQ(text("depth-value"), "7");
  EXPECT_EQ(eval("document.getElementById('symbol-input').value"), "+=-+");
}

// Typed into the box the page starts with, as a user would: the keys go through the window.
void type_keys(PageTest& test, std::initializer_list<guint> keys) {
  for (guint key : keys) test.press_key(key);
}

// Enter starts the connect and takes the focus out of the symbol box, so the next key acts at once.
TEST_F(Keys, AfterEnterInTheSymbolBoxTheKeysActAtOnce) {
  struct Case {
    const char* name;
    guint keyval;
    GdkModifierType modifiers;
    const char* command;
    Json args;
  };
  const Case cases[] = {
      {"plus", GDK_KEY_plus, kNone, "set_depth", {{"depth", 8}}},
      {"equal", GDK_KEY_equal, kNone, "set_depth", {{"depth", 8}}},
      {"minus", GDK_KEY_minus, kNone, "set_depth", {{"depth", 6}}},
      {"ctrl w", GDK_KEY_w, kCtrl, "close_window", Json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_with(Answer::success(kDefaultState));
    ASSERT_EQ(eval("document.activeElement.id"), "symbol-input");
    type_keys(*this, {GDK_KEY_a, GDK_KEY_a, GDK_KEY_p, GDK_KEY_l, GDK_KEY_Return});
    press_key(c.keyval, c.modifiers);
    settle();
    ASSERT_EQ(backend().calls_of("connect").size(), 1u);
    EXPECT_EQ(backend().calls_of("connect")[0].args["symbol"], "AAPL");
    const auto calls = backend().calls_of(c.command);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, c.args);
    EXPECT_EQ(eval("document.getElementById('symbol-input').value"), "AAPL");
  }
}

// A fast typist switching back and forth: a click in the box, End, five BackSpaces, the symbol
// and Enter, twenty times with no pause between keys, while the back end answers each switch as it
// does (the new session's health at once, which clears the old symbol's ladder and tape, then its
// first book). Every switch reaches the back end whole, and the box ends on the last symbol.
TEST_F(Keys, AFastTypistsSwitchesArriveWhole) {
  const Json book = depth_update(Json::array({level(189.21, {{"NSDQ", 300}, {"ARCA", 200}}),
                                              level(189.20, {{"EDGX", 500}})}),
                                 Json::array({level(189.23, {{"BATS", 100}}),
                                              level(189.24, {{"IEX", 700}, {"NYSE", 50}})}));
  backend().forward_to([this, book](const std::string&, const std::string& name, Json args, shell::Reply reply) {
    if (name == "connect") {
      const auto symbol = args["symbol"].get<std::string>();
      page().emit("session-health", Json{{"state", "connecting"}, {"symbol", symbol},
                                         {"text", "Connecting to TWS for " + symbol}, {"stale", false},
                                         {"depth", nullptr}, {"trades", nullptr}, {"gap", nullptr}}.dump());
      page().emit("depth-update", book.dump());
    }
    reply(true, name == "get_state" ? kDefaultState : "null");
  });
  for (int i = 0; i < 200; ++i) emit("trade-update", trade("09:30:00", 189.22, 100 + i, "NSDQ"));

  // Each switch a tenth of a second: the click, 30 ms later the keys, 4 ms apart.
  std::vector<PageHarness::Input> steps;
  std::vector<std::string> typed;
  for (int i = 0; i < 20; ++i) {
    const std::string symbol = i % 2 == 0 ? "MSFT" : "AAPL";
    typed.push_back(symbol);
    int at = i * 100;
    steps.push_back({at, "#symbol-input"});
    at += 30;
    const auto key = [&](guint keyval, GdkModifierType modifiers = GdkModifierType(0)) {
      steps.push_back({at, "", keyval, modifiers});
      at += 4;
    };
    key(GDK_KEY_End);
    for (int k = 0; k < 5; ++k) key(GDK_KEY_BackSpace);
    for (char c : symbol) key(gdk_unicode_to_keyval(static_cast<guint32>(c)), GDK_SHIFT_MASK);
    key(GDK_KEY_Return);
  }
  eval("window.samePage = true");
  page().input(steps);
  settle();
  ASSERT_EQ(eval("String(window.samePage)"), "true");  // no key navigated away

  std::vector<std::string> sent;
  for (const auto& call : backend().calls_of("connect")) sent.push_back(call.args["symbol"].get<std::string>());
  EXPECT_EQ(sent, typed);
  EXPECT_EQ(eval("document.getElementById('symbol-input').value"), "AAPL");
}

TEST_F(Keys, EscapeLeavesTheSymbolBoxAndAClickGoesBackIntoIt) {
  type_keys(*this, {GDK_KEY_m, GDK_KEY_Escape, GDK_KEY_plus});
  settle();
  EXPECT_EQ(depths_sent(), std::vector<int>{8});
  EXPECT_TRUE(backend().calls_of("connect").empty());

  click("#symbol-input");
  EXPECT_EQ(eval("document.activeElement.id"), "symbol-input");
  press_key(GDK_KEY_minus);
  settle();
  EXPECT_EQ(depths_sent(), std::vector<int>{8});
  EXPECT_EQ(eval("document.getElementById('symbol-input').value"), "m-");  // shown in upper case
}

// Nothing was started, so the box keeps the focus and the key after it is typed into the box.
TEST_F(Keys, EnterInAnEmptySymbolBoxKeepsTheFocusThere) {
  type_keys(*this, {GDK_KEY_space, GDK_KEY_Return, GDK_KEY_plus});
  settle();
  EXPECT_TRUE(backend().calls_of("connect").empty());
  EXPECT_TRUE(backend().calls_of("set_depth").empty());
  EXPECT_EQ(eval("document.getElementById('symbol-input').value"), " +");
}

// A blank symbol box asked to connect says what is missing and keeps (or takes) the focus, so the
// symbol is typed straight away; the first key typed puts the hint away.
TEST_F(Keys, ABlankSymbolBoxShowsAHintAndHoldsTheFocusUntilASymbolIsTyped) {
  const std::string hint = "document.getElementById('symbol-hint')";
  for (const bool by_enter : {true, false}) {
    SCOPED_TRACE(by_enter ? "Enter in the box" : "the Connect button");
    start_with(Answer::success(kDefaultState));
    EXPECT_EQ(eval(hint + ".hidden"), "true");
    if (by_enter) {
      type_keys(*this, {GDK_KEY_space, GDK_KEY_space, GDK_KEY_Return});
    } else {
      type_symbol("  ");
      focus_page();
      click("#connect-btn");
    }
    ASSERT_TRUE(wait_until(hint + ".offsetWidth > 0"));
    EXPECT_EQ(eval(hint + ".textContent"), "Type a symbol");
    EXPECT_EQ(eval("document.activeElement.id"), "symbol-input");
    EXPECT_EQ(text("status-text"), "Disconnected");
    press_key(GDK_KEY_a);
    EXPECT_EQ(eval("document.getElementById('symbol-input').value"), "  a");
    EXPECT_EQ(eval(hint + ".hidden"), "true");
  }
  press_key(GDK_KEY_Return);
  ASSERT_TRUE(page().spin_until([&] { return !backend().calls_of("connect").empty(); }));
  EXPECT_EQ(backend().calls_of("connect").at(0).args["symbol"], "A");
  EXPECT_EQ(eval(hint + ".hidden"), "true");
}

TEST_F(Keys, AFailedSetDepthKeepsTheNewValue) {
  backend().answer("set_depth", Answer::failure("IBKR connect failed: Connection refused"));
  focus_page();
  press_key(GDK_KEY_plus);
  settle();
  EXPECT_EQ(depths_sent(), std::vector<int>{8});
  EXPECT_EQ(text("depth-value"), "8");
  EXPECT_EQ(text("status-text"), "Disconnected");
}

// ---- slider and AOT box ----

TEST_F(DepthControls, MovingTheSliderSendsItsValueAndShowsIt) {
  for (int value : {12, 1, 50}) {
    eval(R"JS({ const s = document.getElementById('depth-slider');
      s.value = ')JS" + std::to_string(value) + R"JS(';
      s.dispatchEvent(new Event('input', { bubbles: true })); })JS");
  }
  settle();
  EXPECT_EQ(depths_sent(), (std::vector<int>{12, 1, 50}));
  EXPECT_EQ(text("depth-value"), "50");
  for (const auto& call : backend().calls_of("set_depth")) EXPECT_TRUE(call.args["depth"].is_number_integer());
}

TEST_F(DepthControls, DraggingTheSliderWithTheKeyboardSendsEachStep) {
  // Arrow keys on the focused slider move it as the user would; each move is one input event.
  eval("document.getElementById('depth-slider').focus()");
  press_key(GDK_KEY_Right);
  press_key(GDK_KEY_Right);
  press_key(GDK_KEY_Left);
  settle();
  EXPECT_EQ(depths_sent(), (std::vector<int>{8, 9, 8}));
  EXPECT_EQ(text("depth-value"), "8");
}

TEST_F(DepthControls, TheConnectSendsTheSlidersDepth) {
  focus_page();
  press_key(GDK_KEY_plus);
  press_key(GDK_KEY_plus);
  type_symbol("spy");
  eval("document.getElementById('connect-btn').click()");
  ASSERT_TRUE(page().spin_until([&] { return !backend().calls_of("connect").empty(); }));
  EXPECT_EQ(backend().calls_of("connect").front().args, Json({{"symbol", "SPY"}, {"depth", 9}}));
}

TEST_F(DepthControls, TheAotBoxSendsItsCheckedState) {
  eval("document.getElementById('aot-checkbox').click()");
  eval("document.getElementById('aot-checkbox').click()");
  // A click on the label's text toggles the box too.
  eval("document.querySelector('label.aot-label').click()");
  settle();
  const auto calls = backend().calls_of("set_always_on_top");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].args, Json({{"enabled", true}}));
  EXPECT_EQ(calls[1].args, Json({{"enabled", false}}));
  EXPECT_EQ(calls[2].args, Json({{"enabled", true}}));

  // A refused request leaves the box as the user set it.
  backend().answer("set_always_on_top", Answer::failure("no window"));
  eval("document.getElementById('aot-checkbox').click()");
  settle();
  EXPECT_EQ(eval("document.getElementById('aot-checkbox').checked"), "false");
}

}  // namespace
}  // namespace varnel_gui::page_test
