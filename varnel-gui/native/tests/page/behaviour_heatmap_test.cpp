// The liquidity heatmap: a made-up market fed through the bridge as "book-history" records and
// "trade-update" prints, read back from the canvas's pixels, the tooltip and the tape.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "behaviour_support.hpp"

namespace varnel_gui::page_test {
namespace {

// 2026-01-01 00:00:00 UTC: whole minutes, so label intervals and columns start together.
constexpr std::int64_t kT0 = 1767225600000;
constexpr std::int64_t kTick = 100;
constexpr double kStep = 0.01;
constexpr long long kWall = 50000;

std::int64_t tick_time(int tick) { return kT0 + tick * kTick; }

// A quiet book around `mid`: 30 levels a side one cent apart, a few hundred shares each, and
// optionally a wall at `wall_price`.
struct Book {
  double best_bid = 187.30;
  std::optional<double> wall_price;
  long long wall_size = kWall;
  bool start = false;
};

Json record(std::int64_t time, const Book& book) {
  Json bids = Json::array();
  Json asks = Json::array();
  bool placed = false;
  auto add = [&](Json& side, double price, long long size) {
    // Whole cents, as the back end sends them.
    price = std::round(price * 100) / 100;
    if (book.wall_price && std::abs(price - *book.wall_price) < 1e-6) {
      size = book.wall_size;
      placed = true;
    }
    side.push_back(price);
    side.push_back(size);
  };
  for (int i = 0; i < 30; ++i) {
    add(bids, book.best_bid - i * kStep, 200 + (i * 37) % 400);
    add(asks, book.best_bid + (i + 1) * kStep, 150 + (i * 53) % 450);
  }
  // A wall the market has left behind rests further down (or up) its side.
  if (book.wall_price && !placed) add(*book.wall_price < book.best_bid ? bids : asks, *book.wall_price, 0);
  return {{"time", time},
          {"start", book.start},
          {"best_bid", std::round(book.best_bid * 100) / 100},
          {"best_ask", std::round((book.best_bid + kStep) * 100) / 100},
          {"bids", bids},
          {"asks", asks}};
}

struct Rgb {
  int r = 0, g = 0, b = 0;
  int brightness() const { return r + g + b; }
  int max() const { return std::max({r, g, b}); }
};

class Heatmap : public BehaviourTest {
 protected:
  static constexpr const char* kHook = "window.__CORVANE_HEATMAP__";

  void show_by_checkbox() {
    eval("document.getElementById('heatmap-checkbox').click()");
    wait_shown();
  }

  void wait_shown() {
    ASSERT_TRUE(wait_until(std::string(kHook) + ".stats().shown && " + kHook + ".stats().width > 0"));
  }

  // Delivers the events as the shell does, in one task, then waits until the tape and the pane, if
  // shown, have drawn them all.
  void deliver(const std::vector<Json>& events) {
    Json list = Json::array();
    for (const auto& e : events) list.push_back(e);
    eval("for (const [name, payload] of " + list.dump() +
         ") window.__CORVANE__.__deliver(name, JSON.stringify(payload));");
    wait_for_tape();
    ASSERT_TRUE(wait_until(std::string("!") + kHook + ".stats().shown || " + kHook + ".stats().settled"));
  }

  static Json book_event(std::int64_t time, const Book& book) { return Json::array({"book-history", record(time, book)}); }
  static Json trade_event(double price, long long size) {
    return Json::array({"trade-update", trade("09:30:00", price, size, "NSDQ")});
  }

  // Ticks [from, to) of `book`, one record each.
  void feed(int from, int to, const Book& book) {
    std::vector<Json> events;
    for (int t = from; t < to; ++t) events.push_back(book_event(tick_time(t), book));
    deliver(events);
  }

  Json stats() { return eval_json(std::string(kHook) + ".stats()"); }
  int width() { return stats()["width"].get<int>(); }
  int plot_height() { return stats()["plotHeight"].get<int>(); }
  int x_of_tick(int tick) {
    return eval_json(std::string(kHook) + ".xOfTime(" + std::to_string(tick_time(tick)) + ")").get<int>();
  }
  int y_of(double price) {
    return static_cast<int>(eval_json(std::string(kHook) + ".yOfPrice(" + Json(price).dump() + ")").get<double>());
  }

  Rgb pixel(int x, int y) {
    const Json p = eval_json("Array.from(document.getElementById('heatmap-canvas').getContext('2d')"
                             ".getImageData(" + std::to_string(x) + ", " + std::to_string(y) + ", 1, 1).data)");
    return {p[0].get<int>(), p[1].get<int>(), p[2].get<int>()};
  }

  // The plot's pixels of column x, top to bottom.
  std::vector<Rgb> column(int x) {
    const Json p = eval_json("Array.from(document.getElementById('heatmap-canvas').getContext('2d')"
                             ".getImageData(" + std::to_string(x) + ", 0, 1, " +
                             std::to_string(plot_height()) + ").data)");
    std::vector<Rgb> out;
    for (std::size_t i = 0; i + 3 < p.size(); i += 4) out.push_back({p[i].get<int>(), p[i + 1].get<int>(), p[i + 2].get<int>()});
    return out;
  }

  // The row of the brightest pixel of column x.
  int brightest_row(int x) {
    const auto col = column(x);
    return static_cast<int>(std::max_element(col.begin(), col.end(), [](const Rgb& a, const Rgb& b) {
                              return a.brightness() < b.brightness();
                            }) - col.begin());
  }

  // The tooltip's text after the pointer moves to (x, y) of the plot, or "" when it is hidden.
  std::string hover(int x, int y) {
    return eval(R"JS((() => {
      const c = document.getElementById('heatmap-canvas');
      const r = c.getBoundingClientRect();
      c.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: r.left + )JS" +
                std::to_string(x) + " + 0.5, clientY: r.top + " + std::to_string(y) + R"JS( + 0.5 }));
      const tip = document.getElementById('heatmap-tip');
      return tip.hidden ? '' : tip.textContent;
    })())JS");
  }

  // Local clock time of `ms` as the page shows it, to the tenth of a second.
  std::string clock(std::int64_t ms) {
    return eval("(() => { const d = new Date(" + std::to_string(ms) +
                "); return d.toTimeString().slice(0, 8) + '.' + Math.floor(d.getMilliseconds() / 100); })()");
  }

  static Json enabled(bool on) {
    Json j = Json::object();
    j["enabled"] = on;
    return j;
  }
  static Json extra(int width) {
    Json j = Json::object();
    j["width"] = width;
    return j;
  }

  std::vector<Json> calls(const char* name) {
    std::vector<Json> out;
    for (const auto& call : backend().calls_of(name)) out.push_back(call.args);
    return out;
  }
};

// ---- the wall ----

TEST_F(Heatmap, AWallIsTheBrightestBandAtItsPriceFromWhereItAppearedToWhereItWasPulled) {
  focus_page();
  press_key(GDK_KEY_h);
  wait_shown();
  Book quiet;
  Book walled;
  walled.wall_price = 187.25;
  feed(0, 100, quiet);
  feed(100, 200, walled);
  feed(200, 260, quiet);
  ASSERT_GT(width(), 200);
  const int wall_y = y_of(187.25);
  const int wall = pixel(x_of_tick(150), wall_y).brightness();
  EXPECT_GT(wall, 600);  // the top of the scale: bright yellow
  for (int tick : {100, 150, 199}) {
    SCOPED_TRACE("tick " + std::to_string(tick));
    const int x = x_of_tick(tick);
    EXPECT_NEAR(brightest_row(x), wall_y, 2);
    EXPECT_EQ(pixel(x, wall_y).brightness(), wall);
  }
  for (int tick : {99, 200, 250}) {
    SCOPED_TRACE("tick " + std::to_string(tick));
    const int x = x_of_tick(tick);
    EXPECT_LT(pixel(x, wall_y).brightness(), wall - 40);
    EXPECT_GT(pixel(x, wall_y).max(), 20);  // the quiet level is there, only dimmer
    EXPECT_GT(std::abs(brightest_row(x) - wall_y), 2);
  }
  // What the user reads at that spot is the wall.
  const std::string tip = hover(x_of_tick(150), wall_y);
  EXPECT_NE(tip.find("187.25"), std::string::npos) << tip;
  EXPECT_NE(tip.find("size 50000"), std::string::npos) << tip;
}

TEST_F(Heatmap, ARecentreKeepsTheWallAtItsPrice) {
  show_by_checkbox();
  Book book;
  book.wall_price = 187.25;
  feed(0, 50, book);
  const double base_before = stats()["basePrice"].get<double>();
  const int redraws_before = stats()["redraws"].get<int>();
  // The market climbs a cent a tick, leaves the middle of the pane, and settles 45 cents up.
  for (int t = 50; t < 120; ++t) {
    book.best_bid = 187.30 + std::min(t - 49, 45) * kStep;
    feed(t, t + 1, book);
  }
  EXPECT_GT(stats()["basePrice"].get<double>(), base_before + 0.1);
  EXPECT_GT(stats()["redraws"].get<int>(), redraws_before);
  const int wall_y = y_of(187.25);
  ASSERT_GT(wall_y, 0);
  ASSERT_LT(wall_y, plot_height());
  // Columns drawn before and after the re-centre show the wall at its price.
  for (int tick : {10, 45, 119}) {
    SCOPED_TRACE("tick " + std::to_string(tick));
    EXPECT_NEAR(brightest_row(x_of_tick(tick)), wall_y, 2);
  }
  const std::string tip = hover(x_of_tick(10), wall_y);
  EXPECT_NE(tip.find("187.25"), std::string::npos) << tip;
  EXPECT_NE(tip.find("size 50000"), std::string::npos) << tip;
}

TEST_F(Heatmap, ZoomKeepsTheWallAtItsPriceAndCompressesTime) {
  show_by_checkbox();
  Book quiet;
  Book walled;
  walled.wall_price = 187.35;
  feed(0, 100, quiet);
  feed(100, 200, walled);  // ten seconds of wall
  feed(200, 300, quiet);
  // Columns of the wall's row at the top of the scale.
  auto wall_columns = [&] {
    const int y = y_of(187.35);
    const Json row = eval_json("Array.from(document.getElementById('heatmap-canvas').getContext('2d')"
                               ".getImageData(0, " + std::to_string(y) + ", " + std::to_string(width()) + ", 1).data)");
    int n = 0;
    for (std::size_t i = 0; i + 3 < row.size(); i += 4) {
      n += row[i].get<int>() + row[i + 1].get<int>() + row[i + 2].get<int>() > 600;
    }
    return n;
  };
  struct Step {
    const char* how;
    int ticks_per_column;
    std::string act;
  };
  const std::string wheel_out =
      "document.getElementById('heatmap-canvas').dispatchEvent(new WheelEvent('wheel', "
      "{ deltaY: 100, bubbles: true, cancelable: true }))";
  const Step steps[] = {
      {"at one tick a column", 1, ""},
      {"the select at 5", 5,
       "{ const s = document.getElementById('heatmap-zoom'); s.value = '5'; s.dispatchEvent(new Event('change')); }"},
      {"the wheel out to 10", 10, wheel_out},
      {"the wheel out to 60", 60, wheel_out},
      {"the wheel stops at 60", 60, wheel_out},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.how);
    if (!s.act.empty()) eval(s.act);
    ASSERT_TRUE(wait_until(std::string(kHook) + ".stats().settled && " + kHook + ".stats().zoom === " +
                           std::to_string(s.ticks_per_column)));
    EXPECT_EQ(eval("document.getElementById('heatmap-zoom').value"), std::to_string(s.ticks_per_column));
    const int expected = std::max(1, 100 / s.ticks_per_column);
    EXPECT_NEAR(wall_columns(), expected, 1 + expected / 20);
    const int x = x_of_tick(150);
    EXPECT_NEAR(brightest_row(x), y_of(187.35), 2);
    EXPECT_NE(hover(x, y_of(187.35)).find("187.35"), std::string::npos);
  }
  // The wheel back in, one step.
  eval("document.getElementById('heatmap-canvas').dispatchEvent(new WheelEvent('wheel', "
       "{ deltaY: -100, bubbles: true, cancelable: true }))");
  ASSERT_TRUE(wait_until(std::string(kHook) + ".stats().zoom === 10"));
}

// ---- time ----

TEST_F(Heatmap, ATimeWithoutDataStaysDarkAndARestartDrawsALine) {
  show_by_checkbox();
  Book book;
  feed(0, 100, book);
  // A jittery record: 250 ms after the one before, one column is skipped but was not without data.
  std::vector<Json> events{book_event(tick_time(101) + 50, book)};
  deliver(events);
  // Three seconds without records (disconnected), then a fresh book.
  Book fresh;
  fresh.start = true;
  events = {book_event(tick_time(132), fresh)};
  fresh.start = false;
  for (int t = 133; t < 180; ++t) events.push_back(book_event(tick_time(t), fresh));
  deliver(events);

  const int y_mid = y_of(187.30);
  // The jitter column shows the book as its neighbour does.
  const auto skipped = column(x_of_tick(101) - 1);
  const auto before = column(x_of_tick(99));
  ASSERT_EQ(skipped.size(), before.size());
  int differing = 0;
  for (std::size_t y = 0; y < skipped.size(); ++y) differing += skipped[y].brightness() != before[y].brightness();
  EXPECT_LE(differing, 8);  // the line joins may differ
  EXPECT_GT(pixel(x_of_tick(101) - 1, y_mid).max(), 20);
  // The gap stays black over the whole height.
  for (int tick : {103, 115, 131}) {
    SCOPED_TRACE("tick " + std::to_string(tick));
    const auto col = column(x_of_tick(tick));
    int lit = 0;
    for (const auto& p : col) lit += p.max() > 8;
    EXPECT_EQ(lit, 0);
    EXPECT_EQ(hover(x_of_tick(tick), y_mid).find("no data") != std::string::npos, true);
  }
  // Where the book started over, a line across the pane, in a colour of its own.
  const Rgb line = pixel(x_of_tick(132), 5);
  EXPECT_EQ(line.r, 0x6f);
  EXPECT_EQ(line.g, 0x8f);
  EXPECT_EQ(line.b, 0xc0);
  EXPECT_EQ(pixel(x_of_tick(132), plot_height() - 5).b, 0xc0);
  EXPECT_NE(pixel(x_of_tick(140), 5).b, 0xc0);
  // Drawn whole from the history, the gap and the line are where they were painted live.
  eval(std::string(kHook) + ".redraw()");
  EXPECT_EQ(pixel(x_of_tick(132), 5).b, 0xc0);
  int lit = 0;
  for (const auto& p : column(x_of_tick(120))) lit += p.max() > 8;
  EXPECT_EQ(lit, 0);
}

// Past prints come without a book: their discs are drawn only where the pane holds none, and
// the time before the book stays black around them.
TEST_F(Heatmap, PastPrintsAreDiscsOnlyWhereNoBookWasKnown) {
  show_by_checkbox();
  feed(100, 200, Book{});
  const int y = y_of(187.30);
  eval(std::string(kHook) + ".redraw()");  // drawn whole, as the past prints will be
  const auto over_book = column(x_of_tick(150));
  const auto past = [](int tick, const char* side) {
    return Json{{"time", "00:00:10"}, {"time_ms", tick_time(tick)}, {"price", 187.30}, {"size", 400},
                {"exchange", "NSDQ"}, {"side", side}};
  };
  Json batch{{"kind", "start"},     {"prints", Json::array({past(50, "buy"), past(60, "sell"), past(150, "buy")})},
             {"live_from", tick_time(100)}, {"gap", nullptr}, {"problem", nullptr}, {"inferred", true}};
  deliver({Json::array({"past-prints", batch})});

  const Rgb buy = pixel(x_of_tick(50), y);
  EXPECT_GT(buy.g, 150) << "green: a buy by the tick rule";
  EXPECT_LT(buy.r, 60);
  const Rgb sell = pixel(x_of_tick(60), y);
  EXPECT_GT(sell.r, 150) << "red: a sell";
  // Away from the discs the time before the book stays black.
  int lit = 0;
  for (const auto& p : column(x_of_tick(80))) lit += p.max() > 8;
  EXPECT_EQ(lit, 0);
  // Where the book is known, no disc is drawn over it.
  const auto after = column(x_of_tick(150));
  ASSERT_EQ(after.size(), over_book.size());
  int differing = 0;
  for (std::size_t i = 0; i < after.size(); ++i) differing += after[i].brightness() != over_book[i].brightness();
  EXPECT_EQ(differing, 0);
}

// ---- prints ----

struct BigPrintCase {
  const char* name;
  bool shown;
  const char* fixed;  // typed into "Big ≥", or nullptr for the automatic threshold
};

const BigPrintCase kBigPrintCases[] = {
    {"fixed size, heatmap shown", true, "10000"},
    {"automatic after 200 prints, heatmap shown", true, nullptr},
    {"automatic after 200 prints, heatmap hidden", false, nullptr},
    {"fixed size, heatmap hidden", false, "10000"},
};

TEST_F(Heatmap, ABigPrintAtTheAskIsAGreenCircleAndMarkedInTheTape) {
  const std::string first_row = "document.querySelector('#tas-body tr')";
  for (const auto& c : kBigPrintCases) {
    SCOPED_TRACE(c.name);
    start_with(Answer::success(kDefaultState));
    if (c.shown) show_by_checkbox();
    Book book;
    feed(0, 40, book);  // a no-op while hidden
    if (c.fixed) {
      eval(std::string("{ const f = document.getElementById('big-input'); f.value = '") + c.fixed +
           "'; f.dispatchEvent(new Event('input', { bubbles: true })); }");
    } else {
      // Before 200 prints there is no automatic threshold, however large a print.
      std::vector<Json> prints;
      for (int i = 0; i < 199; ++i) {
        prints.push_back(trade_event(187.30, i == 150 ? 60000 : i == 50 ? 5000 : 100 + (i * 37) % 900));
      }
      deliver(prints);
      EXPECT_EQ(eval("document.querySelectorAll('#tas-body tr.tas-big').length"), "0");
      deliver({trade_event(187.30, 300)});
      // 201 prints: the top 1 % are the two largest, 60,000 and 5,000; 4,000 is not among them.
      deliver({trade_event(187.30, 4000)});
      EXPECT_EQ(eval(first_row + ".className"), "");
    }
    const int big_before = std::stoi(eval("document.querySelectorAll('#tas-body tr.tas-big').length"));
    deliver({trade_event(187.31, 20000)});  // at the ask
    EXPECT_EQ(eval(first_row + ".className"), "tas-big");
    EXPECT_EQ(eval("getComputedStyle(" + first_row + ".cells[2]).fontWeight"), "700");
    EXPECT_EQ(eval(first_row + ".cells[2].textContent"), "20000");
    EXPECT_EQ(eval("getComputedStyle(" + first_row + ").backgroundColor") != "rgba(0, 0, 0, 0)", true);
    EXPECT_EQ(std::stoi(eval("document.querySelectorAll('#tas-body tr.tas-big').length")), big_before + 1);
    // An ordinary print after it is not big.
    deliver({trade_event(187.30, 200)});
    EXPECT_EQ(eval(first_row + ".className"), "");
    if (!c.shown) {
      EXPECT_EQ(stats()["records"], 0);
      continue;
    }
    // A green disc at the newest column and the ask's height, ringed.
    const int x = x_of_tick(39);
    const int y = y_of(187.31);
    const Rgb centre = pixel(x - 3, y);
    EXPECT_GT(centre.g, 150);
    EXPECT_LT(centre.r, 80);
    bool ringed = false;
    for (int dx = 11; dx <= 17 && !ringed; ++dx) {
      const Rgb p = pixel(x - dx, y);
      ringed = p.r > 200 && p.g > 200 && p.b > 200;
    }
    EXPECT_TRUE(ringed);
    // The disc's left half stays as new columns move it left.
    feed(40, 45, book);
    const Rgb moved = pixel(x_of_tick(39) - 3, y);
    EXPECT_GT(moved.g, 150);
    EXPECT_LT(moved.r, 80);
  }
}

TEST_F(Heatmap, PrintsAreColouredBySideAndTheBigPrintFieldRejudgesTheTape) {
  show_by_checkbox();
  Book book;
  feed(0, 60, book);
  // 187.30 is the bid, 187.31 the ask.
  std::vector<Json> events{trade_event(187.31, 4000)};
  for (int t = 60; t < 80; ++t) events.push_back(book_event(tick_time(t), book));
  events.push_back(trade_event(187.30, 4000));
  for (int t = 80; t < 100; ++t) events.push_back(book_event(tick_time(t), book));
  deliver(events);
  const Rgb at_ask = pixel(x_of_tick(59), y_of(187.31));
  const Rgb at_bid = pixel(x_of_tick(79), y_of(187.30));
  EXPECT_GT(at_ask.g, 150);
  EXPECT_LT(at_ask.r, 80);
  EXPECT_GT(at_bid.r, 150);
  EXPECT_LT(at_bid.g, 100);
  // A larger print is a larger disc: 4,000 shares reach 5 px from the centre, not 7.
  EXPECT_GT(pixel(x_of_tick(59) - 4, y_of(187.31)).g, 150);
  EXPECT_LT(pixel(x_of_tick(59) - 7, y_of(187.31)).g, 150);

  // Typing a size judges the prints on screen again; emptying the field goes back to automatic,
  // which needs 200 prints.
  auto type_big = [&](const char* text) {
    eval(std::string("{ const f = document.getElementById('big-input'); f.value = '") + text +
         "'; f.dispatchEvent(new Event('input', { bubbles: true })); }");
    settle();
  };
  type_big("3000");
  EXPECT_EQ(eval("document.querySelectorAll('#tas-body tr.tas-big').length"), "2");
  ASSERT_TRUE(wait_until(std::string(kHook) + ".stats().settled"));
  bool ringed = false;
  for (int dx = 6; dx <= 10 && !ringed; ++dx) {
    const Rgb p = pixel(x_of_tick(59) - dx, y_of(187.31));
    ringed = p.r > 200 && p.g > 200 && p.b > 200;
  }
  EXPECT_TRUE(ringed);
  type_big("");
  EXPECT_EQ(eval("document.querySelectorAll('#tas-body tr.tas-big').length"), "0");
}

// ---- showing and hiding ----

TEST_F(Heatmap, TheHiddenPaneAsksForNothingAndDrawsNothing) {
  // Hidden at start: records that still arrive are neither kept nor drawn.
  Book book;
  book.wall_price = 187.25;
  std::vector<Json> events;
  for (int t = 0; t < 30; ++t) events.push_back(book_event(tick_time(t), book));
  Json list = Json::array();
  for (const auto& e : events) list.push_back(e);
  eval("for (const [name, payload] of " + list.dump() + ") window.__CORVANE__.__deliver(name, JSON.stringify(payload));");
  settle();
  EXPECT_EQ(eval("document.getElementById('heatmap-pane').hidden"), "true");
  EXPECT_EQ(eval("document.getElementById('heatmap-checkbox').checked"), "false");
  EXPECT_EQ(calls("set_book_history"), std::vector<Json>{});
  EXPECT_EQ(calls("set_extra_width"), std::vector<Json>{});
  EXPECT_EQ(stats()["records"], 0);
  EXPECT_EQ(stats()["redraws"], 0);
  EXPECT_EQ(eval("document.getElementById('heatmap-canvas').width"), "300");  // never sized

  // Typed into a field, H is a letter.
  for (const char* field : {"symbol-input", "big-input"}) {
    eval(std::string("document.getElementById('") + field + "').focus()");
    press_key(GDK_KEY_h);
  }
  settle();
  EXPECT_EQ(calls("set_book_history"), std::vector<Json>{});

  // H, the box and H again: each change asks for what it needs, no more.
  focus_page();
  press_key(GDK_KEY_H, GDK_SHIFT_MASK);
  wait_shown();
  eval("document.getElementById('heatmap-checkbox').click()");
  settle();
  EXPECT_EQ(eval("document.getElementById('heatmap-pane').hidden"), "true");
  focus_page();
  press_key(GDK_KEY_h);
  wait_shown();
  settle();
  EXPECT_EQ(calls("set_book_history"), (std::vector<Json>{enabled(true), enabled(false), enabled(true)}));
  EXPECT_EQ(calls("set_extra_width"), (std::vector<Json>{extra(665), extra(0), extra(665)}));
  EXPECT_EQ(eval("document.getElementById('heatmap-checkbox').checked"), "true");
}

TEST_F(Heatmap, TheCommandLineCanStartItShownAndItsRequestsMayFail) {
  backend().answer("set_book_history", Answer::failure("unknown command"));
  backend().answer("set_extra_width", Answer::failure("unknown command"));
  Json s = state("AAPL", true, 7);
  s["heatmap"] = true;
  start_with(Answer::of(s));
  wait_shown();
  EXPECT_EQ(calls("set_book_history"), std::vector<Json>{enabled(true)});
  EXPECT_EQ(calls("set_extra_width"), std::vector<Json>{extra(665)});
  Book book;
  feed(0, 20, book);
  EXPECT_EQ(stats()["records"], 20);
}

TEST_F(Heatmap, TheWindowThatDidNotWidenIsSharedAndTheLadderAndTapeKeepTheirMinimums) {
  show_by_checkbox();
  int tick = 0;
  struct Case {
    int window;
    int pane;  // including its border
  };
  for (const Case c : {Case{1100, 400}, Case{900, 200}, Case{700, 0}, Case{1765, 665}}) {
    SCOPED_TRACE(c.window);
    gtk_window_resize(page().window(), c.window, 600);
    ASSERT_TRUE(wait_until("innerWidth === " + std::to_string(c.window)));
    const Json widths = eval_json(R"JS(['heatmap-pane', 'book-side', 'tas-panel'].map((id) =>
        Math.round(document.getElementById(id).getBoundingClientRect().width)))JS");
    EXPECT_EQ(widths[0], c.pane);
    EXPECT_EQ(widths[1], c.window - 320 - c.pane);
    EXPECT_GE(widths[1].get<int>(), 380);
    EXPECT_EQ(widths[2], 320);
    // Records keep coming whatever room the pane has (none at all included), and are drawn
    // without an error (the fixture checks the page's errors at the end).
    std::vector<Json> events;
    for (int end = tick + 20; tick < end; ++tick) events.push_back(book_event(tick_time(tick), Book{}));
    Json list = Json::array();
    for (const auto& e : events) list.push_back(e);
    eval("for (const [name, payload] of " + list.dump() + ") window.__CORVANE__.__deliver(name, JSON.stringify(payload));");
    // Two frames later the page has painted what it could.
    eval_async("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
    if (c.pane > 0) {
      EXPECT_EQ(stats()["settled"], true);
    }
    EXPECT_EQ(stats()["width"], std::max(0, c.pane - 65));
  }
  gtk_window_resize(page().window(), 1100, 600);
  ASSERT_TRUE(wait_until("innerWidth === 1100"));
}

TEST_F(Heatmap, ASymbolSwitchClearsTheHistory) {
  start_with(Answer::of(state("AAPL", true, 7)));
  show_by_checkbox();
  Book book;
  book.wall_price = 187.25;
  feed(0, 50, book);
  const int x = x_of_tick(49);
  const int y = y_of(187.25);
  ASSERT_NEAR(brightest_row(x), y, 2);
  emit("session-health", Json{{"state", "connecting"}, {"symbol", "MSFT"}, {"text", "Connecting\u2026"},
                              {"stale", false}, {"depth", nullptr}, {"trades", nullptr}, {"gap", nullptr}});
  ASSERT_TRUE(wait_until(std::string(kHook) + ".stats().settled"));
  EXPECT_EQ(stats()["records"], 0);
  EXPECT_EQ(pixel(x, y).max(), 0);
  EXPECT_EQ(hover(x, y), "");
}

TEST_F(Heatmap, HoverShowsPriceTimeAndSize) {
  show_by_checkbox();
  Book book;
  book.wall_price = 187.25;
  feed(0, 80, book);
  struct Case {
    const char* name;
    double price;
    const char* price_text;
    int tick;
    std::string size;
  };
  const Case cases[] = {
      {"the wall", 187.25, "187.25", 40, "size 50000"},
      {"a quiet bid level", 187.29, "187.29", 70, "size 237"},  // second bid: 200 + 37
      {"a quiet ask level", 187.31, "187.31", 10, "size 150"},
      {"above the book", 187.70, "187.70", 40, "size 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int y = y_of(c.price);
    ASSERT_GT(y, 0);
    ASSERT_LT(y, plot_height());
    const std::string tip = hover(x_of_tick(c.tick), y);
    EXPECT_EQ(tip.substr(0, 6), c.price_text) << tip;
    EXPECT_NE(tip.find(clock(tick_time(c.tick))), std::string::npos) << tip;
    ASSERT_GE(tip.size(), c.size.size());
    EXPECT_EQ(tip.substr(tip.size() - c.size.size()), c.size) << tip;
  }
  EXPECT_EQ(eval("getComputedStyle(document.getElementById('heatmap-tip')).fontFamily"),
            R"(Consolas, "Courier New", monospace)");
  // Left of the first record there was no data.
  EXPECT_NE(hover(x_of_tick(0) - 20, y_of(187.30)).find("no data"), std::string::npos);
  eval("document.getElementById('heatmap-canvas').dispatchEvent(new MouseEvent('mouseleave'))");
  EXPECT_EQ(eval("document.getElementById('heatmap-tip').hidden"), "true");
}

// ---- order flow ----

class HeatmapFlow : public Heatmap {
 protected:
  static Json flow_event(int tick, long long cvd, double vwap) {
    return Json::array({"order-flow", order_flow(false, 0, cvd, vwap, tick_time(tick))});
  }

  // The book's records of ticks [from, to), after the order-flow record `flow` of tick `from`.
  void feed_with(const Json& flow, int from, int to) {
    std::vector<Json> events{flow};
    for (int t = from; t < to; ++t) events.push_back(book_event(tick_time(t), Book{}));
    deliver(events);
  }

  int cvd_y(long long cvd) {
    return eval_json(std::string(kHook) + ".cvdY(" + std::to_string(cvd) + ")").get<int>();
  }
  int redraws() { return stats()["redraws"].get<int>(); }

  // Rows of column x in `colour` between rows `from` and `to`.
  std::vector<int> rows_in(int x, int from, int to, const Rgb& colour) {
    const Json p = eval_json("Array.from(document.getElementById('heatmap-canvas').getContext('2d')"
                             ".getImageData(" + std::to_string(x) + ", " + std::to_string(from) + ", 1, " +
                             std::to_string(to - from) + ").data)");
    std::vector<int> out;
    for (std::size_t i = 0; i + 3 < p.size(); i += 4) {
      if (p[i] == colour.r && p[i + 1] == colour.g && p[i + 2] == colour.b) out.push_back(from + static_cast<int>(i / 4));
    }
    return out;
  }

  // The profile strip's pixel, RGBA.
  std::vector<int> strip_pixel(int x, int y) {
    return eval_json("Array.from(document.getElementById('heatmap-profile').getContext('2d')"
                     ".getImageData(" + std::to_string(x) + ", " + std::to_string(y) + ", 1, 1).data)")
        .get<std::vector<int>>();
  }
};

const Rgb kVwap{0x40, 0xb0, 0xff};
const Rgb kCvdUp{0, 200, 80};
const Rgb kCvdDown{220, 50, 50};
const Rgb kCvdFlat{150, 150, 150};

// VWAP is drawn at its price in each column from the record of that time on, CVD as a line in the
// strip under the plot; both live, a column at a time, and alike when drawn whole from the history.
TEST_F(HeatmapFlow, VwapIsALineAtItsPriceAndCvdALineInTheStripUnderThePlot) {
  show_by_checkbox();
  feed(0, 20, Book{});
  feed_with(flow_event(20, 0, 187.25), 20, 50);
  const int before = redraws();
  // A change inside the strip's scale is drawn column by column, without drawing the whole again.
  feed_with(flow_event(50, 8, 187.27), 50, 90);
  EXPECT_EQ(redraws(), before);
  EXPECT_EQ(rows_in(x_of_tick(70), 0, plot_height(), kVwap), std::vector<int>{y_of(187.27)});
  EXPECT_EQ(rows_in(x_of_tick(70), plot_height(), plot_height() + 20, kCvdUp), std::vector<int>{cvd_y(8)});
  EXPECT_LT(cvd_y(8), cvd_y(0));  // rising CVD is higher in the strip
  // Out of the scale, the picture is drawn again on a scale that holds it.
  feed_with(flow_event(90, -300, 187.26), 90, 150);
  EXPECT_GT(redraws(), before);

  const int height = plot_height();
  struct Point {
    int tick;
    std::optional<double> vwap;
    std::optional<long long> cvd;
    Rgb cvd_colour;
  };
  const Point points[] = {{10, std::nullopt, std::nullopt, {}}, {30, 187.25, 0, kCvdFlat}, {49, 187.25, 0, kCvdFlat},
                          {70, 187.27, 8, kCvdUp}, {120, 187.26, -300, kCvdDown}};
  for (const char* how : {"as painted", "drawn whole"}) {
    SCOPED_TRACE(how);
    if (std::string(how) == "drawn whole") eval(std::string(kHook) + ".redraw()");
    for (const auto& p : points) {
      SCOPED_TRACE("tick " + std::to_string(p.tick));
      const int x = x_of_tick(p.tick);
      EXPECT_EQ(rows_in(x, 0, height, kVwap), p.vwap ? std::vector<int>{y_of(*p.vwap)} : std::vector<int>{});
      std::vector<int> cvd;
      for (const Rgb& c : {kCvdUp, kCvdDown, kCvdFlat}) {
        for (int y : rows_in(x, height, height + 20, c)) cvd.push_back(y);
      }
      if (!p.cvd) {
        EXPECT_EQ(cvd, std::vector<int>{});
        continue;
      }
      const int y = cvd_y(*p.cvd);
      EXPECT_GT(y, height);
      EXPECT_LT(y, height + 19);
      EXPECT_EQ(rows_in(x, height, height + 20, p.cvd_colour), std::vector<int>{y});
    }
  }
  EXPECT_LT(cvd_y(0), cvd_y(-300));
}

TEST_F(HeatmapFlow, TheProfileLiesAlongThePriceAxisOnlyWhileItIsShown) {
  // The window widened by the pane, as the viewer asks for it: the plot has room for the whole strip
  // beside the ladder and its profile.
  gtk_window_resize(page().window(), 1765, 600);
  ASSERT_TRUE(wait_until("innerWidth === 1765"));
  show_by_checkbox();
  feed(0, 40, Book{});
  EXPECT_EQ(eval("document.getElementById('heatmap-profile').hidden"), "true");
  focus_page();
  press_key(GDK_KEY_p);
  ASSERT_TRUE(wait_until("!document.getElementById('profile-bid').hidden"));
  Json snapshot = order_flow(true, 0, 0, 187.26, tick_time(40));
  snapshot["levels"] = Json::array({Json::array({187.22, 50, 0, 0}), Json::array({187.25, 100, 300, 0}),
                                    Json::array({187.27, 600, 0, 0}), Json::array({187.28, 0, 0, 200})});
  snapshot["poc"] = 187.27;
  snapshot["vah"] = 187.28;
  snapshot["val"] = 187.25;
  deliver({Json::array({"order-flow", snapshot}), book_event(tick_time(40), Book{})});
  ASSERT_EQ(eval("document.getElementById('heatmap-profile').hidden"), "false");
  // At the plot's right edge, beside the price labels.
  EXPECT_EQ(eval_json(R"JS((() => {
    const strip = document.getElementById('heatmap-profile').getBoundingClientRect();
    const plot = document.getElementById('heatmap-canvas').getBoundingClientRect();
    return [strip.right === plot.right, strip.top === plot.top];
  })())JS"),
            Json({true, true}));
  const int w = eval_json("document.getElementById('heatmap-profile').width").get<int>();
  ASSERT_EQ(w, 96);
  // Each band's bar grows left from the edge in proportion to the largest (600 at 187.27): sold
  // next to the edge, then bought, then unknown; nothing where nothing traded. y_of() is a band's
  // middle row; its top row is two above it.
  auto is = [](const std::vector<int>& p, const char* what) {
    const std::string w(what);
    if (w == "nothing") return p[3] == 0;
    if (p[3] == 0) return false;
    if (w == "sold") return p[0] > 150 && p[1] < 100;
    if (w == "bought") return p[1] > 150 && p[0] < 100;
    if (w == "unknown") return p[0] > 100 && std::abs(p[0] - p[1]) < 10 && std::abs(p[1] - p[2]) < 10;
    if (w == "amber") return p[0] == 200 && p[1] == 144 && p[2] == 42;
    if (w == "grey") return p[0] == 136 && p[1] == 136 && p[2] == 136;
    return false;
  };
  struct Probe {
    const char* name;
    int x, y;
    const char* what;
  };
  const Probe probes[] = {
      {"187.25 sold", w - 5, y_of(187.25) - 2, "sold"},
      {"187.25 bought", w - 30, y_of(187.25) - 2, "bought"},
      {"187.25 ends at 400/600", w - 70, y_of(187.25) - 2, "nothing"},
      {"187.27 across the strip", 2, y_of(187.27) - 2, "sold"},
      {"187.28 unknown", w - 5, y_of(187.28) - 2, "unknown"},
      {"187.28 ends at 200/600", w - 40, y_of(187.28) - 2, "nothing"},
      {"187.26 traded nothing", w - 2, y_of(187.26) - 2, "nothing"},
      {"the POC's line", 2, y_of(187.27), "amber"},
      {"the line above VAH", 2, y_of(187.28) - 3, "grey"},
      {"the line below VAL", 2, y_of(187.25) + 1, "grey"},
      {"the row between two bands", w - 5, y_of(187.27) + 1, "nothing"},
  };
  for (const auto& p : probes) {
    const auto pixel = strip_pixel(p.x, p.y);
    EXPECT_TRUE(is(pixel, p.what)) << p.name << ": " << Json(pixel).dump();
  }
  // The value area's bars are stronger than the others.
  EXPECT_GT(strip_pixel(w - 2, y_of(187.25) - 2)[3], strip_pixel(w - 2, y_of(187.22) - 2)[3]);

  // An increment moves the bars; hidden, the strip goes.
  Json increment = order_flow(false, 300, 300, 187.26, tick_time(41));
  increment["levels"] = Json::array({Json::array({187.26, 0, 1200, 0})});
  increment["poc"] = 187.26;
  increment["vah"] = 187.27;
  increment["val"] = 187.25;
  deliver({Json::array({"order-flow", increment}), book_event(tick_time(41), Book{})});
  EXPECT_TRUE(is(strip_pixel(2, y_of(187.26) - 2), "bought"));
  EXPECT_TRUE(is(strip_pixel(2, y_of(187.27) - 2), "nothing"));  // 600 of 1,200 now
  press_key(GDK_KEY_p);
  ASSERT_TRUE(wait_until("document.getElementById('profile-bid').hidden"));
  EXPECT_EQ(eval("document.getElementById('heatmap-profile').hidden"), "true");
  gtk_window_resize(page().window(), 1100, 600);
  ASSERT_TRUE(wait_until("innerWidth === 1100"));
}

// The back end sends a whole book now and then and only the changed levels in between; the pane
// must hold and draw exactly what the whole books would have given it.
class HeatmapChanges : public Heatmap {
 protected:
  using Side = std::vector<std::pair<double, long long>>;  // best price first

  struct Tick {
    Side bids, asks;
    double best_bid = 0, best_ask = 0;
    bool start = false;
  };

  // A market that walks up and down a cent at a time (so prices change sides), changes sizes,
  // pulls and adds levels, locks for a while and starts over once.
  static std::vector<Tick> market(int ticks) {
    std::vector<Tick> out;
    for (int t = 0; t < ticks; ++t) {
      const int walk = (t / 15) % 8 < 4 ? (t / 15) % 8 : 8 - (t / 15) % 8;
      const double bid = 187.30 + 0.01 * walk;
      const bool locked = t >= 200 && t < 210;
      Tick k;
      for (int i = 0; i < 25; ++i) {
        if ((i + t / 7) % 11 == 3) continue;  // a level pulled for a while
        k.bids.push_back({std::round((bid - i * kStep) * 100) / 100, 100 + (i * 37 + t * 13) % 400});
        const double ask = locked ? bid + i * kStep : bid + (i + 1) * kStep;
        k.asks.push_back({std::round(ask * 100) / 100, 100 + (i * 53 + t * 7) % 450});
      }
      k.best_bid = k.bids.front().first;
      k.best_ask = k.asks.front().first;
      k.start = t == 0 || t == 240;
      out.push_back(std::move(k));
    }
    return out;
  }

  static Json flat(const Side& side) {
    Json out = Json::array();
    for (const auto& [price, size] : side) {
      out.push_back(price);
      out.push_back(size);
    }
    return out;
  }

  // The levels of `now` whose size differs from `before`'s, and those `before` had and `now` has not
  // with size 0, best price first.
  static Json changes(const Side& before, const Side& now, bool bids) {
    std::map<double, long long> old(before.begin(), before.end());
    std::map<double, long long> next(now.begin(), now.end());
    Side out;
    for (const auto& [price, size] : next) {
      const auto it = old.find(price);
      if (it == old.end() || it->second != size) out.push_back({price, size});
    }
    for (const auto& [price, size] : old) {
      if (!next.count(price)) out.push_back({price, 0});
    }
    std::sort(out.begin(), out.end(), [bids](const auto& a, const auto& b) {
      return bids ? a.first > b.first : a.first < b.first;
    });
    return flat(out);
  }

  // The stream as records: whole books only, or whole every 50 records and at a start mark and
  // the changes in between.
  static std::vector<Json> records(const std::vector<Tick>& ticks, bool changes_only) {
    std::vector<Json> out;
    for (std::size_t t = 0; t < ticks.size(); ++t) {
      const Tick& k = ticks[t];
      const bool whole = !changes_only || k.start || t % 50 == 0;
      Json r{{"time", tick_time(static_cast<int>(t))}, {"start", k.start}, {"whole", whole},
             {"best_bid", k.best_bid}, {"best_ask", k.best_ask}};
      r["bids"] = whole ? flat(k.bids) : changes(ticks[t - 1].bids, k.bids, true);
      r["asks"] = whole ? flat(k.asks) : changes(ticks[t - 1].asks, k.asks, false);
      out.push_back(Json::array({"book-history", r}));
    }
    return out;
  }

  // The book the pane holds after each record, and the picture at the end.
  struct Seen {
    std::vector<Json> books;
    std::string picture;
  };

  Seen show_stream(const std::vector<Json>& events) {
    start_with(Answer::success(kDefaultState));
    show_by_checkbox();
    Seen seen;
    for (const auto& event : events) {
      deliver({event});
      seen.books.push_back(eval_json(std::string(kHook) + ".book()"));
    }
    seen.picture = eval(R"JS((() => {
      const c = document.getElementById('heatmap-canvas');
      const pixels = new Uint32Array(c.getContext('2d').getImageData(0, 0, c.width, c.height).data.buffer);
      let h = 2166136261;
      for (const p of pixels) h = Math.imul(h ^ p, 16777619) >>> 0;
      return c.width + 'x' + c.height + ':' + h;
    })())JS");
    return seen;
  }
};

TEST_F(HeatmapChanges, RecordsOfChangesGiveTheSameHistoryAndPictureAsWholeBooks) {
  const auto ticks = market(300);
  const auto whole = show_stream(records(ticks, false));
  const auto changes = show_stream(records(ticks, true));
  ASSERT_EQ(whole.books.size(), changes.books.size());
  for (std::size_t t = 0; t < whole.books.size(); ++t) {
    ASSERT_EQ(changes.books[t], whole.books[t]) << "after record " << t;
  }
  EXPECT_EQ(changes.picture, whole.picture);
}

TEST_F(HeatmapChanges, ChangesWithoutTheirBookWaitForAWholeOne) {
  const auto ticks = market(60);
  auto events = records(ticks, true);
  // The pane is shown between two whole records: the changes that follow have no book to apply to.
  events.erase(events.begin(), events.begin() + 5);
  show_by_checkbox();
  deliver(std::vector<Json>(events.begin(), events.begin() + 45));
  EXPECT_EQ(stats()["records"], 0);
  deliver(std::vector<Json>(events.begin() + 45, events.end()));
  EXPECT_EQ(stats()["records"], 10);
  EXPECT_EQ(eval_json(std::string(kHook) + ".book()").size(), ticks.back().bids.size() + ticks.back().asks.size());
  // Hidden, the pane reads no records; shown again, it waits for the next whole one.
  eval("document.getElementById('heatmap-checkbox').click()");
  ASSERT_TRUE(wait_until(std::string("!") + kHook + ".stats().shown"));
  show_by_checkbox();
  deliver({events.back()});
  EXPECT_EQ(stats()["records"], 10);
}

}  // namespace
}  // namespace varnel_gui::page_test
