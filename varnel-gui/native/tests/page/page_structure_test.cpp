// The page's document as the script will find it: ids, nesting, initial texts and attributes.
#include "page_fixture.hpp"

namespace varnel_gui::page_test {
namespace {

using PageStructure = PageTest;

// One expected element of the freshly loaded page. The first test below looks each row up by id
// and compares its other fields with what the page reports, so a row has to describe the state
// after the start script has run against the default get_state answer.
struct ElementCase {
  const char* id;
  const char* tag;
  // The script reports "body" for the body, the parent's id when it has one, and otherwise the
  // lower-case tag, a dot and the whole class attribute. The slider inside its id-less label thus
  // gives "label.depth-label"; giving that label an id would change the expected value.
  const char* parent;  // id of the parent, or a selector-ish "label.x" for the wrapping labels
  // nullptr skips the text check, for containers whose textContent gathers the text and white
  // space of everything inside them. An empty string is a real expectation: the element must hold
  // no text at all, not even a line break.
  const char* text;    // textContent exactly
  // Compared with the whole class attribute, so the order of the names counts ("bid-price
  // tob-price") and an empty string demands no class.
  const char* classes;
};

// The table is exhaustive: its length is compared with the number of ids in the page, so giving
// any element an id needs a new row here. The order of the rows does not matter, since each is
// looked up by id.
const ElementCase kElements[] = {
    {"toolbar", "DIV", "body", nullptr, ""},
    {"symbol-input", "INPUT", "toolbar", "", ""},
    {"connect-btn", "BUTTON", "toolbar", "Connect", ""},
    {"symbol-hint", "SPAN", "toolbar", "Type a symbol", ""},
    {"status-dot", "SPAN", "toolbar", "", "disconnected"},
    {"status-text", "SPAN", "toolbar", "Disconnected", ""},
    {"depth-slider", "INPUT", "label.depth-label", "", ""},
    {"depth-value", "SPAN", "label.depth-label", "7", ""},
    {"heatmap-checkbox", "INPUT", "label.heatmap-label", "", ""},
    {"profile-checkbox", "INPUT", "label.profile-label", "", ""},
    {"aot-checkbox", "INPUT", "label.aot-label", "", ""},
    {"company-info", "DIV", "body", "", ""},
    {"health-note", "DIV", "body", "", ""},
    {"main-content", "DIV", "body", nullptr, ""},
    {"heatmap-pane", "DIV", "main-content", nullptr, ""},
    {"heatmap-header", "DIV", "heatmap-pane", nullptr, ""},
    {"heatmap-zoom", "SELECT", "label.heatmap-zoom-label", nullptr, ""},
    {"heatmap-body", "DIV", "heatmap-pane", nullptr, ""},
    {"heatmap-canvas", "CANVAS", "heatmap-body", "", ""},
    {"heatmap-prices", "CANVAS", "heatmap-body", "", ""},
    {"heatmap-profile", "CANVAS", "heatmap-body", "", ""},
    {"heatmap-tip", "DIV", "heatmap-body", "", ""},
    {"book-side", "DIV", "main-content", nullptr, ""},
    {"stats-bar", "DIV", "book-side", nullptr, ""},
    {"stat-pressure", "SPAN", "span.stat-group", "--", "stat-value"},
    {"stat-zscore", "SPAN", "span.stat-group", "--", "stat-value"},
    {"stat-delta", "SPAN", "span.stat-group", "--", "stat-value"},
    {"stat-ticks", "SPAN", "span.stat-group", "--", "stat-value"},
    {"stat-flow-delta", "SPAN", "span.stat-group", "--", "stat-value"},
    {"stat-cvd", "SPAN", "span.stat-group", "--", "stat-value"},
    {"stat-vwap", "SPAN", "span.stat-group", "--", "stat-value"},
    {"book-container", "DIV", "book-side", nullptr, ""},
    {"profile-bid", "TABLE", "book-container", nullptr, "profile-table"},
    {"book-table", "TABLE", "book-container", nullptr, ""},
    {"profile-ask", "TABLE", "book-container", nullptr, "profile-table"},
    {"tob-body", "TBODY", "book-table", nullptr, ""},
    {"tob-row", "TR", "tob-body", "------", ""},
    {"tob-bid", "TD", "tob-row", "--", "bid-price tob-price"},
    {"tob-spread", "TD", "tob-row", "--", "tob-spread"},
    {"tob-ask", "TD", "tob-row", "--", "ask-price tob-price"},
    {"book-body", "TBODY", "book-table", "", ""},
    {"book-message", "DIV", "book-container", "", "pane-message"},
    {"tas-panel", "DIV", "main-content", nullptr, ""},
    {"tas-header", "DIV", "tas-panel", nullptr, ""},
    {"big-input", "INPUT", "label.big-label", "", ""},
    {"tas-scroll", "DIV", "tas-panel", nullptr, ""},
    {"tas-message", "DIV", "tas-scroll", "", "pane-message"},
    {"tas-table", "TABLE", "tas-scroll", nullptr, ""},
    {"tas-body", "TBODY", "tas-table", "", ""},
    {"footer", "DIV", "body", nullptr, ""},
    {"spread-display", "SPAN", "footer", "Spread: --", ""},
    {"update-count", "SPAN", "footer", "Updates: 0", ""},
};

// Collects every element with an id in one trip to the page, then checks the rows on this side, so
// a failure can name the row it belongs to.
TEST_F(PageStructure, EveryElementExistsWithItsParentInitialTextAndClasses) {
  // The result is an object keyed by id, in which a repeated id overwrites the earlier entry. Each
  // entry carries the text twice: raw as it stands, and text with all white space removed.
  const Json found = eval_json(R"JS((() => {
    const out = {};
    for (const el of document.querySelectorAll('[id]')) {
      const p = el.parentElement;
      const parent = p === document.body ? 'body'
        : p.id ? p.id : `${p.tagName.toLowerCase()}.${p.className}`;
      out[el.id] = { tag: el.tagName, parent, classes: el.className,
                     text: el.textContent.replace(/\s+/g, ''), raw: el.textContent };
    }
    return out;
  })())JS");
  for (const auto& c : kElements) {
    // Adds the id to every failure reported inside this round of the loop; without it the messages
    // would not tell which row differed.
    SCOPED_TRACE(c.id);
    // A fatal check, because found is const and indexing a const JSON object with a missing key is
    // undefined. It ends the whole test, so rows after a missing element are not reported.
    ASSERT_TRUE(found.contains(c.id));
    const Json& el = found[c.id];
    EXPECT_EQ(el["tag"], c.tag);
    EXPECT_EQ(el["parent"], c.parent);
    EXPECT_EQ(el["classes"], c.classes);
    // The id is compared as a string_view, by content rather than by pointer. The top-of-book row
    // has seven cells, of which three hold "--" and four are empty, so its text without white
    // space is six dashes, while its raw text would include the markup's line breaks.
    if (c.text != nullptr) {
      // Leaf texts are exact; the top-of-book row is checked cell by cell without white space.
      EXPECT_EQ(el[std::string_view(c.id) == "tob-row" ? "text" : "raw"], c.text);
    }
  }
  // Ids are unique and the page has no ids beyond these.
  EXPECT_EQ(found.size(), std::size(kElements));
  // Catches duplicates, which the size check above cannot see. With 52 rows and a second element
  // called tob-bid, found still has 52 keys but this count is 53. eval returns a number as JSON
  // text, hence the comparison with a string.
  EXPECT_EQ(eval("document.querySelectorAll('[id]').length"), std::to_string(std::size(kElements)));
}

// JSON arrays compare in order, so these checks fix the sequence of siblings as well as their
// presence. The children property lists elements only, which keeps white space between tags out of
// the result.
TEST_F(PageStructure, DocumentOrderOfTheBodyAndTheToolbar) {
  // The script element has no id, so it shows up under its upper-case tag name.
  EXPECT_EQ(eval_json("[...document.body.children].map(e => e.id || e.tagName)"),
            Json::parse(R"(["toolbar","company-info","health-note","main-content","footer","SCRIPT"])"));
  // The spacer and the four labels have no id and are listed by class; one that gained an id would
  // be listed under that instead.
  EXPECT_EQ(eval_json("[...document.getElementById('toolbar').children]"
                      ".map(e => e.id || e.className)"),
            Json::parse(R"(["symbol-input","connect-btn","symbol-hint","status-dot","status-text","spacer",
                            "depth-label","heatmap-label","profile-label","aot-label"])"));
  // From here on only ids are listed. A child without one would appear as an empty string and fail
  // the comparison, so these containers may hold nothing but the named elements.
  EXPECT_EQ(eval_json("[...document.getElementById('main-content').children].map(e => e.id)"),
            Json::parse(R"(["heatmap-pane","book-side","tas-panel"])"));
  EXPECT_EQ(eval_json("[...document.getElementById('heatmap-pane').children].map(e => e.id)"),
            Json::parse(R"(["heatmap-header","heatmap-body"])"));
  EXPECT_EQ(eval_json("[...document.getElementById('heatmap-body').children].map(e => e.id)"),
            Json::parse(R"(["heatmap-canvas","heatmap-prices","heatmap-profile","heatmap-tip"])"));
  EXPECT_EQ(eval_json("[...document.getElementById('book-side').children].map(e => e.id)"),
            Json::parse(R"(["stats-bar","book-container"])"));
  // The volume profile's tables on either side of the ladder's.
  EXPECT_EQ(eval_json("[...document.getElementById('book-container').children].map(e => e.id)"),
            Json::parse(R"(["profile-bid","book-table","profile-ask","book-message"])"));
}

TEST_F(PageStructure, HeadDeclaresLanguageCharsetViewportTitleAndOneStyleSheet) {
  // The parentheses make the braces an object literal; at the start of a statement they would open
  // a block.
  const Json head = eval_json(R"JS(({
    lang: document.documentElement.lang,
    charset: document.querySelector('meta[charset]').getAttribute('charset'),
    characterSet: document.characterSet,
    viewport: document.querySelector('meta[name=viewport]').content,
    title: document.title,
    sheets: [...document.querySelectorAll('link')].map(l => [l.rel, l.getAttribute('href')]),
    styleSheetsLoaded: document.styleSheets.length,
  }))JS");
  EXPECT_EQ(head["lang"], "en");
  // The attribute as written in the markup, so "utf-8" in lower case would fail here.
  EXPECT_EQ(head["charset"], "UTF-8");
  // The encoding the engine actually decoded the document with, which need not come from the meta
  // tag. The page's text has characters outside ASCII, such as the Δ in the statistics bar.
  EXPECT_EQ(head["characterSet"], "UTF-8");
  EXPECT_EQ(head["viewport"], "width=device-width, initial-scale=1.0");
  EXPECT_EQ(head["title"], "Corvane");
  // Every link element is collected, so adding an icon or a preload fails this check. The href is
  // read as an attribute because the property would give the resolved absolute address.
  EXPECT_EQ(head["sheets"], Json::parse(R"([["stylesheet","styles.css"]])"));
  // document.styleSheets counts style elements as well as linked sheets, so one means that no
  // embedded sheet has been added.
  EXPECT_EQ(head["styleSheetsLoaded"], 1);
}

// A classic script without defer or async runs as soon as the parser reaches it, so its place at
// the end is what guarantees that the elements above already exist. lastChild also counts text
// nodes: even white space after the script's end tag would make that check false.
TEST_F(PageStructure, TheScriptIsThePlainLastChildOfTheBodyAndNothingIsInline) {
  const Json scripts = eval_json(R"JS(({
    all: [...document.scripts].map(s => ({ src: s.getAttribute('src'), type: s.type,
                                           defer: s.defer, async: s.async, text: s.text })),
    lastChild: document.body.lastChild === document.scripts[0],
    handlers: [...document.querySelectorAll('*')].flatMap(
        e => [...e.attributes].filter(a => a.name.startsWith('on')).map(a => a.name)),
    inlineStyles: document.querySelectorAll('[style]').length,
  }))JS");
  // Fatal, since the lines below index element 0, which must exist.
  ASSERT_EQ(scripts["all"].size(), 1u);
  EXPECT_EQ(scripts["all"][0]["src"], "main.js");
  // An empty type means the attribute is absent or blank, which makes it a classic script. A
  // module would be deferred even though its defer property reads false.
  EXPECT_EQ(scripts["all"][0]["type"], "");
  EXPECT_EQ(scripts["all"][0]["defer"], false);
  EXPECT_EQ(scripts["all"][0]["async"], false);
  EXPECT_EQ(scripts["all"][0]["text"], "");
  EXPECT_EQ(scripts["lastChild"], true);
  // Any attribute on any element whose name starts with "on" is gathered, so an empty array means
  // no inline event handlers.
  EXPECT_EQ(scripts["handlers"], Json::array());
  // Setting a property through element.style also creates a style attribute. The check therefore
  // covers the script's work at load too, not just the markup.
  EXPECT_EQ(scripts["inlineStyles"], 0);
}

TEST_F(PageStructure, ControlsCarryTheirAttributes) {
  // attrs turns an element's complete attribute list into an object, so an attribute that is added
  // fails the comparison just as a missing one does. The live properties are read separately,
  // because they can move away from the attributes they started from.
  const Json controls = eval_json(R"JS((() => {
    const attrs = (id) => Object.fromEntries(
        [...document.getElementById(id).attributes].map(a => [a.name, a.value]));
    const slider = document.getElementById('depth-slider');
    const box = document.getElementById('aot-checkbox');
    const input = document.getElementById('symbol-input');
    return { input: attrs('symbol-input'), slider: attrs('depth-slider'), box: attrs('aot-checkbox'),
             sliderValue: slider.value, checked: box.checked, inputValue: input.value,
             buttonDisabled: document.getElementById('connect-btn').disabled };
  })())JS");
  EXPECT_EQ(controls["input"], Json::parse(R"({"type":"text","id":"symbol-input",
      "placeholder":"ABAT","spellcheck":"false","autocomplete":"off"})"));
  // The value attribute is only the slider's default; moving the slider or assigning its value
  // leaves it at "7".
  EXPECT_EQ(controls["slider"], Json::parse(R"({"type":"range","id":"depth-slider",
      "min":"1","max":"50","value":"7","step":"1"})"));
  EXPECT_EQ(controls["box"], Json::parse(R"({"type":"checkbox","id":"aot-checkbox"})"));
  // The current position, which a range input reports as a string.
  EXPECT_EQ(controls["sliderValue"], "7");
  EXPECT_EQ(controls["checked"], false);
  EXPECT_EQ(controls["inputValue"], "");
  // The button is enabled even though the symbol field is empty.
  EXPECT_EQ(controls["buttonDisabled"], false);
}

// The heatmap and the volume profile are hidden at start; the heatmap's zoom offers 1, 5, 10 and 60
// ticks a column; the tape's title shares its header with the big-print field, empty for the
// automatic threshold.
TEST_F(PageStructure, HeatmapProfileAndBigPrintControls) {
  const Json controls = eval_json(R"JS((() => {
    const attrs = (id) => Object.fromEntries(
        [...document.getElementById(id).attributes].map(a => [a.name, a.value]));
    const zoom = document.getElementById('heatmap-zoom');
    return { box: attrs('heatmap-checkbox'), checked: document.getElementById('heatmap-checkbox').checked,
             boxLabel: document.querySelector('label.heatmap-label').textContent.trim(),
             profile: [attrs('profile-checkbox'), document.getElementById('profile-checkbox').checked,
                       document.querySelector('label.profile-label').textContent.trim(),
                       document.getElementById('profile-bid').hidden, document.getElementById('profile-ask').hidden,
                       [...document.querySelectorAll('.profile-table th')].map(th => [th.className, th.textContent])],
             pane: document.getElementById('heatmap-pane').hidden,
             tip: document.getElementById('heatmap-tip').hidden,
             zoom: [...zoom.options].map(o => [o.value, o.textContent]), zoomValue: zoom.value,
             zoomLabel: zoom.parentElement.firstChild.textContent.trim(),
             big: attrs('big-input'), bigValue: document.getElementById('big-input').value,
             bigLabel: document.querySelector('label.big-label').firstChild.textContent.trim(),
             title: [...document.getElementById('tas-header').children].map(e => [e.className, e.textContent.trim()]) };
  })())JS");
  EXPECT_EQ(controls["box"], Json::parse(R"({"type":"checkbox","id":"heatmap-checkbox"})"));
  EXPECT_EQ(controls["checked"], false);
  EXPECT_EQ(controls["boxLabel"], "Heatmap");
  // The volume profile is hidden at start too; its columns are headed "Vol".
  EXPECT_EQ(controls["profile"], Json::parse(R"([{"type":"checkbox","id":"profile-checkbox"}, false, "Profile",
      true, true, [["bid-side","Vol"],["ask-side","Vol"]]])"));
  // hidden reflects the attribute of that name, so this holds whatever the style sheet does with
  // the pane.
  EXPECT_EQ(controls["pane"], true);
  EXPECT_EQ(controls["tip"], true);
  // Each pair is the option's value in ticks and its label in seconds, at 0.1 s a tick: 5 ticks
  // give 0.5 s and 60 give 6 s. A change to one half needs the other changed with it.
  EXPECT_EQ(controls["zoom"], Json::parse(R"([["1","0.1 s"],["5","0.5 s"],["10","1 s"],["60","6 s"]])"));
  // A select's value is that of the chosen option, as a string, so the finest column is the one in
  // force at start.
  EXPECT_EQ(controls["zoomValue"], "1");
  // Only the text node before the select is read; the textContent of the whole label would run on
  // into the option labels.
  EXPECT_EQ(controls["zoomLabel"], "Column");
  EXPECT_EQ(controls["big"], Json::parse(R"({"type":"number","id":"big-input","min":"1","step":"1",
      "placeholder":"auto","spellcheck":"false","autocomplete":"off"})"));
  EXPECT_EQ(controls["bigValue"], "");
  // The escape needs an ordinary string literal; in the raw literals used around it, C++ would
  // leave the backslash sequence as it is.
  EXPECT_EQ(controls["bigLabel"], "Big \u2265");
  EXPECT_EQ(controls["title"][0], Json::parse(R"(["tas-title","Time & Sales"])"));
  // Only the class is compared, as the label's text has been checked just above.
  EXPECT_EQ(controls["title"][1][0], "big-label");
}

TEST_F(PageStructure, LabelsWrapTheirControls) {
  // click() runs the label's activation before it returns, so checked can be read on the next line
  // without waiting. The second click puts the box back as it was. A label tied to no control
  // yields null here instead of throwing.
  const Json labels = eval_json(R"JS((() => {
    const depth = document.querySelector('label.depth-label');
    const aot = document.querySelector('label.aot-label');
    const box = document.getElementById('aot-checkbox');
    aot.click();
    const afterClick = box.checked;
    aot.click();
    return { depthControl: depth.control && depth.control.id,
             depthText: depth.textContent.trim().split(/\s+/),
             depthFirst: depth.firstChild.textContent.trim(),
             aotControl: aot.control && aot.control.id,
             aotFirst: aot.firstElementChild.id, aotText: aot.textContent.trim(),
             afterClick, afterSecondClick: box.checked };
  })())JS");
  // control is the form element the label activates. For a label without a for attribute that is
  // the first one nested in it, so putting another input before the slider would change the
  // answer.
  EXPECT_EQ(labels["depthControl"], "depth-slider");
  EXPECT_EQ(labels["depthFirst"], "Depth");
  // The slider contributes no text, which leaves the caption and the value. They must be separated
  // by white space in the markup: "Depth7" would come out as a single word.
  EXPECT_EQ(labels["depthText"], Json::parse(R"(["Depth","7"])"));
  EXPECT_EQ(labels["aotControl"], "aot-checkbox");
  // The box comes first in this label, whereas the depth label starts with its caption.
  EXPECT_EQ(labels["aotFirst"], "aot-checkbox");
  EXPECT_EQ(labels["aotText"], "AOT");
  EXPECT_EQ(labels["afterClick"], true);  // a click on the label reaches the check box
  EXPECT_EQ(labels["afterSecondClick"], false);
}

// The book's four statistics, then the traded volume's three, each group after a separator.
TEST_F(PageStructure, StatsBarHasTheBooksFourGroupsThenDeltaCvdAndVwap) {
  // A group becomes an array of "class:id:text" strings and anything else a single "class:text"
  // string, so groups and separators cannot be confused. The captions have no id, which gives the
  // double colon in "stat-label::Pressure".
  const Json bar = eval_json(R"JS([...document.getElementById('stats-bar').children].map(e =>
      e.className === 'stat-group'
        ? [...e.children].map(c => `${c.className}:${c.id}:${c.textContent}`)
        : `${e.className}:${e.textContent}`))JS");
  // Seven groups with six separators, none before the first or after the last.
  EXPECT_EQ(bar, Json::parse(R"([
      ["stat-label::Pressure", "stat-value:stat-pressure:--"], "stat-sep:|",
      ["stat-label::Z", "stat-value:stat-zscore:--"], "stat-sep:|",
      ["stat-label::CumΔ", "stat-value:stat-delta:--"], "stat-sep:|",
      ["stat-label::Ticks", "stat-value:stat-ticks:--"], "stat-sep:|",
      ["stat-label::Delta", "stat-value:stat-flow-delta:--"], "stat-sep:|",
      ["stat-label::CVD", "stat-value:stat-cvd:--"], "stat-sep:|",
      ["stat-label::VWAP", "stat-value:stat-vwap:--"]])"));
}

// The column list, the heading row and the top-of-book row are checked together because all three
// must keep the same seven columns for the cells to line up.
TEST_F(PageStructure, LadderHasSevenColumnsHeaderAndTopOfBookRow) {
  const Json ladder = eval_json(R"JS((() => {
    const t = document.getElementById('book-table');
    return {
      cols: [...t.querySelectorAll('colgroup > col')].map(c => c.className),
      heads: [...t.tHead.rows].map(r => [...r.cells].map(c => [c.tagName, c.className, c.textContent])),
      bodies: [...t.tBodies].map(b => b.id),
      tob: [...document.getElementById('tob-row').cells].map(c => [c.id, c.className, c.textContent]),
      bookRows: document.getElementById('book-body').childNodes.length,
    };
  })())JS");
  // The classes mirror around the separator, with size outermost and price innermost on both
  // sides.
  EXPECT_EQ(ladder["cols"], Json::parse(R"(["cg-size","cg-exch","cg-price","cg-sep","cg-price",
                                            "cg-exch","cg-size"])"));
  // The outer array is the list of heading rows, so a second row in the table head would fail as
  // well.
  EXPECT_EQ(ladder["heads"], Json::parse(R"([[
      ["TH","bid-side","Size"], ["TH","bid-side","Exch"], ["TH","bid-side","Bid"],
      ["TH","sep-col",""], ["TH","ask-side","Ask"], ["TH","ask-side","Exch"],
      ["TH","ask-side","Size"]]])"));
  // The order matters: the top-of-book row has a body of its own, ahead of the one holding the
  // other levels.
  EXPECT_EQ(ladder["bodies"], Json::parse(R"(["tob-body","book-body"])"));
  EXPECT_EQ(ladder["tob"], Json::parse(R"([
      ["","",""], ["","",""], ["tob-bid","bid-price tob-price","--"],
      ["tob-spread","tob-spread","--"], ["tob-ask","ask-price tob-price","--"],
      ["","",""], ["","",""]])"));
  // childNodes counts text nodes and comments as well as rows, so the body must be written with
  // nothing between its tags.
  EXPECT_EQ(ladder["bookRows"], 0);
}

// The same kind of check for the tape, whose cells are tied to their widths and headings by
// position alone.
TEST_F(PageStructure, TapeHasFourColumnsAndAnEmptyBody) {
  const Json tape = eval_json(R"JS((() => {
    const t = document.getElementById('tas-table');
    return {
      cols: [...t.querySelectorAll('colgroup > col')].map(c => c.className),
      heads: [...t.tHead.rows].map(r => [...r.cells].map(c => c.textContent)),
      bodies: [...t.tBodies].map(b => [b.id, b.childNodes.length]),
    };
  })())JS");
  EXPECT_EQ(tape["cols"], Json::parse(R"(["tas-time","tas-price","tas-size","tas-exch"])"));
  EXPECT_EQ(tape["heads"], Json::parse(R"([["Time","Price","Size","Exch"]])"));
  // Each body is paired with its number of child nodes, so this proves both that there is a single
  // body and that it starts without rows or white space.
  EXPECT_EQ(tape["bodies"], Json::parse(R"([["tas-body",0]])"));
}

}  // namespace
}  // namespace varnel_gui::page_test
