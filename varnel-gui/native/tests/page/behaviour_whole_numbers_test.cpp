// Numbers are shown whole at every window width: a column whose numbers outgrow its share takes
// the room they need, and the area scrolls sideways when the window is too narrow for all of them.
#include "behaviour_support.hpp"

namespace varnel_gui::page_test {
namespace {

// Every text in the number areas that the user cannot read whole, as "where: text (why)". A text
// must sit on one line inside its own box and inside every box around it that clips, unless a box
// around it scrolls sideways and so can bring it into view.
constexpr const char* kUnreadable = R"JS((() => {
  const places = [
    ['ladder', '#book-table tbody td'], ['tape', '#tas-body td'], ['statistics', '.stat-value'],
    ['footer', '#footer span'], ['profile', '.pf-num'], ['profile label', '.pf-tag'],
  ];
  const out = [];
  for (const [where, selector] of places) {
    for (const el of document.querySelectorAll(selector)) {
      const text = el.textContent;
      if (!text) continue;
      const range = document.createRange();
      range.selectNodeContents(el);
      const lines = range.getClientRects().length;
      const r = range.getBoundingClientRect();
      const why = [];
      if (lines !== 1) why.push(lines + ' lines');
      for (let box = el; box && box !== document.body; box = box.parentElement) {
        const s = getComputedStyle(box);
        if (box !== el && (s.overflowX === 'auto' || s.overflowX === 'scroll')) {
          const b = box.getBoundingClientRect();
          if (r.left < b.left + box.clientLeft - box.scrollLeft - 0.5) why.push('left of the scroll area');
          break;
        }
        if (box !== el && s.overflowX === 'visible') continue;
        const b = box.getBoundingClientRect();
        const left = b.left + box.clientLeft, right = left + box.clientWidth;
        if (r.left < left - 0.5 || r.right > right + 0.5)
          why.push('cut by ' + (box.id || box.tagName.toLowerCase()) + ' [' + r.left.toFixed(1) +
                   ',' + r.right.toFixed(1) + '] in [' + left.toFixed(1) + ',' + right.toFixed(1) + ']');
      }
      if (why.length) out.push(where + ': ' + text + ' (' + why.join('; ') + ')');
    }
  }
  return out;
})())JS";

// Each column's share of its table, header cells left to right, and the declared shares.
constexpr const char* kColumns = R"JS(['book-table', 'tas-table'].map((id) => {
  const t = document.getElementById(id);
  const w = t.getBoundingClientRect().width;
  return [...t.tHead.rows[0].cells].map((c) => c.getBoundingClientRect().width / w);
}))JS";
// The ladder's and the tape's header cell widths in pixels, rounded.
constexpr const char* kColumnWidths = R"JS(['book-table', 'tas-table'].map((id) => [...document
    .getElementById(id).tHead.rows[0].cells].map((c) => Math.round(c.getBoundingClientRect().width))))JS";
// True once no ladder column has a width of its own: each is back at its share.
constexpr const char* kLadderAtItsShares =
    "[...document.querySelectorAll('#book-table col')].every((c) => c.style.width === '')";

const double kLadderShares[] = {14 / 94.0, 12 / 94.0, 18 / 94.0, 6 / 94.0, 18 / 94.0, 12 / 94.0, 14 / 94.0};
const double kTapeShares[] = {0.30, 0.28, 0.22, 0.20};

class WholeNumbers : public BehaviourTest {
 protected:
  void TearDown() override {
    resize_to(1100);
    BehaviourTest::TearDown();
  }

  void resize_to(int width) {
    gtk_window_resize(page().window(), width, 600);
    ASSERT_TRUE(wait_until("innerWidth === " + std::to_string(width)));
    settle();
  }

  std::vector<std::string> unreadable() {
    return eval_json(kUnreadable).get<std::vector<std::string>>();
  }

  // The ladder's and the tape's header cell widths in pixels, rounded.
  Json column_widths() { return eval_json(kColumnWidths); }

  void expect_declared_shares() {
    const Json shares = eval_json(kColumns);
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(shares[0][i].get<double>(), kLadderShares[i], 0.003) << "ladder " << i;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(shares[1][i].get<double>(), kTapeShares[i], 0.003) << "tape " << i;
  }

  // How far each area can scroll sideways.
  Json sideways() {
    return eval_json(R"JS(['book-container', 'tas-scroll', 'main-content'].map((id) => {
      const e = document.getElementById(id); return e.scrollWidth - e.clientWidth; }))JS");
  }

  // A crossed book of a stock near $723,456 with sizes in the millions, busy statistics, a tape of
  // the same prints and a session that traded hundreds of billions at its prices.
  void show_expensive_market() {
    Json bids = Json::array();
    Json asks = Json::array();
    for (int i = 0; i < 12; ++i) {
      bids.push_back(level(723456.0 - i * 0.1, {{"DRCTEDGE", 1400000 + i}, {"NYSE", 9999999}}));
      asks.push_back(level(723455.03 + i * 0.1, {{"ISLAND", 1234567}, {"ARCA", 100}}));
    }
    Json update = depth_update(bids, asks);
    update["best_bid"] = 723456.0;
    update["best_ask"] = 723455.03;
    update["spread"] = -0.97;
    update["update_count"] = 123456789;
    update["pressure"] = 1234.56;
    update["pressure_z"] = -12.34;
    update["cumulative_delta"] = -12345.6;
    update["upticks"] = 20;
    update["downticks"] = 19;
    emit("depth-update", update);
    for (int i = 0; i < 5; ++i) emit("trade-update", trade("15:59:59", 723456.0 - i, 1400000, "DRCTEDGE"));
    Json flow = order_flow(true, 98765432, -123456789012, 723456.1234);
    Json levels = Json::array();
    for (int i = 11; i >= 0; --i) levels.push_back(Json::array({723456.0 - i * 0.1, 123456789012 - i, 4, 9}));
    for (int i = 0; i < 12; ++i) levels.push_back(Json::array({723455.03 + i * 0.1, 98765, 43210, 0}));
    flow["levels"] = levels;
    flow["poc"] = 723456.0;
    flow["vah"] = 723456.0;
    flow["val"] = 723455.03;
    emit("order-flow", flow);
    wait_for_tape();
    settle();
  }

  // An ordinary stock: every number fits the declared columns at the minimum width.
  static Json ordinary_update() {
    Json update = depth_update(Json::array({level(187.25, {{"NSDQ", 300}, {"ARCA", 200}})}),
                               Json::array({level(187.26, {{"IEX", 500}})}));
    update["best_bid"] = 187.25;
    update["best_ask"] = 187.26;
    update["spread"] = 0.01;
    update["update_count"] = 42;
    return update;
  }

  void show_ordinary_market() {
    emit("depth-update", ordinary_update());
    emit("trade-update", trade("14:30:01", 187.26, 100, "ARCA"));
    wait_for_tape();
    settle();
  }
};

struct WidthCase {
  const char* name;
  int arrives_at;  // window width when the market is drawn
  int looked_at;   // window width when it is read
  bool scrolls;    // the ladder is wider than its area
  bool heatmap = false;  // the heatmap pane takes its share of the window
  bool profile = false;  // the volume profile's columns take theirs from the ladder's area
};

const WidthCase kWidths[] = {
    {"default width", 1100, 1100, false},
    {"minimum width", 700, 700, true},
    {"narrowed after drawing", 1100, 700, true},
    {"widened after drawing", 700, 1100, false},
    // The pane leaves the ladder its minimum width, the width it has in the narrowest window.
    {"heatmap at the default width", 1100, 1100, true, true},
    {"heatmap at the minimum width", 700, 700, true, true},
    {"heatmap, widened by the pane's width", 1100, 1765, false, true},
    {"heatmap, narrowed after drawing", 1765, 900, true, true},
    {"profile at the default width", 1100, 1100, false, false, true},
    {"profile at the minimum width", 700, 700, true, false, true},
    {"profile, widened after drawing", 700, 1500, false, false, true},
    {"profile and heatmap at the minimum width", 700, 700, true, true, true},
};

TEST_F(WholeNumbers, EveryNumberIsShownWholeAtEveryWidth) {
  for (const auto& c : kWidths) {
    SCOPED_TRACE(c.name);
    start_with(Answer::success(kDefaultState));
    if (c.heatmap) {
      eval("document.getElementById('heatmap-checkbox').click()");
      ASSERT_TRUE(wait_until("!document.getElementById('heatmap-pane').hidden"));
    }
    if (c.profile) {
      eval("document.getElementById('profile-checkbox').click()");
      ASSERT_TRUE(wait_until("!document.getElementById('profile-bid').hidden"));
    }
    resize_to(c.arrives_at);
    show_expensive_market();
    resize_to(c.looked_at);
    EXPECT_EQ(unreadable(), std::vector<std::string>{});
    const Json scroll = sideways();
    EXPECT_EQ(scroll[0].get<int>() > 0, c.scrolls);
    EXPECT_EQ(scroll[2], 0);  // only the ladder's own area scrolls, never the page
    // The ladder stays symmetric around the spread.
    const Json widths = column_widths()[0];
    EXPECT_EQ(widths[0], widths[6]);
    EXPECT_EQ(widths[1], widths[5]);
    EXPECT_EQ(widths[2], widths[4]);
    if (c.profile) {
      // Every level's volume is drawn, the largest one whole in both columns.
      EXPECT_EQ(eval("document.querySelectorAll('.pf-num:not(:empty)').length"), "24");
      EXPECT_EQ(eval_json("['profile-bid', 'profile-ask'].map((id) => "
                          "document.getElementById(id).getBoundingClientRect().width)")[0],
                eval_json("document.getElementById('profile-ask').getBoundingClientRect().width"));
    }
  }
}

// At the default width an ordinary stock fits the declared columns, which stay as they are; at the
// minimum width its spread needs more than the narrow middle column, which takes it from the others
// without any area scrolling.
TEST_F(WholeNumbers, AnOrdinaryStockKeepsTheDeclaredColumnsWhereTheyFit) {
  show_ordinary_market();
  EXPECT_EQ(unreadable(), std::vector<std::string>{});
  expect_declared_shares();
  EXPECT_EQ(eval("[...document.querySelectorAll('col')].map((c) => c.style.width).join('')"), "");

  resize_to(700);
  EXPECT_EQ(unreadable(), std::vector<std::string>{});
  EXPECT_EQ(sideways(), Json({0, 0, 0}));
  resize_to(1100);
  expect_declared_shares();
}

// Beside the heatmap the profile's columns come out of the pane's width, not the ladder's: an
// ordinary stock's ladder shows both of its sides whole, without scrolling, at every width.
TEST_F(WholeNumbers, BesideTheHeatmapTheProfileLeavesTheLadderItsRoom) {
  eval("document.getElementById('heatmap-checkbox').click()");
  ASSERT_TRUE(wait_until("!document.getElementById('heatmap-pane').hidden"));
  eval("document.getElementById('profile-checkbox').click()");
  ASSERT_TRUE(wait_until("!document.getElementById('profile-bid').hidden"));
  show_ordinary_market();
  Json flow = order_flow(true, 100, 123456, 187.255);
  flow["levels"] = Json::array({Json::array({187.25, 123456, 0, 0}), Json::array({187.26, 0, 246912, 0})});
  flow["poc"] = 187.26;
  flow["vah"] = 187.26;
  flow["val"] = 187.25;
  emit("order-flow", flow);
  settle();
  // Narrower, the pane has no width left to give and the area scrolls as it does without the pane.
  for (const int width : {900, 1100, 1400, 1765}) {
    SCOPED_TRACE(width);
    resize_to(width);
    EXPECT_EQ(unreadable(), std::vector<std::string>{});
    EXPECT_EQ(sideways(), Json({0, 0, 0}));
    // The outermost columns of both sides, the profile's included, lie inside the ladder's area.
    EXPECT_EQ(eval_json(R"JS((() => {
      const area = document.getElementById('book-container').getBoundingClientRect();
      const cells = document.getElementById('book-table').tHead.rows[0].cells;
      return [document.getElementById('profile-bid'), cells[0], cells[cells.length - 1],
              document.getElementById('profile-ask')].map((e) => {
        const r = e.getBoundingClientRect();
        return r.width > 0 && r.left >= area.left - 0.5 && r.right <= area.right + 0.5;
      });
    })())JS"),
              Json({true, true, true, true}));
  }
}

// Too narrow for one line, the statistics bar breaks between its groups, and a separator is seen
// only between two groups of one line.
TEST_F(WholeNumbers, TheStatisticsBarShowsNoSeparatorAtEitherEndOfALine) {
  show_expensive_market();
  int wrapped = 0;
  for (int width = 700; width <= 1500; width += 20) {
    SCOPED_TRACE(width);
    resize_to(width);
    // The separators are judged after layout, before the frame is painted.
    eval_async("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
    const Json bar = eval_json(R"JS((() => {
      const items = [...document.getElementById('stats-bar').children];
      const oneLine = (a, b) => {
        const ra = a.getBoundingClientRect(), rb = b.getBoundingClientRect();
        return ra.top < rb.bottom && rb.top < ra.bottom;
      };
      let lines = 1;
      const wrong = [];
      items.forEach((e, i) => {
        if (i > 0 && !oneLine(items[i - 1], e)) lines += 1;
        if (e.className !== 'stat-sep') return;
        const between = oneLine(items[i - 1], e) && oneLine(e, items[i + 1]);
        const seen = getComputedStyle(e).visibility !== 'hidden';
        if (seen !== between) wrong.push(i + (seen ? ' seen at a line end' : ' hidden between groups'));
      });
      return { lines, wrong };
    })())JS");
    EXPECT_EQ(bar["wrong"], Json::array());
    if (bar["lines"].get<int>() > 1) ++wrapped;
  }
  EXPECT_GT(wrapped, 0) << "some widths wrap the bar";
  EXPECT_EQ(unreadable(), std::vector<std::string>{});
}

// Shorter numbers move no column with the update that brings them; the ladder narrows when its
// columns are measured again, while the tape keeps the room for the long prints it still holds.
TEST_F(WholeNumbers, ColumnsNarrowOnlyWhenMeasuredAgainAndStartOverOnConnect) {
  show_expensive_market();
  const Json widened = column_widths();
  // Delivered and read in one task, so that no measuring can come in between.
  EXPECT_EQ(eval_json("window.__CORVANE__.__deliver('depth-update', " + Json(ordinary_update().dump()).dump() +
                      "); " + kColumnWidths),
            widened);
  ASSERT_TRUE(wait_until(kLadderAtItsShares));
  EXPECT_EQ(column_widths()[1], widened[1]);
  EXPECT_EQ(unreadable(), std::vector<std::string>{});

  show_expensive_market();
  EXPECT_EQ(column_widths(), widened);  // wider at once
  type_symbol("AAPL");
  eval("document.getElementById('connect-btn').click()");
  settle();
  EXPECT_EQ(backend().calls_of("connect").size(), 1u);
  emit("session-health", Json{{"state", "connecting"}, {"symbol", "AAPL"}, {"text", "Connecting\u2026"},
                              {"stale", false}, {"depth", nullptr}, {"trades", nullptr}, {"gap", nullptr}});
  show_ordinary_market();  // the new session's first book gives the columns back their shares
  expect_declared_shares();
}

// The tape keeps a column's room while a print that needs it is among its 200 rows; once that print
// has gone (here pushed out by the gap line of a reconnect), the next measuring gives the room
// back, and the gap line, which runs across the whole table, needs no column's room.
TEST_F(WholeNumbers, TheTapeNarrowsOnceItsLongestPrintHasGoneAndAGapLineNeedsNoRoom) {
  start_with(Answer::of(state("AAPL", true, 7)));
  emit("trade-update", trade("14:30:00", 187.5, 123456789012, "NSDQ"));
  eval(R"JS(for (let i = 1; i < 200; i++) {
      window.__CORVANE__.__deliver('trade-update',
        JSON.stringify({ time: '14:30:01', price: 187.51, size: 100, exchange: 'ARCA' }));
    })JS");
  wait_for_tape();
  settle();
  EXPECT_NE(eval("document.querySelector('#tas-table col').style.width"), "");

  emit("session-health", Json{{"state", "live"}, {"symbol", "AAPL"}, {"text", "AAPL"}, {"stale", false},
                              {"depth", nullptr}, {"trades", nullptr},
                              {"gap", {{"from", "14:30:02"}, {"to", "14:35:59"}}}});
  ASSERT_TRUE(wait_until("[...document.querySelectorAll('#tas-table col')].every((c) => c.style.width === '')"));
  EXPECT_EQ(eval("document.querySelector('#tas-body tr').className"), "tas-gap");
  EXPECT_EQ(unreadable(), std::vector<std::string>{});
}

// A market maker's name is cut to twelve code points with its whole text in the tooltip, so a
// 300-character one leaves every number whole and in view; its column is as wide as the cut name
// needs while that row is there, and narrow again after the row has gone.
TEST_F(WholeNumbers, ALongMarketMakerIsCutAndItsColumnNarrowsAfterItHasGone) {
  std::string long_name = "WOLVERTON";
  while (long_name.size() < 300) long_name += "-MARKETS";
  long_name.resize(300);
  std::string emoji_name;
  for (int i = 0; i < 40; ++i) emoji_name += "\xF0\x9F\x93\x88";  // U+1F4C8, two UTF-16 units
  // A width at which the cut names need more than their column's share.
  resize_to(900);
  Json update = ordinary_update();
  emit("depth-update", update);
  settle();
  const Json narrow = column_widths()[0];

  update["bids"] = Json::array({level(187.25, {{"NSDQ", 300}, {long_name, 1234567}}), level(187.24, {{"ARCA", 200}})});
  update["asks"] = Json::array({level(187.26, {{emoji_name, 9999999}, {"IEX", 500}})});
  emit("depth-update", update);
  settle();
  EXPECT_EQ(unreadable(), std::vector<std::string>{});
  EXPECT_EQ(sideways(), Json({0, 0, 0}));
  // Every name as shown and its tooltip (none when shown whole), bid names then ask names.
  const Json names = eval_json(R"JS([2, 6].map((c) => [...document.querySelectorAll(
      '#book-body td:nth-child(' + c + ')')].map((td) => [td.textContent, td.getAttribute('title')])))JS");
  std::string emoji_cut;
  for (int i = 0; i < 11; ++i) emoji_cut += "\xF0\x9F\x93\x88";
  EXPECT_EQ(names, Json({Json::array({Json::array({"NSDQ", nullptr}), Json::array({long_name.substr(0, 11) + "\u2026", long_name}),
                                      Json::array({"ARCA", nullptr})}),
                         Json::array({Json::array({emoji_cut + "\u2026", emoji_name}), Json::array({"IEX", nullptr}),
                                      Json::array({"", nullptr})})}));
  const Json wide = column_widths()[0];
  EXPECT_GT(wide[1].get<int>(), narrow[1].get<int>());
  EXPECT_EQ(wide[1], wide[5]);

  // The rows go; the next measuring gives the columns back.
  emit("depth-update", ordinary_update());
  ASSERT_TRUE(wait_until(std::string(kColumnWidths) + "[0].join() === '" + narrow[0].dump() + "," +
                         narrow[1].dump() + "," + narrow[2].dump() + "," + narrow[3].dump() + "," +
                         narrow[4].dump() + "," + narrow[5].dump() + "," + narrow[6].dump() + "'"));
  EXPECT_EQ(unreadable(), std::vector<std::string>{});
  EXPECT_EQ(eval("document.querySelectorAll('#book-body td[title]').length"), "0");
}

}  // namespace
}  // namespace varnel_gui::page_test
