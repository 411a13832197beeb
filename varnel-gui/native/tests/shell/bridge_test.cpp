// The page's bridge through the real shell: invocations with their checks and answers, events,
// and the policy and scheme the page is served under.
#include <asio/post.hpp>

#include <thread>

#include "page_fixture.hpp"

namespace varnel_gui::page_test {
namespace {

using BridgeInvoke = PageTest;
using BridgeEvents = PageTest;
using PagePolicy = PageTest;

// Invokes from the page and reports how the promise settled.
Json settle(PageHarness& page, const std::string& call) {
  return page.eval_async("try { const value = await window.__CORVANE__." + call +
                         "; return { resolved: value === undefined ? 'undefined' : value }; }"
                         " catch (e) { return { rejected: e, type: typeof e }; }");
}

TEST_F(BridgeInvoke, TheBridgeIsInPlaceBeforeThePageScriptAndCannotBeReplaced) {
  EXPECT_EQ(eval("window.__PAGE_PROBE__.bridgeAtStart"), "object");
  const Json bridge = eval_json(R"JS((() => {
    const before = window.__CORVANE__;
    try { window.__CORVANE__ = {}; } catch (e) {}
    try { window.__CORVANE__.invoke = null; } catch (e) {}
    return { same: window.__CORVANE__ === before, invoke: typeof window.__CORVANE__.invoke,
             listen: typeof window.__CORVANE__.listen, frozen: Object.isFrozen(before) };
  })())JS");
  EXPECT_EQ(bridge, Json::parse(R"({"same":true,"invoke":"function","listen":"function","frozen":true})"));
}

TEST_F(BridgeInvoke, ResolvesWithTheCommandsResultAndPassesNameArgumentsAndWindow) {
  const std::string state =
      R"({"symbol":"AAPL","connected":true,"depth":12,"ibkr_rows":17,)"
      R"("company_info":{"long_name":"APPLE INC","industry":"Technology","category":"Computers"}})";
  backend().answer("get_state", Answer::success(state));
  EXPECT_EQ(settle(page(), "invoke('get_state')"), Json({{"resolved", Json::parse(state)}}));
  EXPECT_EQ(settle(page(), "invoke('connect', { symbol: 'msft ', depth: 10 })"),
            Json({{"resolved", nullptr}}));
  EXPECT_EQ(settle(page(), "invoke('set_always_on_top', { enabled: true })"),
            Json({{"resolved", nullptr}}));

  // The page's own script may have asked for the state too; every call comes from "main".
  for (const auto& call : backend().calls()) EXPECT_EQ(call.window, "main");
  const auto states = backend().calls_of("get_state");
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back().args, Json::object());
  const auto connects = backend().calls_of("connect");
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0].args, Json::parse(R"({"symbol":"msft ","depth":10})"));
  const auto pins = backend().calls_of("set_always_on_top");
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(pins[0].args, Json::parse(R"({"enabled":true})"));
}

TEST_F(BridgeInvoke, AFailureRejectsWithThePlainErrorText) {
  const char* texts[] = {
      "IBKR connect failed: Connection refused (os error 111)",
      "Symbol cannot be empty",
      "quotes \" and \\ backslash, a new\nline, </script>, \u2028 and \u00e9\u2713",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    backend().answer("connect", Answer::failure(text));
    EXPECT_EQ(settle(page(), "invoke('connect', { symbol: 'X', depth: 1 })"),
              Json({{"rejected", text}, {"type", "string"}}));
  }
}

TEST_F(BridgeInvoke, ArgumentsOfTheWrongTypeAreRefusedBeforeTheCommandRuns) {
  struct Case {
    const char* call;
    const char* text;
  };
  const Case cases[] = {
      {"invoke('set_depth', { depth: -1 })",
       "invalid args `depth` for command `set_depth`: expected a non-negative integer"},
      {"invoke('set_depth', { depth: 2.5 })",
       "invalid args `depth` for command `set_depth`: expected a non-negative integer"},
      {"invoke('set_depth', { depth: '7' })",
       "invalid args `depth` for command `set_depth`: expected a non-negative integer"},
      {"invoke('set_depth', { depth: NaN })",
       "invalid args `depth` for command `set_depth`: expected a non-negative integer"},
      {"invoke('set_depth', {})",
       "invalid args `depth` for command `set_depth`: missing required key `depth`"},
      {"invoke('set_depth')",
       "invalid args `depth` for command `set_depth`: missing required key `depth`"},
      {"invoke('connect', { symbol: 'AAPL' })",
       "invalid args `depth` for command `connect`: missing required key `depth`"},
      {"invoke('connect', { symbol: 5, depth: 1 })",
       "invalid args `symbol` for command `connect`: expected a string"},
      {"invoke('connect', { symbol: null, depth: 1 })",
       "invalid args `symbol` for command `connect`: expected a string"},
      {"invoke('set_always_on_top', { enabled: 1 })",
       "invalid args `enabled` for command `set_always_on_top`: expected a boolean"},
      {"invoke('set_always_on_top', { enabled: 'true' })",
       "invalid args `enabled` for command `set_always_on_top`: expected a boolean"},
      {"invoke('get_state', [1, 2])", "invalid args for command `get_state`: expected an object"},
      {"invoke('foo')", "unknown command `foo`"},
      {"invoke('__proto__', {})", "unknown command `__proto__`"},
      {"invoke('Connect', { symbol: 'A', depth: 1 })", "unknown command `Connect`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(settle(page(), c.call), Json({{"rejected", c.text}, {"type", "string"}}));
  }
  for (const char* name : {"set_depth", "connect", "set_always_on_top", "foo", "Connect"}) {
    EXPECT_TRUE(backend().calls_of(name).empty()) << name;
  }
}

TEST_F(BridgeInvoke, EdgeValuesOfValidArgumentsPass) {
  EXPECT_EQ(settle(page(), "invoke('set_depth', { depth: 0 })"), Json({{"resolved", nullptr}}));
  EXPECT_EQ(settle(page(), "invoke('set_depth', { depth: 4294967296 })"),
            Json({{"resolved", nullptr}}));
  EXPECT_EQ(settle(page(), "invoke('set_depth', { depth: 3.0, extra: 'ignored' })"),
            Json({{"resolved", nullptr}}));
  EXPECT_EQ(settle(page(), "invoke('connect', { symbol: '', depth: 1 })"),
            Json({{"resolved", nullptr}}));
  EXPECT_EQ(settle(page(), "invoke('disconnect', { anything: 1 })"), Json({{"resolved", nullptr}}));
  const auto depths = backend().calls_of("set_depth");
  ASSERT_EQ(depths.size(), 3u);
  EXPECT_EQ(depths[0].args["depth"], 0);
  EXPECT_EQ(depths[1].args["depth"], 4294967296ULL);
  EXPECT_EQ(depths[2].args["depth"], 3);
}

TEST_F(BridgeInvoke, RepliesFromOtherThreadsSettleTheRightPromises) {
  backend().answer_from_worker(true);
  backend().answer("get_state", Answer::success(R"({"from":"worker"})"));
  EXPECT_EQ(settle(page(), "invoke('get_state')"), Json::parse(R"({"resolved":{"from":"worker"}})"));

  // Two calls in flight, answered out of order from a plain thread.
  backend().hold("connect");
  eval(R"JS(window.settled = [];
    for (const s of ['FIRST', 'SECOND'])
      window.__CORVANE__.invoke('connect', { symbol: s, depth: 1 })
        .then(v => window.settled.push([s, 'ok', v]), e => window.settled.push([s, 'err', e]));)JS");
  ASSERT_TRUE(page().spin_until([&] { return backend().calls_of("connect").size() == 2; }));
  auto first = backend().take_pending("connect");
  auto second = backend().take_pending("connect");
  ASSERT_TRUE(first && second);
  std::thread([&] {
    (*second)(false, "second failed");
    (*first)(true, R"("first done")");
  }).join();
  ASSERT_TRUE(wait_until("window.settled.length === 2"));
  EXPECT_EQ(eval_json("window.settled"),
            Json::parse(R"([["SECOND","err","second failed"],["FIRST","ok","first done"]])"));
}

TEST_F(BridgeInvoke, OnlyTheFirstAnswerCounts) {
  backend().hold("disconnect");
  eval("window.outcome = []; window.__CORVANE__.invoke('disconnect')"
       ".then(v => window.outcome.push(['ok', v]), e => window.outcome.push(['err', e]));");
  ASSERT_TRUE(page().spin_until([&] { return backend().calls_of("disconnect").size() == 1; }));
  auto reply = backend().take_pending("disconnect");
  ASSERT_TRUE(reply);
  (*reply)(true, "1");
  (*reply)(false, "too late");
  ASSERT_TRUE(wait_until("window.outcome.length > 0"));
  eval("void 0");
  EXPECT_EQ(eval_json("window.outcome"), Json::parse(R"([["ok",1]])"));
}

TEST_F(BridgeInvoke, ACallDroppedWithoutAnAnswerOrWithABadResultIsRejected) {
  backend().drop("get_state");
  EXPECT_EQ(settle(page(), "invoke('get_state')"),
            Json({{"rejected", "the command ended without an answer"}, {"type", "string"}}));
  backend().answer("disconnect", Answer::success("{not json"));
  EXPECT_EQ(settle(page(), "invoke('disconnect')"),
            Json({{"rejected", "the command answered with a result that is not JSON"},
                  {"type", "string"}}));
}

TEST_F(BridgeInvoke, ArgumentsThatCannotBeSentAreRejectedInThePage) {
  const Json outcome = settle(page(), "invoke('connect', (() => { const a = {}; a.self = a; return a; })())");
  EXPECT_EQ(outcome["type"], "string");
  EXPECT_NE(outcome["rejected"].get<std::string>().find("`connect`"), std::string::npos);
  EXPECT_TRUE(backend().calls_of("connect").empty());
}

// ---- Events ----

TEST_F(BridgeEvents, AnEmittedEventReachesEveryListenerOfItsNameWithItsPayload) {
  eval(R"JS(window.seen = [];
    window.__CORVANE__.listen('depth-update', (e) => window.seen.push(['a', e]));
    window.__CORVANE__.listen('depth-update', (e) => window.seen.push(['b', e]));
    window.__CORVANE__.listen('trade-update', (e) => window.seen.push(['trade', e]));)JS");
  const std::string payload =
      R"({"bids":[{"price":1.23,"total_size":300,"exchanges":[["NSDQ",100],["ARCA",200]]}],)"
      R"("asks":[],"best_bid":1.23,"best_ask":null,"spread":null,"update_count":5})";
  emit("depth-update", payload);
  const Json record = {{"event", "depth-update"}, {"payload", Json::parse(payload)}};
  EXPECT_EQ(eval_json("window.seen"), Json::array({Json::array({"a", record}),
                                                   Json::array({"b", record})}));
}

TEST_F(BridgeEvents, PayloadTextsArriveIntact) {
  eval("window.seen = []; window.__CORVANE__.listen('company-info', (e) => window.seen.push(e.payload));");
  const Json payload = {{"long_name", "</script><b onclick=\"x\">'quoted'\\ \u2028\u2029 \u00e9\u2713"},
                        {"industry", ""},
                        {"category", "a\nb\tc"}};
  emit("company-info", payload.dump());
  emit("company-info", "\"\xff\xfe bad bytes\"");  // not UTF-8: replaced, never a broken script
  EXPECT_EQ(eval_json("window.seen"), Json::array({payload, "\ufffd\ufffd bad bytes"}));
  EXPECT_EQ(page().page_errors(), std::vector<std::string>{});
}

TEST_F(BridgeEvents, EventsEmittedFromAWorkerArriveInOrder) {
  eval("window.seen = []; window.__CORVANE__.listen('trade-update', (e) => window.seen.push(e.payload.n));");
  SharedAppHandle app = page().app();
  std::atomic<bool> sent{false};
  asio::post(backend().runtime().executor(), [app, &sent] {
    for (int n = 0; n < 100; ++n) app->emit("trade-update", "{\"n\":" + std::to_string(n) + "}");
    sent = true;
  });
  ASSERT_TRUE(page().spin_until([&] { return sent.load(); }));
  ASSERT_TRUE(wait_until("window.seen.length === 100"));
  Json expected = Json::array();
  for (int n = 0; n < 100; ++n) expected.push_back(n);
  EXPECT_EQ(eval_json("window.seen"), expected);
}

TEST_F(BridgeEvents, UnwantedOrBrokenEventsAreDroppedWithoutHarmingOthers) {
  eval(R"JS(window.seen = [];
    const stop = window.__CORVANE__.listen('x', (e) => window.seen.push(['stopped', e.payload]));
    stop();
    window.__CORVANE__.listen('x', () => { throw new Error('listener broke'); });
    window.__CORVANE__.listen('x', (e) => window.seen.push(['kept', e.payload]));)JS");
  emit("nobody-listens", "1");
  emit("x", "{not json");
  emit("x", "2");
  EXPECT_EQ(eval_json("window.seen"), Json::parse(R"([["kept",2]])"));
  const auto errors = page().page_errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("payload is not JSON"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("listener broke"), std::string::npos) << errors[1];
}

TEST_F(BridgeEvents, AReloadedPageStartsWithoutListeners) {
  eval("window.__CORVANE__.listen('x', () => { document.title = 'heard'; });");
  reload();
  emit("x", "1");
  EXPECT_EQ(eval("document.title"), "Corvane");
  EXPECT_EQ(page().page_errors(), std::vector<std::string>{});
}

// A session started with the program sends its first events while the page still loads; a quiet
// market sends no others, so they must wait for the page rather than be lost.
TEST_F(BridgeEvents, EventsEmittedWhileThePageLoadsReachItInOrderOnceItListens) {
  page().begin_reload();
  page().app()->emit("company-info", R"({"long_name":"Quiet Corp","industry":"","category":""})");
  page().app()->emit("depth-update",
                     R"({"bids":[{"price":1.23,"total_size":100,"exchanges":[["NSDQ",100]]}],)"
                     R"("asks":[],"best_bid":1.23,"best_ask":null,"spread":null,"update_count":1})");
  page().app()->emit("depth-update",
                     R"({"bids":[{"price":1.24,"total_size":100,"exchanges":[["NSDQ",100]]}],)"
                     R"("asks":[],"best_bid":1.24,"best_ask":null,"spread":null,"update_count":2})");
  page().wait_for_load();
  ASSERT_TRUE(wait_until("document.getElementById('update-count').textContent === 'Updates: 2'"));
  EXPECT_EQ(eval("document.getElementById('tob-bid').textContent"), "1.2400");
  EXPECT_EQ(eval("document.getElementById('company-info').textContent"), "Quiet Corp");
  EXPECT_EQ(page().page_errors(), std::vector<std::string>{});
}

// ---- Policy and scheme ----

TEST_F(PagePolicy, EachPageFileIsServedWithThePolicyAndItsType) {
  const Json files = eval_async(R"JS(
    const out = {};
    for (const path of ['/index.html', '/styles.css', '/main.js', '/heatmap/heatmap.js']) {
      const r = await fetch(path);
      out[path] = [r.status, r.headers.get('content-security-policy'), r.headers.get('content-type')];
    }
    return out;)JS");
  const std::string policy = "default-src 'self'; style-src 'self' 'unsafe-inline';";
  EXPECT_EQ(files["/index.html"], Json({200, policy, "text/html; charset=utf-8"}));
  EXPECT_EQ(files["/styles.css"], Json({200, policy, "text/css; charset=utf-8"}));
  EXPECT_EQ(files["/main.js"], Json({200, policy, "text/javascript; charset=utf-8"}));
  EXPECT_EQ(files["/heatmap/heatmap.js"], Json({200, policy, "text/javascript; charset=utf-8"}));
  EXPECT_EQ(eval("location.href"), "corvane://app/index.html");
}

TEST_F(PagePolicy, EveryOtherPathIsNotFound) {
  const Json statuses = eval_async(R"JS(
    const out = [];
    for (const path of ['/other.txt', '/', '/index.htm', '/INDEX.HTML', '/main.js/x',
                        '/corvane.gresource.xml', '/app/corvane/page/index.html', '/styles.css.map',
                        '/heatmap', '/heatmap/', '/heatmap/nothing.js']) {
      out.push(await fetch(path).then(r => [path, r.status], e => [path, 'failed']));
    }
    return out;)JS");
  for (const auto& entry : statuses) EXPECT_EQ(entry[1], 404) << entry[0];
  // Another host of the scheme is another origin: refused outright or not found.
  const Json other = eval_async(
      "return await fetch('corvane://elsewhere/index.html').then(r => r.status, e => 'failed');");
  EXPECT_TRUE(other == "failed" || other == 404) << other;
}

TEST_F(PagePolicy, InlineScriptHandlersEvalAndRemoteLoadsAreBlocked) {
  const Json outcome = eval_json(R"JS((() => {
    const script = document.createElement('script');
    script.textContent = 'window.inlineRan = true;';
    document.body.append(script);
    const div = document.createElement('div');
    div.setAttribute('onclick', 'window.handlerRan = true;');
    document.body.append(div);
    div.click();
    let evalResult;
    try { evalResult = eval('1 + 1'); } catch (e) { evalResult = e.name; }
    const styled = document.createElement('span');
    styled.setAttribute('style', 'color: rgb(1, 2, 3)');
    document.body.append(styled);
    return { inlineRan: window.inlineRan === true, handlerRan: window.handlerRan === true,
             evalResult, inlineStyle: getComputedStyle(styled).color };
  })())JS");
  EXPECT_EQ(outcome["inlineRan"], false);
  EXPECT_EQ(outcome["handlerRan"], false);
  EXPECT_EQ(outcome["evalResult"], "EvalError");
  EXPECT_EQ(outcome["inlineStyle"], "rgb(1, 2, 3)");  // inline styles are allowed

  eval(R"JS(const img = document.createElement('img');
    img.src = 'http://127.0.0.1:9/remote.png';
    document.body.append(img);)JS");
  ASSERT_TRUE(wait_until("window.__PAGE_PROBE__.errors.some(e => e.includes('127.0.0.1:9'))"));
  const auto errors = page().page_errors();
  auto mentions = [&](const std::string& what) {
    for (const auto& e : errors) {
      if (e.find("policy violation") != std::string::npos && e.find(what) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(mentions("script-src")) << testing::PrintToString(errors);
  EXPECT_TRUE(mentions("img-src")) << testing::PrintToString(errors);
}

TEST_F(PagePolicy, ThePageOpensNoWindowsAndNavigatesNowhereElse) {
  EXPECT_EQ(eval("String(window.open('corvane://app/index.html'))"), "null");
  EXPECT_EQ(eval("String(window.open('http://127.0.0.1:9/'))"), "null");
  eval("window.stillHere = true; location.href = 'http://127.0.0.1:9/elsewhere';");
  // A second script runs after the navigation request has been decided.
  eval("void 0");
  page().drain();
  EXPECT_EQ(eval("String(window.stillHere)"), "true");
  EXPECT_STREQ(webkit_web_view_get_uri(page().view()), "corvane://app/index.html");
}

}  // namespace
}  // namespace varnel_gui::page_test
