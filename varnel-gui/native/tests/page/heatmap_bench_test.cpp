// What the heatmap pane costs, in the real web view at its default size (the window widened by the
// pane's width): a tick (one "book-history" record delivered as the shell delivers it, and two
// prints handed to the pane alone, since the tape draws them whether the pane is shown or not;
// painted and flushed), a full redraw of ten minutes of history, and the memory that history
// takes. Not part of the test run: scripts/bench.sh runs it with --gtest_also_run_disabled_tests
// and collects the "name value unit" lines it prints.
#include <algorithm>
#include <cstdio>
#include <string>

#include "behaviour_support.hpp"
#include "heatmap_ticks.hpp"
#include "shell/process_memory.hpp"

namespace varnel_gui::page_test {
namespace {

constexpr const char* kHook = "window.__CORVANE_HEATMAP__";
// Ten minutes of history: 500 levels a side, a hundred changes a tick (a thousand depth rows a
// second).
constexpr const char* kMarket = "500, 100";

class HeatmapBench : public BehaviourTest {
 protected:
  void SetUp() override {
    BehaviourTest::SetUp();
    gtk_window_resize(page().window(), 1100 + 665, 600);
    ASSERT_TRUE(wait_until("innerWidth === 1765"));
    eval("document.getElementById('heatmap-checkbox').click()");
    ASSERT_TRUE(wait_until(std::string(kHook) + ".stats().shown && " + kHook + ".stats().width === 600"));
  }

  void TearDown() override {
    gtk_window_resize(page().window(), 1100, 600);
    wait_until("innerWidth === 1100");
    BehaviourTest::TearDown();
  }

  // Ten minutes of records, delivered as the shell delivers them, in batches that let the page
  // draw between them.
  void load_history() {
    // Made one record at a time, so that only the pane keeps them.
    eval_async(std::string(varnel_bench::kHeatmapTicksScript) + "const next = heatmapMarket(" + kMarket +
                   R"JS(, 1767225600000);
      for (let i = 0; i < 6000; i++) {
        const record = next();
        window.__CORVANE__.__deliver('book-history', JSON.stringify(record));
        if (i % 2 === 1) for (const p of heatmapPrints(record, 4)) {
          window.__CORVANE__.__deliver('trade-update', JSON.stringify(p));
        }
        if (i % 50 === 49) await new Promise((resolve) => requestAnimationFrame(resolve));
      }
      return true;)JS",
               600s);
    ASSERT_TRUE(wait_until(std::string("!") + kHook + ".stats().shown || " + kHook + ".stats().settled"));
  }

  // The process tree's smallest USS over `seconds` of idling: the engine collects garbage on its
  // own timers and gives freed pages back some seconds later, and an idle page only shrinks.
  double idle_uss_mb(int seconds) {
    double least = shell::process_tree_memory().uss_mb;
    for (int i = 0; i < seconds; ++i) {
      eval_async("await new Promise((resolve) => setTimeout(resolve, 1000)); return true;");
      least = std::min(least, shell::process_tree_memory().uss_mb);
    }
    return least;
  }

  int runs_ = 0;

  // Median milliseconds per tick at `levels` levels a side, and the canvas's size.
  Json tick(int levels) {
    return eval_async(std::string(varnel_bench::kHeatmapTicksScript) + "const records = heatmapRecords(830, " +
                          std::to_string(levels) + ", " + std::to_string(levels / 5) + R"JS(, 1767225600000 + 3600000 * )JS" +
                          std::to_string(++runs_) + R"JS();
      const texts = records.map((r) => JSON.stringify(r));
      const prints = records.map((r) => heatmapPrints(r, 2));
      const hook = window.__CORVANE_HEATMAP__;
      const canvas = document.getElementById('heatmap-canvas');
      const tick = (i) => {
        window.__CORVANE__.__deliver('book-history', texts[i]);
        for (const p of prints[i]) hook.trade(p);
        hook.paintNow();
      };
      const ms = medianTickMs(tick, canvas);
      return [ms, canvas.width, canvas.height, hook.stats().plotHeight];)JS",
                      300s);
  }
};

// A book of 50 levels a side, then one of 500 (a thousand depth rows), each tick changing a fifth
// of the levels. The bigger book's record takes the engine a tenth of a millisecond or more to
// parse from its JSON text before the pane sees it.
TEST_F(HeatmapBench, DISABLED_Tick) {
  tick(50);  // a warm-up run, which also fills the pane's columns
  const Json usual = tick(50);
  const Json big = tick(500);
  ASSERT_TRUE(usual.is_array() && big.is_array());
  std::printf("heatmap_tick_ms %.3f ms\nheatmap_tick_ms_1000_levels %.3f ms\n", usual[0].get<double>(),
              big[0].get<double>());
  // The floor's canvas is made the same size.
  std::printf("heatmap_canvas_width_px %d px\nheatmap_canvas_height_px %d px\nheatmap_plot_height_px %d px\n",
              usual[1].get<int>(), usual[2].get<int>(), usual[3].get<int>());
  std::fflush(stdout);
}

// The pane's extra memory: the same ten minutes of records and prints go through the page first
// with the pane hidden (the engine's heap grows with the burst of parsing either way), then with it
// shown; the figure is what the second adds.
TEST_F(HeatmapBench, DISABLED_RedrawAndMemory) {
  eval("document.getElementById('heatmap-checkbox').click()");
  ASSERT_TRUE(wait_until(std::string("!") + kHook + ".stats().shown"));
  load_history();
  const double before = idle_uss_mb(20);
  eval("document.getElementById('heatmap-checkbox').click()");
  ASSERT_TRUE(wait_until(std::string(kHook) + ".stats().shown"));
  load_history();
  const Json stats = eval_json(std::string(kHook) + ".stats()");
  EXPECT_EQ(stats["records"], 6000);
  // The whole ten minutes on screen: 600 columns of one second.
  eval("{ const s = document.getElementById('heatmap-zoom'); s.value = '10'; s.dispatchEvent(new Event('change')); }");
  ASSERT_TRUE(wait_until(std::string(kHook) + ".stats().settled && " + kHook + ".stats().zoom === 10"));
  const Json redraw = eval_async(R"JS(
      const hook = window.__CORVANE_HEATMAP__;
      const canvas = document.getElementById('heatmap-canvas');
      const samples = [];
      for (let i = 0; i < 7; i++) {
        const start = performance.now();
        hook.redraw();
        canvas.getContext('2d').getImageData(0, 0, 1, 1);
        samples.push(performance.now() - start);
      }
      samples.sort((a, b) => a - b);
      return samples[3];)JS",
                                 300s);
  std::printf("heatmap_redraw_ms %.1f ms\n", redraw.get<double>());
  std::printf("heatmap_memory_mb %.1f MB\n", idle_uss_mb(45) - before);
  std::printf("heatmap_store_mb %.1f MB\n", stats["storeBytes"].get<double>() / (1024.0 * 1024.0));
  std::fflush(stdout);
}

}  // namespace
}  // namespace varnel_gui::page_test
