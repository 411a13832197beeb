#pragma once
// The page under test: the real shell window showing the real page through the real scheme, with a
// scripted back end in place of run_command. One window per test executable; every PageTest
// starts from a freshly loaded page and a reset back end.
//
//   TEST_F(PageTest, Something) {
//     backend().answer("get_state", Answer::success(R"({"symbol":"AAPL",...})"));
//     reload();                                        // when the answer matters at load
//     press_key(GDK_KEY_plus);
//     ASSERT_TRUE(wait_until("document.getElementById('depth-value').textContent === '8'"));
//     EXPECT_EQ(backend().calls_of("set_depth").at(0).args["depth"], 8);
//     emit("depth-update", payload_json);
//     EXPECT_EQ(eval("document.getElementById('tob-bid').textContent"), "1.2300");
//   }
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "lib/app_handle.hpp"
#include "shell/shell.hpp"
#include "varnel/runtime/runtime.hpp"

namespace varnel_gui::page_test {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// How a scripted command answers.
struct Answer {
  bool ok = true;
  std::string value = "null";  // JSON text when ok, the error text otherwise

  static Answer success(std::string json = "null") { return {true, std::move(json)}; }
  static Answer of(const Json& value) { return {true, value.dump()}; }
  static Answer failure(std::string text) { return {false, std::move(text)}; }
};

struct RecordedCommand {
  std::string window;
  std::string name;
  Json args;
};

// The state get_state answers unless told otherwise: the defaults of a fresh start.
inline constexpr const char* kDefaultState =
    R"({"symbol":null,"connected":false,"depth":7,"ibkr_rows":10,"company_info":null,"heatmap":false})";

// Stands in for run_command. Main thread only, like the shell's command handler.
class ScriptedBackend {
 public:
  ScriptedBackend();

  // Forgets calls, answers and held calls; get_state answers kDefaultState, the rest null.
  void reset();

  // Every later call of `name` gets `answer`.
  void answer(const std::string& name, Answer answer);
  // Later calls of `name` stay unanswered until release() or take_pending().
  void hold(const std::string& name);
  // Answers the oldest held call of `name`; false when none is waiting.
  bool release(const std::string& name, Answer answer);
  // Hands out the oldest held call's reply, for a test that answers it itself (from any thread).
  std::optional<shell::Reply> take_pending(const std::string& name);
  // Answers from a runtime thread instead of the main thread, as the real back end does.
  void answer_from_worker(bool enabled) { from_worker_ = enabled; }
  // A command whose reply is dropped without an answer.
  void drop(const std::string& name) { dropped_.push_back(name); }
  // Hands every later command not held or dropped to `handler` (the real back end) instead of
  // answering it from the script; calls are still recorded.
  void forward_to(shell::CommandHandler handler) { forward_ = std::move(handler); }

  const std::vector<RecordedCommand>& calls() const { return calls_; }
  std::vector<RecordedCommand> calls_of(std::string_view name) const;

  // The command handler given to the shell.
  void handle(const std::string& window, const std::string& name, Json args, shell::Reply reply);

  varnel::runtime::Runtime& runtime() { return runtime_; }

 private:
  void send(shell::Reply reply, Answer answer);

  std::vector<RecordedCommand> calls_;
  std::map<std::string, Answer, std::less<>> answers_;
  std::map<std::string, std::deque<shell::Reply>, std::less<>> held_;
  std::vector<std::string> dropped_;
  bool from_worker_ = false;
  shell::CommandHandler forward_;
  varnel::runtime::Runtime runtime_{2};
};

// The one shell and window of the executable.
class PageHarness {
 public:
  static PageHarness& get();  // opens the window on first use; fails the test if GTK cannot start
  static void shut_down();    // closes it; called once at the end of the run

  shell::Shell& shell() { return *shell_; }
  ScriptedBackend& backend() { return backend_; }
  SharedAppHandle app() { return shell_->app_handle(); }
  GtkWindow* window() { return shell_->window(kMainWindow); }
  WebKitWebView* view() { return shell_->web_view(kMainWindow); }

  // Reloads the page and waits for its load to finish.
  void reload();
  // Starts a reload and returns once the load has begun, while the page loads; wait_for_load()
  // waits for its end.
  void begin_reload();
  void wait_for_load();
  // Runs `js` (an expression or statements) in the page. Strings come back as they are, other
  // values as JSON text, undefined as "undefined". A script error fails the test.
  std::string eval(std::string_view js);
  // The same, the value parsed as JSON (undefined gives null).
  Json eval_json(std::string_view js);
  // Runs `body` as an async function body (it may await, and returns a value) and gives the
  // resolved value as JSON. A rejection fails the test, and so does no answer within `timeout`.
  Json eval_async(std::string_view body, std::chrono::milliseconds timeout = 20s);
  // Spins the main loop until `js` is truthy in the page; false (and a failure) on time-out.
  bool wait_until(std::string_view js, std::chrono::milliseconds timeout = 20s);
  // Spins the main loop until `done` holds; false on time-out (no failure recorded).
  bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s);
  // Runs whatever the main loop has ready, a few rounds (lets queued work land).
  void drain();
  // A round trip through the bridge: the scripted back end answers in order, so once this call
  // has come back, every command the page sent before it has been answered and handled.
  // get_state changes nothing, so it serves as the probe.
  void round_trip();

  // Emits through the real AppHandle, as the back end does, and lets it reach the page.
  void emit(std::string_view event, std::string payload_json);

  // Sends a real key press and release to the window, which hands them to the focused web view.
  // `keyval` is a GDK key value (GDK_KEY_plus, GDK_KEY_KP_Subtract, GDK_KEY_w ...); `modifiers`
  // are the held modifier keys (GDK_CONTROL_MASK, GDK_SHIFT_MASK, GDK_LOCK_MASK).
  void press_key(guint keyval, GdkModifierType modifiers = GdkModifierType(0));
  // Sends a real left-button click at the centre of the element that `selector` finds.
  void click(std::string_view selector);
  // One step of real input, made `at_ms` after the first: a click on the element `click` finds, or
  // a key press and release.
  struct Input {
    int at_ms = 0;
    std::string click;  // a selector, or empty for a key
    guint keyval = 0;
    GdkModifierType modifiers = GdkModifierType(0);
  };
  // Hands the steps to the window all at once, each stamped with the time it was made, as they
  // queue up when a fast typist's hands outrun the page; then waits until every one has reached
  // the page.
  void input(const std::vector<Input>& steps);

  // Errors, policy violations and console.error lines the page produced since its last load.
  std::vector<std::string> page_errors();
  // Every console line (any level) since the last load, as "level: text".
  std::vector<std::string> console_lines();

 private:
  PageHarness();

  ScriptedBackend backend_;
  std::unique_ptr<shell::Shell> shell_;
  bool loaded_ = false;
  bool load_started_ = false;
  static std::unique_ptr<PageHarness> instance_;
};

class PageTest : public ::testing::Test {
 public:
  void SetUp() override;

  PageHarness& page() { return PageHarness::get(); }
  ScriptedBackend& backend() { return page().backend(); }
  void reload() { page().reload(); }
  std::string eval(std::string_view js) { return page().eval(js); }
  Json eval_json(std::string_view js) { return page().eval_json(js); }
  Json eval_async(std::string_view body, std::chrono::milliseconds timeout = 20s) {
    return page().eval_async(body, timeout);
  }
  bool wait_until(std::string_view js) { return page().wait_until(js); }
  void emit(std::string_view event, std::string payload) { page().emit(event, std::move(payload)); }
  void press_key(guint keyval, GdkModifierType modifiers = GdkModifierType(0)) {
    page().press_key(keyval, modifiers);
  }
  void click(std::string_view selector) { page().click(selector); }
};

}  // namespace varnel_gui::page_test
