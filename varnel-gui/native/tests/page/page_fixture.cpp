/*
 * Drives the real web view from tests: a shell window runs the page, scripted or forwarded answers
 * stand in for the back end, and injected script records what the page reports. Page commands go
 * through the shell's handler into the backend's `handle`, which records them and then decides who
 * replies. Script evaluations are asynchronous, so each helper starts one and turns the GTK main
 * loop until its callback has filled a shared result. Input helpers hand GDK events to GTK and
 * wait on the probe's counters, so the probe must be in the page before any key or click. One
 * harness serves the whole run; each test resets the backend, then reloads the page.
 */
#include "page_fixture.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <asio/post.hpp>

#include "shell/main_thread.hpp"

namespace varnel_gui::page_test {
namespace {

// Installed after the bridge at document start: records what the page reports about itself, and
// counts key and button releases so press_key and click can tell when one has been handled.
constexpr const char* kProbeScript = R"JS((() => {
  const errors = [];
  const lines = [];
  const probe = { errors, lines, keyups: 0, clicks: 0, bridgeAtStart: typeof window.__CORVANE__ };
  Object.defineProperty(window, '__PAGE_PROBE__', { value: probe });
  const text = (a) => {
    if (typeof a === 'string') return a;
    if (a instanceof Error) return a.message;
    try { return JSON.stringify(a); } catch (e) { return String(a); }
  };
  window.addEventListener('error', (e) => {
    // The engine reports a size that changed again within one rendering step this way; the change
    // is delivered in the next frame, so nothing is lost. WebKit does it on the page's first frames,
    // when it measures an observed element before laying it out, whatever the page's observers do.
    if (e.message === 'ResizeObserver loop completed with undelivered notifications.') return;
    if (e.target && e.target !== window) {
      errors.push(`failed to load: ${e.target.src || e.target.href || e.target.tagName}`);
    } else {
      errors.push(`error: ${e.message}`);
    }
  }, true);
  window.addEventListener('unhandledrejection', (e) => errors.push(`unhandled rejection: ${text(e.reason)}`));
  document.addEventListener('securitypolicyviolation',
    (e) => errors.push(`policy violation: ${e.violatedDirective} ${e.blockedURI}`), true);
  window.addEventListener('keyup', () => { probe.keyups += 1; }, true);
  window.addEventListener('mouseup', () => { probe.clicks += 1; }, true);
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    const original = console[level].bind(console);
    console[level] = (...args) => {
      const line = args.map(text).join(' ');
      lines.push(`${level}: ${line}`);
      if (level === 'error') errors.push(`console.error: ${line}`);
      original(...args);
    };
  }
})();
)JS";

// Scripts the tests run are named as if they came from the page's origin, so errors they raise
// are reported in full rather than as a cross-origin "Script error."
constexpr const char* kEvalSource = "corvane://app/page-test.js";

// Destroys the harness when the last test is over, while `main` is still running. Otherwise the
// static `instance_` would take the window and web view down during static destruction.
class TestEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { PageHarness::shut_down(); }
};
// Registered during static initialisation, as GoogleTest needs its environments before the tests
// are run. GoogleTest owns the object and deletes it, so nothing here may.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TestEnvironment);

// One asynchronous script result, shared with the callback so a time-out leaves nothing dangling.
struct ScriptResult {
  // Set last by the callback; the other fields mean nothing until it is true.
  bool done = false;
  bool failed = false;
  bool undefined = false;
  // Filled for string results alone, without JSON quotes. `json` holds the same string in quoted
  // form.
  std::optional<std::string> string;
  // Starts as "null" so that a result with no JSON form still parses, as a JSON null.
  std::string json = "null";
  std::string error;
};

// A string is stored both raw and as JSON, since `eval` wants the first and `eval_json` the
// second. Both conversions return memory that the caller must free with `g_free`.
void read_value(ScriptResult& result, JSCValue* value) {
  if (jsc_value_is_undefined(value)) {
    result.undefined = true;
  } else if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    result.string = s;
    g_free(s);
  }
  if (char* json = jsc_value_to_json(value, 0)) {
    result.json = json;
    g_free(json);
  }
}

// The template parameter is the finish function matching the call that was started; the two in use
// share a signature, so one callback serves both.
template <JSCValue* (*Finish)(WebKitWebView*, GAsyncResult*, GError**)>
void on_script_done(GObject* source, GAsyncResult* async, gpointer data) {
  // Takes over the heap-allocated `shared_ptr` passed as user data, so it is freed on every path.
  // If the waiting side has timed out and gone, this reference still keeps the record alive while
  // it is written.
  std::unique_ptr<std::shared_ptr<ScriptResult>> holder(
      static_cast<std::shared_ptr<ScriptResult>*>(data));
  ScriptResult& result = **holder;
  GError* error = nullptr;
  JSCValue* value = Finish(WEBKIT_WEB_VIEW(source), async, &error);
  if (value == nullptr &&
      g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT)) {
    result.undefined = true;  // a value with no JSON form, such as a function
    g_clear_error(&error);
  } else if (value == nullptr) {
    result.failed = true;
    result.error = error != nullptr ? error->message : "no result";
    g_clear_error(&error);
  } else {
    read_value(result, value);
    g_object_unref(value);
  }
  result.done = true;
}

// Starts `js` in the view; its result lands in the returned record.
std::shared_ptr<ScriptResult> start_script(WebKitWebView* view, std::string_view js) {
  auto result = std::make_shared<ScriptResult>();
  const std::string script(js);
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, kEvalSource, nullptr,
      on_script_done<webkit_web_view_evaluate_javascript_finish>,
      new std::shared_ptr<ScriptResult>(result));
  // Nothing has run yet on return: the callback needs the main loop, so the caller must spin
  // before reading the record.
  return result;
}

// Spins until the script's result is in; false, with a test failure, when it does not come in time
// or the script failed.
bool finished(PageHarness& page, const ScriptResult& result, std::string_view script,
              std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  if (!page.spin_until([&] { return result.done; }, timeout)) {
    ADD_FAILURE() << "no result in time from: " << script;
    return false;
  }
  if (result.failed) {
    ADD_FAILURE() << "script failed: " << result.error << "\n  in: " << script;
    return false;
  }
  return true;
}

}  // namespace

// ---- ScriptedBackend ----

ScriptedBackend::ScriptedBackend() { reset(); }

// Held replies are dropped unsent, and forwarding ends, so a test that forwards must set it up
// after this. The page asks for `get_state` as it starts, hence the one answer put back.
void ScriptedBackend::reset() {
  calls_.clear();
  answers_.clear();
  held_.clear();
  dropped_.clear();
  from_worker_ = false;
  forward_ = nullptr;
  answers_["get_state"] = Answer::success(kDefaultState);
}

void ScriptedBackend::answer(const std::string& name, Answer answer) {
  answers_[name] = std::move(answer);
}

// Indexing creates an empty queue, and the mere presence of the key is what makes `handle` hold
// the command. Holding a name twice keeps the replies already waiting.
void ScriptedBackend::hold(const std::string& name) { held_[name]; }

// Answers the oldest waiting call and returns false when none waits. The name stays held: with two
// calls pending, the first release answers the first call, and a third call would still be queued
// behind the second.
bool ScriptedBackend::release(const std::string& name, Answer answer) {
  auto reply = take_pending(name);
  if (!reply) return false;
  send(std::move(*reply), std::move(answer));
  return true;
}

// An emptied queue is left in the map on purpose, because erasing it would end the hold.
std::optional<shell::Reply> ScriptedBackend::take_pending(const std::string& name) {
  auto it = held_.find(name);
  if (it == held_.end() || it->second.empty()) return std::nullopt;
  shell::Reply reply = std::move(it->second.front());
  it->second.pop_front();
  return reply;
}

std::vector<RecordedCommand> ScriptedBackend::calls_of(std::string_view name) const {
  std::vector<RecordedCommand> out;
  for (const auto& call : calls_) {
    if (call.name == name) out.push_back(call);
  }
  return out;
}

// The order sets the precedence: a call is recorded whatever happens next, then dropped, held,
// forwarded or answered from the script. So a test can hold one command while the rest still go to
// a real back end. `args` is copied into the record because forwarding moves it away afterwards.
void ScriptedBackend::handle(const std::string& window, const std::string& name, Json args,
                             shell::Reply reply) {
  calls_.push_back({window, name, args});
  for (const auto& dropped : dropped_) {
    if (dropped == name) return;
  }
  if (auto held = held_.find(name); held != held_.end()) {
    held->second.push_back(std::move(reply));
    return;
  }
  if (forward_) {
    forward_(window, name, std::move(args), std::move(reply));
    return;
  }
  auto it = answers_.find(name);
  // A command with no scripted answer succeeds with the default value, so tests need to script
  // only the answers they care about.
  send(std::move(reply), it != answers_.end() ? it->second : Answer::success());
}

void ScriptedBackend::send(shell::Reply reply, Answer answer) {
  // With `from_worker_` set, the reply is called from the runtime's executor instead of inside
  // `handle`, so it arrives later and off the main thread.
  if (from_worker_) {
    asio::post(runtime_.executor(), [reply = std::move(reply), answer = std::move(answer)] {
      reply(answer.ok, answer.value);
    });
  } else {
    reply(answer.ok, answer.value);
  }
}

// ---- PageHarness ----

std::unique_ptr<PageHarness> PageHarness::instance_;

PageHarness& PageHarness::get() {
  if (!instance_) {
    // Static, so GTK is started once even if the harness is shut down and built again. Without a
    // display no page test can run, so the whole process ends here rather than failing test by
    // test.
    static std::optional<std::string> start_error = shell::start_gtk();
    if (start_error) {
      std::fprintf(stderr, "the page tests need a display (run them under Xvfb): %s\n",
                   start_error->c_str());
      std::exit(1);
    }
    instance_.reset(new PageHarness());
  }
  return *instance_;
}

void PageHarness::shut_down() { instance_.reset(); }

PageHarness::PageHarness() {
  // The handler keeps `this`, as does the load signal below, so the harness must stay at one
  // address for as long as the shell lives.
  shell_ = std::make_unique<shell::Shell>(
      [this](const std::string& window, const std::string& name, Json args, shell::Reply reply) {
        backend_.handle(window, name, std::move(args), std::move(reply));
      });
  shell_->open_window({});
  WebKitWebView* web_view = view();
  WebKitUserScript* probe =
      webkit_user_script_new(kProbeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(web_view), probe);
  webkit_user_script_unref(probe);
  g_signal_connect(web_view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     auto* harness = static_cast<PageHarness*>(self);
                     if (event == WEBKIT_LOAD_STARTED) harness->load_started_ = true;
                     if (event == WEBKIT_LOAD_FINISHED) harness->loaded_ = true;
                   }),
                   this);
  // The first load began before the probe was added: load again so every page has it.
  reload();
  // Its start-up ends before the first test begins, which would otherwise record its last commands
  // as the test's own.
  round_trip();
}

// Returns once a command has gone from the page to the backend and its reply has come back. The
// empty catch makes a refused command count as a round trip too.
void PageHarness::round_trip() {
  eval_async("try { await window.__CORVANE__.invoke('get_state'); } catch (e) {} return true;");
}

void PageHarness::wait_for_load() {
  if (!spin_until([this] { return loaded_; }, 60s)) {
    ADD_FAILURE() << "the page did not finish loading";
    return;
  }
  // The page's modules load after the document: it starts (and takes keys and events) once they are in.
  if (!wait_until("document.documentElement.dataset.started !== undefined", 60s)) {
    ADD_FAILURE() << "the page did not start";
  }
}

void PageHarness::reload() {
  begin_reload();
  wait_for_load();
}

void PageHarness::begin_reload() {
  // Both flags are cleared before the load is requested, so that they cannot still be true from
  // the previous page. On return the new page is only under way; `wait_for_load` must follow
  // before a test uses it.
  loaded_ = false;
  load_started_ = false;
  webkit_web_view_load_uri(view(), shell::kPageUri);
  if (!spin_until([this] { return load_started_ || loaded_; }, 60s)) {
    ADD_FAILURE() << "the page did not start loading";
  }
}

// Each iteration may block until something happens, so the timer does more than mark the deadline:
// it wakes the loop when nothing else would. A condition that is never true makes this a plain
// wait, as with `[] { return false; }` and 500 ms.
bool PageHarness::spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto expired = std::make_shared<bool>(false);
  const guint timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(timeout.count()),
      [](gpointer data) -> gboolean {
        *static_cast<std::shared_ptr<bool>*>(data)->get() = true;
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<bool>(expired),
      [](gpointer data) { delete static_cast<std::shared_ptr<bool>*>(data); });
  while (!done() && !*expired) g_main_context_iteration(nullptr, TRUE);
  // A timer that has fired has already removed itself, and removing an unknown source makes GLib
  // complain.
  if (!*expired) g_source_remove(timer);
  // Asked once more, so a condition met in the same iteration as the time-out still counts.
  return done();
}

void PageHarness::drain() {
  // Bounded, as a page that keeps queuing work could otherwise hold the loop here for good.
  // Nothing blocks: it stops as soon as no event is pending.
  for (int round = 0; round < 100 && g_main_context_pending(nullptr); ++round) {
    g_main_context_iteration(nullptr, FALSE);
  }
}

// Strings come back bare and other values as JSON: `'a'` gives a, `1 + 1` gives 2, and undefined
// gives the word undefined. An empty result can be an empty string or a failure; the latter also
// records a test failure.
std::string PageHarness::eval(std::string_view js) {
  const auto result = start_script(view(), js);
  if (!finished(*this, *result, js)) return "";
  if (result->undefined) return "undefined";
  return result->string ? *result->string : result->json;
}

Json PageHarness::eval_json(std::string_view js) {
  const auto result = start_script(view(), js);
  if (!finished(*this, *result, js)) return Json();
  // Parsing with exceptions off gives a discarded value for malformed text instead of throwing.
  return Json::parse(result->json, nullptr, false);
}

// `body` is a function body, not an expression: it may use `await`, and it needs a `return` to
// yield a value. A returned promise is awaited before the result arrives.
Json PageHarness::eval_async(std::string_view body, std::chrono::milliseconds timeout) {
  auto result = std::make_shared<ScriptResult>();
  const std::string script(body);
  webkit_web_view_call_async_javascript_function(
      view(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
      kEvalSource, nullptr,
      on_script_done<webkit_web_view_call_async_javascript_function_finish>,
      new std::shared_ptr<ScriptResult>(result));
  if (!finished(*this, *result, body, timeout)) return Json();
  return Json::parse(result->json, nullptr, false);
}

bool PageHarness::wait_until(std::string_view js, std::chrono::milliseconds timeout) {
  // The double negation turns any value into true or false, so any other text from `eval` means
  // that the check failed to run. `js` must therefore be a single expression, without a semicolon.
  const std::string check = "!!(" + std::string(js) + ")";
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string truth = eval(check);
    if (truth == "true") return true;
    if (truth != "false") return false;  // the check itself failed, and said so
    // Let the page and the main loop move on before asking again.
    auto pause = std::make_shared<bool>(false);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 10,
        [](gpointer data) -> gboolean {
          *static_cast<std::shared_ptr<bool>*>(data)->get() = true;
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<bool>(pause),
        [](gpointer data) { delete static_cast<std::shared_ptr<bool>*>(data); });
    spin_until([&] { return *pause; });
  }
  ADD_FAILURE() << "timed out waiting for: " << js;
  return false;
}

// On return the page has run the event's script, so its immediate effects can be checked at once.
// Anything the page puts off to a later frame still needs `wait_until`.
void PageHarness::emit(std::string_view event, std::string payload_json) {
  app()->emit(event, std::move(payload_json));
  // Queued work runs in order: once the marker has run, the event's script has been handed to
  // the web view, and a script evaluated after it runs after it.
  bool marker = false;
  shell::post_to_main([&marker] { marker = true; });
  spin_until([&] { return marker; });
  eval("void 0");
}

namespace {

// The real GDK events of one key press and release, handed to GTK as the display would, made at
// `time` (ms of the monotonic clock, as the X server stamps them; GDK_CURRENT_TIME for now).
void send_key(GtkWindow* window, guint keyval, GdkModifierType modifiers, guint32 time = GDK_CURRENT_TIME) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  // The key code stays 0 when the current keymap has no key for `keyval`; the event is sent all
  // the same.
  guint16 keycode = 0;
  guint8 group = 0;
  GdkKeymapKey* keys = nullptr;
  gint n_keys = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                        &n_keys) &&
      n_keys > 0) {
    keycode = static_cast<guint16>(keys[0].keycode);
    group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // Freeing the event drops a reference to its window, so the event needs one of its own.
    event->key.window = GDK_WINDOW(g_object_ref(gdk_window));
    event->key.send_event = FALSE;
    event->key.time = time;
    event->key.state = modifiers;
    event->key.keyval = keyval;
    event->key.hardware_keycode = keycode;
    event->key.group = group;
    gdk_event_set_device(event, keyboard);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

// A real left-button press and release at (x, y) of the web view, made at `time`.
void send_click(WebKitWebView* view, double x, double y, guint32 time = GDK_CURRENT_TIME) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(view));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk_window)));
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(gdk_window));
    event->button.send_event = FALSE;
    event->button.time = time;
    event->button.x = x;
    event->button.y = y;
    event->button.button = 1;
    gdk_event_set_device(event, pointer);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

}  // namespace

void PageHarness::press_key(guint keyval, GdkModifierType modifiers) {
  // Read before the key is sent, so that the release is sure to raise the count above it. The
  // release follows the press, so once it is counted the page has been given both.
  const int keyups_before = std::stoi(eval("String(window.__PAGE_PROBE__.keyups)"));
  gtk_widget_grab_focus(GTK_WIDGET(view()));
  send_key(window(), keyval, modifiers);
  const std::string handled =
      "window.__PAGE_PROBE__.keyups > " + std::to_string(keyups_before);
  if (!wait_until(handled)) ADD_FAILURE() << "the key " << gdk_keyval_name(keyval) << " never arrived";
}

void PageHarness::click(std::string_view selector) {
  input({{0, std::string(selector)}});
}

// The events are handed over back to back without waiting; only their time stamps are `at_ms`
// apart. This lets a test fix the gaps the page sees, however slowly it runs.
void PageHarness::input(const std::vector<Input>& steps) {
  const auto seen = [&](const char* what) {
    return std::stoi(eval(std::string("String(window.__PAGE_PROBE__.") + what + ")"));
  };
  const auto keys = std::count_if(steps.begin(), steps.end(), [](const Input& s) { return s.click.empty(); });
  const auto keyups = seen("keyups") + keys;
  // Totals to wait for, counted from what the probe has seen so far. For key, click, key with 4
  // key releases and 1 click already counted, `keys` is 2, so the targets are 6 releases and 1 + 3
  // - 2 = 2 clicks.
  const auto clicks = seen("clicks") + static_cast<long>(steps.size()) - keys;
  // Where each click lands is read first: once the steps are under way the page is busy with them.
  std::vector<Json> centres;
  for (const auto& step : steps) {
    if (step.click.empty()) continue;
    // Dumping the selector as JSON makes it a quoted script literal, so quotes inside it do not
    // break the expression.
    centres.push_back(eval_json("(() => { const r = document.querySelector(" + Json(step.click).dump() +
                                ").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()"));
  }
  gtk_widget_grab_focus(GTK_WIDGET(view()));
  const auto first = static_cast<guint32>(g_get_monotonic_time() / 1000);
  std::size_t next_centre = 0;
  for (const auto& step : steps) {
    const guint32 time = first + static_cast<guint32>(step.at_ms);
    if (step.click.empty()) {
      send_key(window(), step.keyval, step.modifiers, time);
    } else {
      // `centres` has entries for click steps alone, so it needs its own index: for key, click A,
      // click B, A is at 0 and B at 1.
      const Json& centre = centres[next_centre++];
      send_click(view(), centre[0].get<double>(), centre[1].get<double>(), time);
    }
  }
  const std::string arrived = "window.__PAGE_PROBE__.keyups >= " + std::to_string(keyups) +
                              " && window.__PAGE_PROBE__.clicks >= " + std::to_string(clicks);
  if (!wait_until(arrived)) ADD_FAILURE() << "not every click and key reached the page";
}

// The probe is injected afresh into each document, so this covers only the time since the last
// load; read it before reloading.
std::vector<std::string> PageHarness::page_errors() {
  return eval_json("window.__PAGE_PROBE__.errors").get<std::vector<std::string>>();
}

std::vector<std::string> PageHarness::console_lines() {
  return eval_json("window.__PAGE_PROBE__.lines").get<std::vector<std::string>>();
}

// ---- PageTest ----

void PageTest::SetUp() {
  PageHarness& harness = page();
  // Reset comes before the reload, so the commands the page sends as it starts meet the default
  // answers and not the previous test's script. Those commands are recorded too, so a test that
  // counts calls must allow for them.
  harness.backend().reset();
  harness.reload();
}

}  // namespace varnel_gui::page_test
