#pragma once
// Shared pieces of the page behaviour tests: a fixture that waits for the page's start-up to
// settle and checks that the page stayed free of errors, and builders for event payloads.
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "page_fixture.hpp"

namespace varnel_gui::page_test {

// One exchange entry of a level: name and size.
using Entry = std::pair<std::string, long long>;

inline Json level(double price, std::initializer_list<Entry> entries) {
  Json exchanges = Json::array();
  long long total = 0;
  for (const auto& [name, size] : entries) {
    exchanges.push_back(Json::array({name, size}));
    total += size;
  }
  return {{"price", price}, {"total_size", total}, {"exchanges", exchanges}};
}

// A "depth-update" payload with neutral statistics; tests change what they look at.
inline Json depth_update(Json bids, Json asks) {
  return {{"bids", std::move(bids)},     {"asks", std::move(asks)}, {"spread", nullptr},
          {"best_bid", nullptr},         {"best_ask", nullptr},     {"update_count", 0},
          {"pressure", 1.0},             {"pressure_z", nullptr},   {"cumulative_delta", 0.0},
          {"upticks", 0},                {"downticks", 0}};
}

inline Json trade(const std::string& time, double price, long long size, const std::string& exchange) {
  return {{"time", time}, {"price", price}, {"size", size}, {"exchange", exchange}};
}

// An "order-flow" record with the session's volumes at 0 and neither POC nor value area; tests add
// "levels" ([[price, sell, buy, unknown], ...], present only while the profile is asked for), "poc",
// "vah", "val" and "volumes" where they look at them.
inline Json order_flow(bool snapshot, long long delta, long long cvd, Json vwap, long long time_ms = 0) {
  return {{"time_ms", time_ms},  {"snapshot", snapshot},
          {"delta", delta},      {"cvd", cvd},
          {"vwap", std::move(vwap)}, {"volumes", Json::array({0, 0, 0})},
          {"poc", nullptr},      {"vah", nullptr},
          {"val", nullptr}};
}

inline Json connection_status(bool connected, Json symbol) {
  return {{"connected", connected}, {"symbol", std::move(symbol)}, {"ibkr_rows", 10}};
}

inline Json company(const std::string& long_name, const std::string& industry,
                    const std::string& category) {
  return {{"long_name", long_name}, {"industry", industry}, {"category", category}};
}

inline Json state(Json symbol, bool connected, int depth, Json company_info = nullptr) {
  return {{"symbol", std::move(symbol)}, {"connected", connected},     {"depth", depth},
          {"ibkr_rows", 10},             {"company_info", company_info}};
}

class BehaviourTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    settle_start_up();
  }

  // Every behaviour test leaves the page without errors, policy violations or console errors,
  // apart from the ones it declares.
  void TearDown() override {
    std::vector<std::string> unexpected;
    for (const auto& error : page().page_errors()) {
      bool expected = false;
      for (const auto& prefix : expected_errors_) expected |= error.rfind(prefix, 0) == 0;
      if (!expected) unexpected.push_back(error);
    }
    EXPECT_EQ(unexpected, std::vector<std::string>{});
  }

  void expect_error(std::string prefix) { expected_errors_.push_back(std::move(prefix)); }

  // Loads the page again with `answer` for get_state and waits until the page has applied it.
  void start_with(Answer answer) {
    backend().reset();
    backend().answer("get_state", std::move(answer));
    reload();
    settle_start_up();
  }

  // Once this is back, every command the page sent before it has been answered and handled.
  void settle() { page().round_trip(); }

  // The page asks for the state while it loads; waits until it has applied the answer.
  void settle_start_up() {
    ASSERT_TRUE(page().spin_until([&] { return !backend().calls_of("get_state").empty(); }));
    settle();
  }

  // An order-flow record is drawn with the next depth update, or a moment after it came when none
  // follows: waits until it is drawn.
  void emit(std::string_view event, const Json& payload) {
    PageTest::emit(event, payload.dump());
    if (event == "order-flow") wait_for_flow();
  }

  // A print reaches the tape with the next depth update, or a moment after it came when none
  // follows: waits until every print delivered so far is on the tape.
  void wait_for_tape() { ASSERT_TRUE(wait_until("window.__CORVANE_TAPE__.waiting() === 0")); }
  void wait_for_flow() {
    ASSERT_TRUE(wait_until("!window.__CORVANE_FLOW__ || window.__CORVANE_FLOW__.waiting() === 0"));
  }

  // Delivers `events` (name, payload) as the shell does, one after the other in one task, and
  // gives the value of `read` (an expression) at the end of that task, before any timer can run.
  Json in_one_task(const std::vector<std::pair<std::string, Json>>& events, const std::string& read) {
    Json list = Json::array();
    for (const auto& [name, payload] : events) list.push_back(Json::array({name, payload}));
    return eval_json("for (const [name, payload] of " + list.dump() +
                     ") window.__CORVANE__.__deliver(name, JSON.stringify(payload)); " + read);
  }

  std::string text(const std::string& id) {
    return eval("document.getElementById('" + id + "').textContent");
  }
  std::string classes(const std::string& id) {
    return eval("document.getElementById('" + id + "').className");
  }

  // Puts `value` into the symbol box as if typed.
  void type_symbol(const std::string& value) {
    eval("document.getElementById('symbol-input').value = " + Json(value).dump());
  }

  // Moves the keyboard focus off the symbol box (where start-up puts it) to the page itself.
  void focus_page() { eval("document.activeElement.blur()"); }

  std::vector<int> depths_sent() {
    std::vector<int> out;
    for (const auto& call : backend().calls_of("set_depth")) out.push_back(call.args["depth"].get<int>());
    return out;
  }

 private:
  std::vector<std::string> expected_errors_;
};

}  // namespace varnel_gui::page_test
