// The style sheet: colour tokens, the classes the script sets, and the layout rules that keep the
// viewer dense and steady (fixed tables, sticky header rows, a tape pane that never shrinks).
#include "page_fixture.hpp"

namespace varnel_gui::page_test {
namespace {

using PageStyle = PageTest;

constexpr const char* kGreen = "rgb(0, 200, 80)";
constexpr const char* kRed = "rgb(220, 50, 50)";
constexpr const char* kText = "rgb(236, 236, 236)";
constexpr const char* kMuted = "rgb(136, 136, 136)";
constexpr const char* kBorder = "rgb(42, 42, 42)";
constexpr const char* kSecondary = "rgb(20, 20, 20)";

TEST_F(PageStyle, ColourTokensAreCustomPropertiesOfTheRoot) {
  const Json tokens = eval_json(R"JS((() => {
    const s = getComputedStyle(document.documentElement);
    return Object.fromEntries(['--bid-color', '--ask-color', '--bg-primary', '--bg-secondary',
        '--bg-toolbar', '--text-primary', '--text-muted', '--border-color', '--row-even',
        '--row-odd'].map(p => [p, s.getPropertyValue(p).trim()]));
  })())JS");
  EXPECT_EQ(tokens, Json::parse(R"J({"--bid-color":"#00c850","--ask-color":"#dc3232",
      "--bg-primary":"#0e0e0e","--bg-secondary":"#141414","--bg-toolbar":"#1c1c1c",
      "--text-primary":"#ececec","--text-muted":"#888","--border-color":"#2a2a2a",
      "--row-even":"rgba(255, 255, 255, 0.02)","--row-odd":"transparent"})J"));
}

// Each case: markup put into a container, the element to read, the property and its value.
struct ClassCase {
  const char* name;
  const char* setup;  // statements; `el` must end up as the element to read
  const char* property;
  const char* expected;
};

const ClassCase kClassCases[] = {
    {"light connected", "el = document.getElementById('status-dot'); el.className = 'connected';",
     "background-color", kGreen},
    {"light disconnected", "el = document.getElementById('status-dot');", "background-color", kRed},
    {"button connected text",
     "el = document.getElementById('connect-btn'); el.className = 'connected';", "color", kRed},
    {"button connected border",
     "el = document.getElementById('connect-btn'); el.className = 'connected';",
     "border-top-color", kRed},
    {"button plain", "el = document.getElementById('connect-btn');", "color", kText},
    {"button disabled", "el = document.getElementById('connect-btn'); el.disabled = true;",
     "opacity", "0.5"},
    {"stat neutral", "el = document.getElementById('stat-pressure');", "color", kText},
    {"stat bull", "el = document.getElementById('stat-zscore'); el.className = 'stat-value stat-bull';",
     "color", kGreen},
    {"stat bear", "el = document.getElementById('stat-delta'); el.className = 'stat-value stat-bear';",
     "color", kRed},
    {"ladder bid size", "el = ladderRow('level-even').cells[0];", "color", kGreen},
    {"ladder bid exchange", "el = ladderRow('level-even').cells[1];", "color", kMuted},
    {"ladder bid exchange size", "el = ladderRow('level-even').cells[1];", "font-size", "11px"},
    {"ladder bid price", "el = ladderRow('level-even').cells[2];", "color", kGreen},
    {"ladder separator", "el = ladderRow('level-even').cells[3];", "color", "rgb(68, 68, 68)"},
    {"ladder ask price", "el = ladderRow('level-even').cells[4];", "color", kRed},
    {"ladder ask exchange", "el = ladderRow('level-even').cells[5];", "color", kMuted},
    {"ladder ask size", "el = ladderRow('level-even').cells[6];", "color", kRed},
    {"ladder even band", "el = ladderRow('level-even');", "background-color",
     "rgba(255, 255, 255, 0.02)"},
    {"ladder odd band", "el = ladderRow('level-odd');", "background-color", "rgba(0, 0, 0, 0)"},
    {"top-of-book bid", "el = document.getElementById('tob-bid');", "color", kGreen},
    {"top-of-book ask", "el = document.getElementById('tob-ask');", "color", kRed},
    {"spread stays muted",
     "el = document.getElementById('tob-spread'); el.className = 'tob-spread bid-price ask-size';",
     "color", kMuted},
    {"tape up", "el = tapeRow('tas-up').cells[1];", "color", kGreen},
    {"tape down", "el = tapeRow('tas-down').cells[2];", "color", kRed},
    {"tape flat", "el = tapeRow('tas-flat').cells[1];", "color", kText},
    {"tape time", "el = tapeRow('tas-up').cells[0];", "color", kMuted},
    {"tape exchange", "el = tapeRow('tas-up').cells[3];", "color", kMuted},
    {"company line", "el = document.getElementById('company-info');", "color",
     "rgb(200, 144, 42)"},
};

TEST_F(PageStyle, ClassesTheScriptSetsGiveTheirColours) {
  for (const auto& c : kClassCases) {
    SCOPED_TRACE(c.name);
    const std::string script = std::string(R"JS((() => {
      const row = (body, classes, cls) => {
        const tr = document.createElement('tr');
        tr.className = cls;
        for (const k of classes) {
          const td = tr.insertCell();
          td.textContent = 'x';
          if (k) td.className = k;
        }
        document.getElementById(body).append(tr);
        return tr;
      };
      const ladderRow = (cls) =>
        row('book-body', ['bid-size', '', 'bid-price', '', 'ask-price', '', 'ask-size'], cls);
      const tapeRow = (dir) => row('tas-body', ['', dir, dir, ''], '');
      let el;
      )JS") + c.setup + R"JS(
      const value = getComputedStyle(el).getPropertyValue(')JS" + c.property + R"JS(');
      document.getElementById('book-body').replaceChildren();
      document.getElementById('tas-body').replaceChildren();
      return value;
    })())JS";
    EXPECT_EQ(eval(script), c.expected);
    page().reload();  // undo what the case changed
  }
}

TEST_F(PageStyle, BodyIsAFixedHeightUnselectableMonospacedColumn) {
  const Json body = eval_json(R"JS((() => {
    const s = getComputedStyle(document.body);
    const div = getComputedStyle(document.getElementById('main-content'));
    return { font: s.fontFamily, size: s.fontSize, display: s.display, direction: s.flexDirection,
             overflow: s.overflow, select: s.webkitUserSelect, background: s.backgroundColor,
             color: s.color, height: document.body.getBoundingClientRect().height,
             viewport: innerHeight, margin: s.margin, padding: s.padding, sizing: div.boxSizing,
             inputSelect: getComputedStyle(document.getElementById('symbol-input')).webkitUserSelect };
  })())JS");
  EXPECT_EQ(body["font"], R"(Consolas, "Courier New", monospace)");
  EXPECT_EQ(body["size"], "13px");
  EXPECT_EQ(body["display"], "flex");
  EXPECT_EQ(body["direction"], "column");
  EXPECT_EQ(body["overflow"], "hidden");
  EXPECT_EQ(body["select"], "none");
  EXPECT_EQ(body["inputSelect"], "text");
  EXPECT_EQ(body["background"], "rgb(14, 14, 14)");
  EXPECT_EQ(body["color"], kText);
  EXPECT_EQ(body["height"], body["viewport"]);
  EXPECT_EQ(body["margin"], "0px");
  EXPECT_EQ(body["padding"], "0px");
  EXPECT_EQ(body["sizing"], "border-box");
}

TEST_F(PageStyle, ToolbarControlsHaveTheirSizesAndSpacing) {
  const Json bar = eval_json(R"JS((() => {
    const cs = (id) => getComputedStyle(document.getElementById(id));
    const q = (sel) => getComputedStyle(document.querySelector(sel));
    const input = cs('symbol-input');
    return {
      toolbar: [cs('toolbar').display, cs('toolbar').alignItems, cs('toolbar').gap,
                cs('toolbar').padding, cs('toolbar').backgroundColor, cs('toolbar').borderBottom],
      input: [input.width, input.padding, input.fontSize, input.fontWeight, input.textTransform,
              input.borderRadius, input.backgroundColor, input.fontFamily],
      button: [cs('connect-btn').padding, cs('connect-btn').fontSize, cs('connect-btn').cursor,
               cs('connect-btn').backgroundColor, cs('connect-btn').borderRadius],
      dot: [cs('status-dot').width, cs('status-dot').height, cs('status-dot').borderRadius,
            cs('status-dot').flexShrink],
      status: [cs('status-text').fontSize, cs('status-text').color, cs('status-text').whiteSpace,
               cs('status-text').textOverflow, cs('status-text').overflow],
      spacer: q('.spacer').flexGrow,
      labels: ['.depth-label', '.aot-label'].map(s => [q(s).display, q(s).alignItems, q(s).gap,
               q(s).fontSize, q(s).color, q(s).flexShrink]),
      slider: [cs('depth-slider').width, cs('depth-slider').accentColor],
      box: cs('aot-checkbox').accentColor,
      number: [cs('depth-value').minWidth, cs('depth-value').textAlign, cs('depth-value').fontSize,
               cs('depth-value').color],
    };
  })())JS");
  EXPECT_EQ(bar["toolbar"], Json({"flex", "center", "8px", "6px 10px", "rgb(28, 28, 28)",
                                  std::string("1px solid ") + kBorder}));
  EXPECT_EQ(bar["input"], Json({"80px", "4px 8px", "14px", "700", "uppercase", "3px",
                                "rgb(14, 14, 14)", R"(Consolas, "Courier New", monospace)"}));
  EXPECT_EQ(bar["button"], Json({"4px 12px", "12px", "pointer", kSecondary, "3px"}));
  EXPECT_EQ(bar["dot"], Json({"8px", "8px", "50%", "0"}));
  EXPECT_EQ(bar["status"], Json({"11px", kMuted, "nowrap", "ellipsis", "hidden"}));
  EXPECT_EQ(bar["spacer"], "1");
  const Json label = Json({"flex", "center", "4px", "11px", kMuted, "0"});
  EXPECT_EQ(bar["labels"], Json({label, label}));
  EXPECT_EQ(bar["slider"], Json({"80px", kGreen}));
  EXPECT_EQ(bar["box"], kGreen);
  EXPECT_EQ(bar["number"], Json({"18px", "center", "12px", kText}));
}

TEST_F(PageStyle, BarsAndPanesKeepTheirPlaces) {
  const Json panes = eval_json(R"JS((() => {
    const cs = (id) => getComputedStyle(document.getElementById(id));
    return {
      shrink: ['toolbar', 'company-info', 'stats-bar', 'tas-header', 'footer'].map(id => cs(id).flexShrink),
      grow: ['main-content', 'book-side', 'book-container', 'tas-scroll'].map(id => cs(id).flexGrow),
      main: [cs('main-content').display, cs('main-content').flexDirection, cs('main-content').overflow],
      book: [cs('book-side').display, cs('book-side').flexDirection, cs('book-side').overflow,
             cs('book-side').borderRight],
      company: [cs('company-info').padding, cs('company-info').fontSize, cs('company-info').whiteSpace,
                cs('company-info').textOverflow, cs('company-info').overflow,
                cs('company-info').backgroundColor],
      stats: [cs('stats-bar').display, cs('stats-bar').justifyContent, cs('stats-bar').alignItems,
              cs('stats-bar').gap, cs('stats-bar').padding, cs('stats-bar').fontSize],
      containers: ['book-container', 'tas-scroll'].map(id => [cs(id).overflowX, cs(id).overflowY]),
      tape: [cs('tas-panel').width, cs('tas-panel').flexShrink, cs('tas-panel').display,
             cs('tas-panel').flexDirection, cs('tas-panel').overflow, cs('tas-panel').minHeight,
             cs('tas-scroll').minHeight],
      footer: [cs('footer').display, cs('footer').justifyContent, cs('footer').padding,
               cs('footer').fontSize, cs('footer').color, cs('footer').borderTop],
    };
  })())JS");
  EXPECT_EQ(panes["shrink"], Json({"0", "0", "0", "0", "0"}));
  EXPECT_EQ(panes["grow"], Json({"1", "1", "1", "1"}));
  EXPECT_EQ(panes["main"], Json({"flex", "row", "hidden"}));
  EXPECT_EQ(panes["book"], Json({"flex", "column", "hidden", std::string("1px solid ") + kBorder}));
  EXPECT_EQ(panes["company"], Json({"5px 10px", "14px", "nowrap", "ellipsis", "hidden", kSecondary}));
  EXPECT_EQ(panes["stats"], Json({"flex", "center", "center", "6px", "3px 10px", "12px"}));
  // Sideways only when numbers outgrow the area (see the whole-number tests); otherwise the
  // tables are exactly as wide as their areas.
  EXPECT_EQ(panes["containers"], Json::parse(R"([["auto","auto"],["auto","auto"]])"));
  EXPECT_EQ(panes["tape"], Json({"320px", "0", "flex", "column", "hidden", "0px", "0px"}));
  EXPECT_EQ(panes["footer"], Json({"flex", "space-between", "4px 10px", "11px", kMuted,
                                   std::string("1px solid ") + kBorder}));
}

TEST_F(PageStyle, TablesUseFixedLayoutWithTheDeclaredColumnWidths) {
  const Json tables = eval_json(R"JS((() => {
    const declared = {};
    for (const sheet of document.styleSheets)
      for (const rule of sheet.cssRules)
        if (rule.selectorText && rule.selectorText.startsWith('col.')) declared[rule.selectorText] = rule.style.width;
    const shares = (id) => {
      const t = document.getElementById(id);
      const w = t.getBoundingClientRect().width;
      return [...t.tHead.rows[0].cells].map(c => c.getBoundingClientRect().width / w);
    };
    const cs = (id) => getComputedStyle(document.getElementById(id));
    return { declared, book: shares('book-table'), tape: shares('tas-table'),
             layout: ['book-table', 'tas-table'].map(id => [cs(id).tableLayout, cs(id).borderCollapse]),
             widths: ['book-table', 'tas-table'].map(id =>
               document.getElementById(id).getBoundingClientRect().width -
               document.getElementById(id).parentElement.clientWidth) };
  })())JS");
  EXPECT_EQ(tables["declared"], Json::parse(R"({"col.cg-size":"14%","col.cg-exch":"12%",
      "col.cg-price":"18%","col.cg-sep":"6%","col.tas-time":"30%","col.tas-price":"28%",
      "col.tas-size":"22%","col.tas-exch":"20%"})"));
  EXPECT_EQ(tables["layout"], Json::parse(R"([["fixed","collapse"],["fixed","collapse"]])"));
  EXPECT_EQ(tables["widths"], Json({0, 0}));  // both tables fill their scrolling areas
  // The ladder's 94 per cent are shared out in proportion; the tape's add up to 100.
  const double ladder[] = {14, 12, 18, 6, 18, 12, 14};
  for (int i = 0; i < 7; ++i) {
    EXPECT_NEAR(tables["book"][i].get<double>(), ladder[i] / 94.0, 0.003) << "column " << i + 1;
  }
  const double tape[] = {30, 28, 22, 20};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(tables["tape"][i].get<double>(), tape[i] / 100.0, 0.003) << "column " << i + 1;
  }
  // Fixed layout: a long text in a cell does not move the columns.
  const Json before = tables["book"];
  eval(R"JS(document.getElementById('book-body').innerHTML =
      '<tr><td>123456789012345678901234567890</td><td></td><td></td><td></td><td></td><td></td><td></td></tr>')JS");
  const Json after = eval_json(R"JS((() => {
    const t = document.getElementById('book-table');
    const w = t.getBoundingClientRect().width;
    return [...t.tHead.rows[0].cells].map(c => c.getBoundingClientRect().width / w);
  })())JS");
  EXPECT_EQ(after, before);
}

TEST_F(PageStyle, HeaderCellsAndTopOfBookRowAreSticky) {
  const Json cells = eval_json(R"JS((() => {
    const cs = (el) => getComputedStyle(el);
    const th = (sel) => [...document.querySelectorAll(sel)].map(e => {
      const s = cs(e);
      return [s.position, s.top, s.zIndex, s.height, s.padding, s.fontSize, s.fontWeight, s.color,
              s.backgroundColor, s.borderBottom, s.textAlign];
    });
    const tob = [...document.getElementById('tob-row').cells].map(e => {
      const s = cs(e);
      return [s.position, s.top, s.zIndex, s.padding, s.textAlign, s.backgroundColor];
    });
    const price = cs(document.getElementById('tob-bid'));
    const spread = cs(document.getElementById('tob-spread'));
    return { book: th('#book-table th'), tape: th('#tas-table th'), tob,
             price: [price.fontSize, price.fontWeight], spread: [spread.fontSize, spread.textAlign] };
  })())JS");
  auto head = [](const char* align) {
    return Json({"sticky", "0px", "2", "24px", "3px 6px", "11px", "400", kMuted, kSecondary,
                 std::string("1px solid ") + kBorder, align});
  };
  EXPECT_EQ(cells["book"], Json({head("right"), head("right"), head("right"), head("center"),
                                 head("left"), head("left"), head("left")}));
  EXPECT_EQ(cells["tape"], Json({head("right"), head("right"), head("right"), head("left")}));
  auto tob = [](const char* align) {
    return Json({"sticky", "24px", "1", "4px 6px 8px", align, kSecondary});
  };
  EXPECT_EQ(cells["tob"], Json({tob("right"), tob("right"), tob("right"), tob("center"),
                                tob("left"), tob("left"), tob("left")}));
  EXPECT_EQ(cells["price"], Json({"15px", "700"}));
  EXPECT_EQ(cells["spread"], Json({"11px", "center"}));
}

TEST_F(PageStyle, RowsAreOneLineOfEighteenPixels) {
  const Json rows = eval_json(R"JS((() => {
    const fill = (id, n, text) => {
      const tr = document.getElementById(id).insertRow();
      for (let i = 0; i < n; ++i) tr.insertCell().textContent = text;
      return tr;
    };
    const long = 'a long text that would wrap in a narrow column '.repeat(3);
    // The first row of a body shares the collapsed rule above it, so compare later rows.
    fill('book-body', 7, '1');
    fill('tas-body', 4, '1');
    const ladder = fill('book-body', 7, long);
    const shortLadder = fill('book-body', 7, '1');
    const tape = fill('tas-body', 4, long);
    const shortTape = fill('tas-body', 4, '1');
    const height = (tr) => tr.getBoundingClientRect().height;
    const cell = (tr, i) => {
      const s = getComputedStyle(tr.cells[i]);
      return [s.padding, s.lineHeight, s.whiteSpace, s.textAlign, s.fontSize];
    };
    return { ladder: [0, 1, 2, 3, 4, 5, 6].map(i => cell(ladder, i)),
             tape: [0, 1, 2, 3].map(i => cell(tape, i)),
             heights: [height(ladder) - height(shortLadder), height(tape) - height(shortTape)],
             ladderHeight: height(shortLadder) };
  })())JS");
  const Json l = rows["ladder"];
  EXPECT_EQ(l[0], Json({"1px 6px", "18px", "nowrap", "right", "13px"}));
  EXPECT_EQ(l[1], Json({"1px 6px", "18px", "nowrap", "right", "11px"}));
  EXPECT_EQ(l[2], Json({"1px 6px", "18px", "nowrap", "right", "13px"}));
  EXPECT_EQ(l[3], Json({"1px 6px", "18px", "nowrap", "center", "13px"}));
  EXPECT_EQ(l[4], Json({"1px 6px", "18px", "nowrap", "left", "13px"}));
  EXPECT_EQ(l[5], Json({"1px 6px", "18px", "nowrap", "left", "11px"}));
  EXPECT_EQ(l[6], Json({"1px 6px", "18px", "nowrap", "left", "13px"}));
  const Json t = rows["tape"];
  EXPECT_EQ(t[0], Json({"1px 6px", "18px", "nowrap", "right", "11px"}));
  EXPECT_EQ(t[1], Json({"1px 6px", "18px", "nowrap", "right", "12px"}));
  EXPECT_EQ(t[2], Json({"1px 6px", "18px", "nowrap", "right", "12px"}));
  EXPECT_EQ(t[3], Json({"1px 6px", "18px", "nowrap", "left", "11px"}));
  EXPECT_EQ(rows["heights"], Json({0, 0}));  // a long text does not wrap onto a second line
  EXPECT_LT(rows["ladderHeight"].get<double>(), 2 * 18);
}

TEST_F(PageStyle, ALongLadderScrollsUnderItsStickyRowsWhileTheBarsStayPut) {
  const Json scrolled = eval_json(R"JS((() => {
    const body = document.getElementById('book-body');
    for (let i = 0; i < 200; ++i) {
      const tr = body.insertRow();
      tr.className = i % 2 ? 'level-odd' : 'level-even';
      for (let c = 0; c < 7; ++c) tr.insertCell().textContent = String(i);
    }
    const box = document.getElementById('book-container');
    const top = (el) => el.getBoundingClientRect().top;
    const atRest = [top(document.getElementById('tob-bid')) - top(box),
                    top(body.rows[0]) - document.getElementById('tob-bid').getBoundingClientRect().bottom];
    const fixed = ['toolbar', 'company-info', 'stats-bar', 'footer'].map(id => top(document.getElementById(id)));
    box.scrollTop = 1500;
    return {
      scrolls: box.scrollHeight > box.clientHeight, scrollTop: box.scrollTop, atRest,
      header: top(document.querySelector('#book-table th')) - top(box),
      tob: top(document.getElementById('tob-bid')) - top(box),
      fixedBefore: fixed,
      fixedAfter: ['toolbar', 'company-info', 'stats-bar', 'footer'].map(id => top(document.getElementById(id))),
      page: document.scrollingElement.scrollTop,
      footerBottom: document.getElementById('footer').getBoundingClientRect().bottom, viewport: innerHeight,
    };
  })())JS");
  // At rest the top-of-book row sits right under the header and above the first ladder row.
  EXPECT_EQ(scrolled["atRest"], Json({24, 0}));
  EXPECT_TRUE(scrolled["scrolls"]);
  EXPECT_EQ(scrolled["scrollTop"], 1500);
  EXPECT_EQ(scrolled["header"], 0);
  EXPECT_EQ(scrolled["tob"], 24);
  EXPECT_EQ(scrolled["fixedAfter"], scrolled["fixedBefore"]);
  EXPECT_EQ(scrolled["page"], 0);
  EXPECT_EQ(scrolled["footerBottom"], scrolled["viewport"]);
}

TEST_F(PageStyle, ALongTapeScrollsInsideItsPane) {
  const Json tape = eval_json(R"JS((() => {
    const panel = document.getElementById('tas-panel');
    const heightBefore = panel.getBoundingClientRect().height;
    const body = document.getElementById('tas-body');
    for (let i = 0; i < 300; ++i) {
      const tr = body.insertRow();
      for (let c = 0; c < 4; ++c) tr.insertCell().textContent = String(i);
    }
    const box = document.getElementById('tas-scroll');
    box.scrollTop = 2000;
    return { heightBefore, heightAfter: panel.getBoundingClientRect().height,
             scrolls: box.scrollHeight > box.clientHeight, scrollTop: box.scrollTop,
             header: document.querySelector('#tas-table th').getBoundingClientRect().top -
                     box.getBoundingClientRect().top };
  })())JS");
  EXPECT_EQ(tape["heightAfter"], tape["heightBefore"]);
  EXPECT_TRUE(tape["scrolls"]);
  EXPECT_EQ(tape["scrollTop"], 2000);
  EXPECT_EQ(tape["header"], 0);
}

TEST_F(PageStyle, LongTextsStayOnOneLineAndEndInAnEllipsis) {
  const Json texts = eval_json(R"JS((() => {
    const company = document.getElementById('company-info');
    const status = document.getElementById('status-text');
    company.textContent = 'x';
    status.textContent = 'x';
    const before = [company.offsetHeight, status.offsetHeight,
                    document.getElementById('toolbar').offsetHeight];
    company.textContent = 'A Very Long Company Name Incorporated '.repeat(20) + '| Industry / Category';
    status.textContent = 'Error: ' + 'the gateway refused the connection '.repeat(20);
    return { before, after: [company.offsetHeight, status.offsetHeight,
                             document.getElementById('toolbar').offsetHeight],
             cut: [company.scrollWidth > company.clientWidth, status.scrollWidth > status.clientWidth],
             fits: [company.getBoundingClientRect().right <= innerWidth,
                    status.getBoundingClientRect().right <= innerWidth,
                    document.querySelector('.aot-label').getBoundingClientRect().right <= innerWidth] };
  })())JS");
  EXPECT_EQ(texts["after"], texts["before"]);
  EXPECT_EQ(texts["cut"], Json({true, true}));
  EXPECT_EQ(texts["fits"], Json({true, true, true}));
}

TEST_F(PageStyle, NarrowingTheWindowShrinksTheLadderNotTheTape) {
  GtkWindow* window = page().window();
  auto resize_to = [&](int width) {
    gtk_window_resize(window, width, 600);
    return wait_until("innerWidth === " + std::to_string(width));
  };
  ASSERT_TRUE(resize_to(700));
  const Json narrow = eval_json(R"JS([document.getElementById('tas-panel').getBoundingClientRect().width,
      document.getElementById('book-side').getBoundingClientRect().width])JS");
  ASSERT_TRUE(resize_to(1100));
  const Json wide = eval_json(R"JS([document.getElementById('tas-panel').getBoundingClientRect().width,
      document.getElementById('book-side').getBoundingClientRect().width])JS");
  EXPECT_EQ(narrow, Json({320, 380}));
  EXPECT_EQ(wide, Json({320, 780}));
}

TEST_F(PageStyle, ThePageLoadsWithoutAnError) {
  EXPECT_EQ(page().page_errors(), std::vector<std::string>{});
  EXPECT_EQ(eval("document.styleSheets[0].cssRules.length > 50"), "true");
}

}  // namespace
}  // namespace varnel_gui::page_test
