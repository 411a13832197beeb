// The footprint: its bars and imbalances from the page's own modules run in the engine, then the
// pane in the real page fed scripted "order-flow" records: what it asks for, the cells it draws
// and where, scrolling back and following again.
#include <string>
#include <vector>

#include "behaviour_support.hpp"

namespace varnel_gui::page_test {
namespace {

constexpr const char* kHook = "window.__CORVANE_FOOTPRINT__";
constexpr long long kT0 = 1767225600000;  // 2026-01-01 00:00 UTC: on every bar's edge

// Imbalance flags, as footprint/imbalance.js gives them.
constexpr int kBuy = 1;
constexpr int kSell = 2;
constexpr int kBuyStacked = 4;
constexpr int kSellStacked = 8;

Json bar(long long start, Json levels, Json poc = nullptr) {
  return {{"start_ms", start}, {"volume", 0}, {"delta", 0}, {"poc", std::move(poc)}, {"levels", std::move(levels)}};
}

Json with_bars(bool snapshot, Json bars) {
  Json record = order_flow(snapshot, 0, 0, nullptr);
  record["bars"] = std::move(bars);
  return record;
}

// ---- the modules' logic, in the engine ----

class FootprintLogic : public BehaviourTest {
 protected:
  // Runs `body` with the module at `path` imported as `m`.
  Json with_module(const std::string& path, const std::string& body) {
    return eval_async("const m = await import('./footprint/" + path + "');\n" + body);
  }
};

struct ImbalanceCase {
  const char* name;
  Json levels;  // [price, sold, bought, unknown], rising
  double ratio;
  double min;
  std::vector<int> flags;
};

TEST_F(FootprintLogic, ImbalancesAreDiagonalAboveTheMinimumAndStackFromThree) {
  const ImbalanceCase cases[] = {
      {"diagonal buy: bought at 10.01 three times what was sold at 10.00",
       Json::parse("[[10.00,100,10,0],[10.01,20,300,0]]"), 3, 100, {0, kBuy}},
      {"just under the ratio", Json::parse("[[10.00,100,10,0],[10.01,20,299,0]]"), 3, 100, {0, 0}},
      {"diagonal sell: sold at 10.00 three times what was bought at 10.01",
       Json::parse("[[10.00,300,0,0],[10.01,5,100,0]]"), 3, 100, {kSell, 0}},
      {"below the minimum", Json::parse("[[10.00,10,0,0],[10.01,0,99,0]]"), 3, 100, {0, 0}},
      {"at the minimum", Json::parse("[[10.00,10,0,0],[10.01,0,99,0]]"), 3, 99, {0, kBuy}},
      {"the same price is not the diagonal", Json::parse("[[10.00,10,500,0]]"), 3, 100, {0}},
      {"a price between them did not trade", Json::parse("[[10.00,10,0,0],[10.02,0,500,0]]"), 3, 100, {0, 0}},
      {"unknown volume counts on neither side", Json::parse("[[10.00,100,0,900],[10.01,0,200,900]]"), 3, 100,
       {0, 0}},
      {"a ratio from the header", Json::parse("[[10.00,100,10,0],[10.01,20,150,0]]"), 1.5, 100, {0, kBuy}},
      {"two in a row are not stacked", Json::parse("[[10.00,100,10,0],[10.01,20,300,0],[10.02,0,300,0]]"), 3, 100,
       {0, kBuy, kBuy}},
      {"three buys in a row are stacked, the fourth under the minimum is not",
       Json::parse("[[10.00,100,10,0],[10.01,20,400,0],[10.02,30,300,0],[10.03,10,200,0],[10.04,40,99,0]]"), 3, 100,
       {0, kBuy | kBuyStacked, kBuy | kBuyStacked, kBuy | kBuyStacked, 0}},
      {"three sells in a row are stacked",
       Json::parse("[[10.00,300,0,0],[10.01,300,100,0],[10.02,300,100,0],[10.03,0,100,0]]"), 3, 100,
       {kSell | kSellStacked, kSell | kSellStacked, kSell | kSellStacked, 0}},
      {"a stack needs consecutive prices",
       Json::parse("[[10.00,100,0,0],[10.01,0,300,0],[10.02,0,300,0],[10.04,0,0,5],[10.05,0,300,0]]"), 3, 100,
       {0, kBuy, kBuy, 0, kBuy}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json flags = with_module("imbalance.js", "return Array.from(m.imbalances(" + c.levels.dump() + ", 0.01, " +
                                                       std::to_string(c.ratio) + ", " + std::to_string(c.min) + "));");
    EXPECT_EQ(flags, Json(c.flags));
  }
  // The header's fields: empty or unusable is the default.
  EXPECT_EQ(with_module("imbalance.js", "return ['', ' ', 'x', '0.5', '2.5', '-1', '0'].map((t) => m.readSetting(t, 3, 1));"),
            Json::parse("[3,3,3,3,2.5,3,3]"));
}

// 15-second bars as the back end sends them; the last one starts exactly on a minute's edge.
Json stream_bars() {
  return Json::array({
      bar(kT0, Json::parse("[[10.00,100,10,0],[10.01,20,400,0],[10.02,30,300,0],[10.03,10,200,0],[10.04,40,99,0]]"),
          10.01),
      bar(kT0 + 15000, Json::parse("[[10.00,500,0,0],[10.01,60,100,250],[10.02,300,50,0]]"), 10.00),
      bar(kT0 + 45000, Json::parse("[[10.01,100,0,0],[10.02,0,10,0]]"), 10.01),
      bar(kT0 + 60000, Json::parse("[[10.05,1,2,0]]"), 10.05),
  });
}

TEST_F(FootprintLogic, BarsAreReplacedByStartAndMergedIntoLongerBars) {
  // The records in the order they come; what the store holds is read after each.
  const Json records = Json::array({
      with_bars(false, stream_bars()),  // before any snapshot: not read
      with_bars(true, stream_bars()),
      // a record replaces the bar of its start, and the merged bar follows
      with_bars(false, Json::array({bar(kT0 + 60000, Json::parse("[[10.05,1,2,0],[10.06,0,7,0]]"))})),
      with_bars(true, Json::array()),  // a snapshot replaces everything
  });
  const Json out = with_module("bars.js", "const records = " + records.dump() + ";\nconst t0 = " +
                                              std::to_string(kT0) + ";\n" + R"JS(
      const store = new m.BarStore();
      const seen = (ms) => store.bars(ms).map((b) => [b.start - t0, b.volume, b.delta, b.unknown, b.poc, b.levels]);
      const head = (ms) => seen(ms).map((b) => b.slice(0, 5));
      const out = {};
      store.apply(records[0]);
      out.early = seen(15000);
      store.apply(records[1]);
      out.base = head(15000);
      out.minute = seen(60000);
      out.five = head(300000);
      store.apply(records[2]);
      out.replaced = head(60000);
      out.tick = store.tick;
      store.apply(records[3]);
      out.after = seen(60000).length;
      return out;)JS");
  EXPECT_EQ(out["early"], Json::array());
  EXPECT_EQ(out["base"], Json::parse("[[0,1209,809,0,10.01],[15000,1260,-710,250,10.0],[45000,110,-90,0,10.01],"
                                     "[60000,3,1,0,10.05]]"));
  // A print at 00:01:00.000 belongs to the minute that starts there.
  ASSERT_EQ(out["minute"].size(), 2u);
  EXPECT_EQ(out["minute"][0], Json::parse("[0,2579,9,250,10.01,[[10.0,600,10,0],[10.01,180,500,250],"
                                          "[10.02,330,360,0],[10.03,10,200,0],[10.04,40,99,0]]]"));
  EXPECT_EQ(out["minute"][1], Json::parse("[60000,3,1,0,10.05,[[10.05,1,2,0]]]"));
  EXPECT_EQ(out["five"], Json::parse("[[0,2582,10,250,10.01]]"));
  EXPECT_EQ(out["replaced"], Json::parse("[[0,2579,9,250,10.01],[60000,10,8,0,10.06]]"));
  EXPECT_EQ(out["tick"], 0.01);
  EXPECT_EQ(out["after"], 0);  // a snapshot replaces everything
}

TEST_F(FootprintLogic, AMergedBarsTiedPocGoesToThePriceNearestItsNewestPartsPoc) {
  struct Case {
    const char* name;
    double newest_poc;
    double poc;
  };
  const Case cases[] = {{"newest trading high", 10.05, 10.03}, {"newest trading low", 9.99, 10.01},
                        {"equally near: the lower", 10.02, 10.01}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 10.01 and 10.03 both hold 300 over the minute; the newest part traded most at another price.
    const Json poc = with_module("bars.js", R"JS(
        const older = m.readBar({ start_ms: 0, levels: [[10.01, 100, 150, 0], [10.03, 250, 0, 0]] });
        const newer = m.readBar({ start_ms: 15000, levels: [[10.03, 0, 50, 0], [10.01, 50, 0, 0], [)JS" +
                                                std::to_string(c.newest_poc) + R"JS(, 60, 40, 0]] });
        return m.mergeBars(0, [older, newer]).poc;)JS");
    EXPECT_EQ(poc, c.poc);
  }
}

TEST_F(FootprintLogic, VolumesAreWholeWhereTheyFitAndShortenedOnlyWhereTheyDoNot) {
  struct Case {
    double value;
    int room;  // characters
    const char* text;
  };
  const Case cases[] = {{0, 1, "0"},           {99999, 5, "99999"},     {123456, 5, "123k"}, {12345, 5, "12345"},
                        {12345, 4, "12k"},       {12345, 3, "12k"},       {1234, 4, "1234"},   {1234, 3, "1k"},
                        {12345, 5, "12345"},     {15000, 4, "15k"},       {100000, 6, "100000"}, {100000, 5, "100k"},
                        {99999, 4, "100k"},      {1250000, 4, "1.3M"},    {1250000, 7, "1250000"},
                        {45678901, 3, "46M"},    {1500, 3, "2k"},         {1500, 4, "1500"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(with_module("format.js", "return m.volumeText(" + std::to_string(c.value) + ", (t) => t.length <= " +
                                           std::to_string(c.room) + ");"),
              c.text);
  }
}

// ---- the pane ----

class FootprintPane : public BehaviourTest {
 protected:
  void SetUp() override {
    BehaviourTest::SetUp();
    gtk_window_resize(page().window(), 1100 + 665, 700);
    ASSERT_TRUE(wait_until("innerWidth === 1765"));
  }

  void TearDown() override {
    gtk_window_resize(page().window(), 1100, 600);
    wait_until("innerWidth === 1100");
    BehaviourTest::TearDown();
  }

  std::vector<Json> requests() {
    std::vector<Json> out;
    for (const auto& call : backend().calls_of("set_order_flow")) out.push_back(call.args);
    return out;
  }

  // The last call of `name`'s arguments, or null when there was none.
  Json last_args(const char* name) {
    const auto calls = backend().calls_of(name);
    return calls.empty() ? Json() : calls.back().args;
  }

  void press_f() {
    focus_page();
    press_key(GDK_KEY_f);
    settle();
  }

  void show() {
    press_f();
    ASSERT_TRUE(wait_until(std::string(kHook) + ".stats().shown"));
  }

  void set_bar(int ms) {
    eval("{ const s = document.getElementById('footprint-bar'); s.value = '" + std::to_string(ms) +
         "'; s.dispatchEvent(new Event('change')); }");
  }

  void set_field(const std::string& id, const std::string& value) {
    eval("{ const i = document.getElementById('" + id + "'); i.value = '" + value +
         "'; i.dispatchEvent(new Event('input')); }");
  }

  // The picture as drawn, once everything received is.
  Json drawn() {
    eval(std::string(kHook) + ".paintNow()");
    return eval_json(std::string(kHook) + ".drawn()");
  }

  Json stats() { return eval_json(std::string(kHook) + ".stats()"); }

  // The colour [r, g, b] of the canvas at (x, y).
  Json pixel(double x, double y) {
    return eval_json("Array.from(document.getElementById('footprint-canvas').getContext('2d').getImageData(" +
                     std::to_string(static_cast<int>(x)) + ", " + std::to_string(static_cast<int>(y)) +
                     ", 1, 1).data.slice(0, 3))");
  }

  // The cell of `price` in a drawn bar, or null.
  static Json cell(const Json& bar, double price) {
    for (const auto& c : bar["cells"]) {
      if (std::abs(c["price"].get<double>() - price) < 1e-9) return c;
    }
    return nullptr;
  }
};

TEST_F(FootprintPane, ItIsAskedForOnlyWhileShown) {
  EXPECT_EQ(requests(), (std::vector<Json>{{{"profile", false}, {"footprint", false}}}));
  EXPECT_EQ(eval("document.getElementById('heatmap-pane').hidden"), "true");
  // F shows the pane in footprint mode.
  show();
  EXPECT_EQ(eval("document.getElementById('heatmap-pane').hidden"), "false");
  EXPECT_EQ(eval("document.getElementById('heatmap-checkbox').checked"), "true");
  EXPECT_EQ(eval("document.getElementById('footprint-body').hidden"), "false");
  EXPECT_EQ(eval("document.getElementById('heatmap-body').hidden"), "true");
  EXPECT_EQ(eval("document.getElementById('mode-footprint').getAttribute('aria-pressed')"), "true");
  // The heatmap is not fed while the footprint shows instead.
  EXPECT_TRUE(backend().calls_of("set_book_history").empty());
  EXPECT_EQ(last_args("set_order_flow"), (Json{{"profile", false}, {"footprint", true}}));
  // The header's switch goes back to the heatmap: the bars are no longer asked for.
  click("#mode-heatmap");
  settle();
  EXPECT_EQ(last_args("set_order_flow"), (Json{{"profile", false}, {"footprint", false}}));
  EXPECT_EQ(last_args("set_book_history")["enabled"], true);
  EXPECT_EQ(stats()["shown"], false);
  click("#mode-footprint");
  settle();
  EXPECT_EQ(last_args("set_order_flow"), (Json{{"profile", false}, {"footprint", true}}));
  // H hides the pane, and the footprint with it.
  focus_page();
  press_key(GDK_KEY_h);
  settle();
  EXPECT_EQ(last_args("set_order_flow"), (Json{{"profile", false}, {"footprint", false}}));
  EXPECT_EQ(requests().size(), 5u);
}

TEST_F(FootprintPane, StartedWithTheFootprintItShowsAndAsksOnce) {
  Json s = state("AAPL", true, 7);
  s["footprint"] = true;
  s["profile"] = true;
  start_with(Answer::of(s));
  EXPECT_EQ(requests(), (std::vector<Json>{{{"profile", true}, {"footprint", true}}}));
  EXPECT_EQ(eval("document.getElementById('heatmap-pane').hidden"), "false");
  EXPECT_EQ(stats()["shown"], true);
}

TEST_F(FootprintPane, HiddenItKeepsAndDrawsNothing) {
  emit("order-flow", with_bars(true, stream_bars()));
  emit("order-flow", with_bars(false, stream_bars()));
  EXPECT_EQ(stats()["bars"], 0);
  EXPECT_EQ(stats()["redraws"], 0);
  show();
  // Bars of a record sent before the page asked are not read: the snapshot that answers brings them.
  emit("order-flow", with_bars(false, stream_bars()));
  EXPECT_EQ(stats()["bars"], 0);
  emit("order-flow", with_bars(true, stream_bars()));
  EXPECT_EQ(stats()["bars"], 4);
  // Hidden again, it lets them go.
  press_f();
  EXPECT_EQ(stats()["bars"], 0);
}

TEST_F(FootprintPane, CellsImbalancesAndThePocAreDrawnWhereTheStreamPutThem) {
  show();
  emit("order-flow", with_bars(true, stream_bars()));
  set_bar(15000);
  Json picture = drawn();
  ASSERT_EQ(picture["bars"].size(), 4u);
  const Json first = picture["bars"][0];
  // Newest at the right, bars side by side.
  EXPECT_LT(first["x"].get<double>(), picture["bars"][3]["x"].get<double>());
  // Prices rise upward, one row a tick.
  EXPECT_GT(cell(first, 10.00)["top"].get<double>(), cell(first, 10.01)["top"].get<double>());
  struct Expect {
    double price;
    const char* sell;
    const char* buy;
    int flags;
    bool poc;
  };
  const Expect expected[] = {{10.00, "100", "10", 0, false},
                             {10.01, "20", "400", kBuy | kBuyStacked, true},
                             {10.02, "30", "300", kBuy | kBuyStacked, false},
                             {10.03, "10", "200", kBuy | kBuyStacked, false},
                             {10.04, "40", "99", 0, false}};
  const double left = first["x"].get<double>();
  const double width = first["width"].get<double>();
  for (const auto& e : expected) {
    SCOPED_TRACE(e.price);
    const Json c = cell(first, e.price);
    ASSERT_FALSE(c.is_null());
    EXPECT_EQ(c["sellText"], e.sell);
    EXPECT_EQ(c["buyText"], e.buy);
    EXPECT_EQ(c["flags"], e.flags);
    EXPECT_EQ(c["poc"], e.poc);
    const double top = c["top"].get<double>();
    // A buy imbalance lights the cell's buy half bright green; a plain cell is dark.
    const Json buy_half = pixel(left + width - 3, top + 4);
    if (e.flags & kBuy) {
      EXPECT_GT(buy_half[1].get<int>(), 200);
    } else if (!e.poc) {
      EXPECT_LT(buy_half[1].get<int>(), 160);
    }
    // A stacked run has a green strip right of the bar.
    const Json strip = pixel(left + width + 2, top + 7);
    EXPECT_EQ(strip[1].get<int>() > 200, (e.flags & kBuyStacked) != 0);
    // The POC is outlined in gold at the cell's left edge.
    const Json edge = pixel(left + 1, top + 7);
    EXPECT_EQ(edge[0].get<int>() > 200 && edge[1].get<int>() > 160 && edge[2].get<int>() < 120, e.poc);
  }
  // The second bar: a sell imbalance lights the sell half; the unknown side is apart.
  const Json second = picture["bars"][1];
  EXPECT_EQ(cell(second, 10.00)["flags"], kSell);
  EXPECT_GT(pixel(second["x"].get<double>() + 3, cell(second, 10.00)["top"].get<double>() + 4)[0].get<int>(), 200);
  EXPECT_EQ(cell(second, 10.01)["sellText"], "60");
  EXPECT_EQ(cell(second, 10.01)["buyText"], "100");
  EXPECT_EQ(cell(second, 10.01)["unknown"], 250);
  EXPECT_EQ(second["volumeText"], "Vol 1260");
  EXPECT_EQ(second["deltaText"], "\u0394 -710");
  EXPECT_EQ(second["unknownText"], "unk 250");
  EXPECT_EQ(first["unknownText"], "");

  // The header's ratio and minimum (empty fields are 3 and 100).
  set_field("footprint-min", "500");
  for (const auto& c : drawn()["bars"][0]["cells"]) EXPECT_EQ(c["flags"], 0) << c.dump();
  set_field("footprint-min", "");
  set_field("footprint-ratio", "6");
  picture = drawn();
  EXPECT_EQ(cell(picture["bars"][0], 10.01)["flags"], 0);     // 400 against 6 x 100 sold below
  EXPECT_EQ(cell(picture["bars"][0], 10.02)["flags"], kBuy);  // 300 against 6 x 20
  EXPECT_EQ(cell(picture["bars"][0], 10.03)["flags"], kBuy);  // 200 against 6 x 30: two are no stack
  set_field("footprint-ratio", "");
  EXPECT_EQ(cell(drawn()["bars"][0], 10.03)["flags"], kBuy | kBuyStacked);

  // One-minute bars: the print on the minute's edge starts the second one. Merged, the first
  // minute's imbalances are read again from its summed volumes: the 15-second stack is gone.
  set_bar(60000);
  picture = drawn();
  ASSERT_EQ(picture["bars"].size(), 2u);
  EXPECT_EQ(picture["bars"][0]["start"], kT0);
  EXPECT_EQ(picture["bars"][1]["start"], kT0 + 60000);
  EXPECT_EQ(picture["bars"][0]["volumeText"], "Vol 2579");
  EXPECT_EQ(picture["bars"][0]["deltaText"], "\u0394 +9");
  EXPECT_EQ(cell(picture["bars"][0], 10.01)["poc"], true);
  EXPECT_EQ(cell(picture["bars"][0], 10.01)["sellText"], "180");
  EXPECT_EQ(cell(picture["bars"][0], 10.01)["buyText"], "500");
  for (const auto& c : picture["bars"][0]["cells"]) EXPECT_EQ(c["flags"], 0) << c.dump();
}

TEST_F(FootprintPane, NumbersAreWholeAtTheNarrowestCell) {
  show();
  // Every size of number on both sides of a cell, and in the bar's totals.
  Json levels = Json::array();
  const long long sizes[] = {0, 99, 12345, 99999, 100000, 123456, 999999, 1234567, 98765432};
  double price = 50.00;
  for (long long a : sizes) {
    for (long long b : {0LL, 99999LL, 1234567LL}) {
      levels.push_back(Json::array({price, a, b, a % 7}));
      price += 0.01;
    }
  }
  emit("order-flow", with_bars(true, Json::array({bar(kT0, levels)})));
  const Json picture = drawn();
  ASSERT_EQ(picture["bars"].size(), 1u);
  const Json texts = eval_json(std::string(R"JS((() => {
      const ctx = document.createElement('canvas').getContext('2d');
      const bar = )JS") + kHook + R"JS(.drawn().bars[0];
      const value = (t) => parseFloat(t) * ({ k: 1e3, M: 1e6 }[t.slice(-1)] || 1);
      const bad = [];
      for (const c of bar.cells) {
        ctx.font = '11px ' + getComputedStyle(document.body).fontFamily;
        for (const [text, number, room] of [[c.sellText, c.sold, c.sellRoom], [c.buyText, c.bought, c.buyRoom]]) {
          const fits = ctx.measureText(text).width <= room;
          const exact = String(number);
          const exactFits = ctx.measureText(exact).width <= room;
          // whole where it fits; otherwise a shorter text of the same value within 5 %
          const good = fits && (exactFits ? text === exact : Math.abs(value(text) - number) <= 0.05 * number);
          if (!good) bad.push([text, number, room]);
        }
      }
      return { bad, cells: bar.cells.length, volume: bar.volumeText };
    })())JS");
  EXPECT_EQ(texts["bad"], Json::array());
  EXPECT_EQ(texts["cells"], levels.size() - 1);  // the 0 × 0 level of no unknown volume is no trade
  // Up to five digits stand whole on either side of the narrowest cell.
  EXPECT_EQ(cell(picture["bars"][0], 50.01)["buyText"], "99999");
}

TEST_F(FootprintPane, ScrollingBackHoldsTheBarsAndFollowingComesBackOnAClickOrWhenIdle) {
  show();
  set_bar(15000);
  Json bars = Json::array();
  for (int i = 0; i < 10; ++i) bars.push_back(bar(kT0 + 15000LL * i, Json::array({Json::array({10.0 + 0.01 * i, 1, 1, 0})})));
  emit("order-flow", with_bars(true, bars));
  const int capacity = stats()["capacity"].get<int>();
  ASSERT_GE(capacity, 4);
  auto newest_shown = [&] { return drawn()["bars"].back()["start"].get<long long>(); };
  EXPECT_EQ(newest_shown(), kT0 + 15000 * 9);
  EXPECT_EQ(stats()["followPending"], false);  // no timer while following
  // Two notches of the wheel back.
  for (int i = 0; i < 2; ++i) {
    eval("document.getElementById('footprint-canvas').dispatchEvent(new WheelEvent('wheel', { deltaY: 100, cancelable: true }))");
  }
  EXPECT_EQ(newest_shown(), kT0 + 15000 * 7);
  EXPECT_EQ(stats()["following"], false);
  EXPECT_EQ(stats()["followPending"], true);
  // A new bar comes: the view stays where the user put it.
  emit("order-flow", with_bars(false, Json::array({bar(kT0 + 15000 * 10, Json::array({Json::array({10.2, 5, 5, 0})}))})));
  EXPECT_EQ(newest_shown(), kT0 + 15000 * 7);
  // The idle delay passes: the newest bar again, and no timer left.
  EXPECT_EQ(eval(std::string(kHook) + ".elapse()"), "true");
  EXPECT_EQ(newest_shown(), kT0 + 15000 * 10);
  EXPECT_EQ(stats()["followPending"], false);
  // A drag to the right by three bars' width brings older bars in; a click follows again.
  eval(R"JS({
      const canvas = document.getElementById('footprint-canvas');
      const r = canvas.getBoundingClientRect();
      const at = (type, x, target) => target.dispatchEvent(new MouseEvent(type, { clientX: r.left + x, clientY: r.top + 50, button: 0, bubbles: true }));
      at('mousedown', 100, canvas);
      at('mousemove', 150, canvas);
      at('mousemove', 100 + 3 * 98, canvas);
      at('mouseup', 100 + 3 * 98, canvas);
    })JS");
  EXPECT_EQ(newest_shown(), kT0 + 15000 * 7);
  EXPECT_EQ(stats()["followPending"], true);
  click("#footprint-canvas");
  EXPECT_EQ(newest_shown(), kT0 + 15000 * 10);
  EXPECT_EQ(stats()["following"], true);
  EXPECT_EQ(stats()["followPending"], false);
  // Forward past the newest is following.
  eval("document.getElementById('footprint-canvas').dispatchEvent(new WheelEvent('wheel', { deltaY: 100, cancelable: true }))");
  eval("document.getElementById('footprint-canvas').dispatchEvent(new WheelEvent('wheel', { deltaY: -100, cancelable: true }))");
  EXPECT_EQ(stats()["following"], true);
  EXPECT_EQ(stats()["followPending"], false);
}

TEST_F(FootprintPane, ASwitchOfSymbolClearsTheBarsAndAReconnectMarksTheGap) {
  start_with(Answer::of(state("AAPL", true, 7)));
  show();
  set_bar(15000);
  emit("order-flow", with_bars(true, stream_bars()));
  EXPECT_EQ(stats()["bars"], 4);
  // A reconnect: data came back after a gap, the bars stay, the bar it came back in is marked.
  Json health = {{"state", "live"}, {"symbol", "AAPL"}, {"text", "Live"}, {"stale", false},
                 {"depth", nullptr}, {"trades", nullptr}, {"gap", {{"from", "00:00:50"}, {"to", "00:01:20"}}}};
  emit("session-health", health);
  EXPECT_EQ(stats()["bars"], 4);
  const long long now = eval_json("Date.now()").get<long long>();
  const long long resumed = now / 15000 * 15000;
  emit("order-flow", with_bars(false, Json::array({bar(resumed, Json::array({Json::array({10.0, 3, 3, 0})}))})));
  Json picture = drawn();
  ASSERT_EQ(picture["bars"].size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(picture["bars"][i]["gap"], false) << i;
  EXPECT_EQ(picture["bars"][4]["gap"], true);
  // Another symbol: its bars start over, and a fresh snapshot is asked for.
  health["symbol"] = "MSFT";
  health["state"] = "connecting";
  health["gap"] = nullptr;
  emit("session-health", health);
  EXPECT_EQ(stats()["bars"], 0);
  settle();
  EXPECT_EQ(last_args("set_order_flow"), (Json{{"profile", false}, {"footprint", true}}));
  EXPECT_EQ(drawn()["bars"], Json::array());
}

}  // namespace
}  // namespace varnel_gui::page_test
