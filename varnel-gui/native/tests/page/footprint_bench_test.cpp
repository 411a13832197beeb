// What the footprint costs, in the real web view at the pane's default size (the window widened by
// the pane's width): a full redraw of a whole session's bars (6.5 hours of 1-minute bars, merged
// from the 15-second bars the back end sends), and one record that changes the newest bar,
// delivered as the shell delivers it and drawn. Not part of the test run: scripts/bench.sh runs it
// with --gtest_also_run_disabled_tests and collects the "name value unit" lines it prints.
#include <cstdio>
#include <string>

#include "behaviour_support.hpp"
#include "footprint_session.hpp"

namespace varnel_gui::page_test {
namespace {

constexpr const char* kHook = "window.__CORVANE_FOOTPRINT__";
constexpr int kSessionBars = 6 * 240 + 120;  // 6.5 hours of 15-second bars
constexpr const char* kSessionStart = "1767256200000";  // 2026-01-01 08:30 UTC, on a 5-minute edge

class FootprintBench : public BehaviourTest {
 protected:
  void SetUp() override {
    BehaviourTest::SetUp();
    gtk_window_resize(page().window(), 1100 + 665, 600);
    ASSERT_TRUE(wait_until("innerWidth === 1765"));
    focus_page();
    press_key(GDK_KEY_f);
    ASSERT_TRUE(wait_until(std::string(kHook) + ".stats().shown"));
    settle();
  }

  void TearDown() override {
    gtk_window_resize(page().window(), 1100, 600);
    wait_until("innerWidth === 1100");
    BehaviourTest::TearDown();
  }
};

TEST_F(FootprintBench, DISABLED_Redraw) {
  eval_async(std::string(varnel_bench::kFootprintSessionScript) + "const record = footprintSession(" +
             std::to_string(kSessionBars) + ", " + kSessionStart + R"JS();
      window.__CORVANE__.__deliver('order-flow', JSON.stringify(record));
      const select = document.getElementById('footprint-bar');
      select.value = '60000';
      select.dispatchEvent(new Event('change'));
      return true;)JS");
  ASSERT_TRUE(wait_until(std::string(kHook) + ".stats().settled && " + kHook + ".stats().bars === " +
                         std::to_string(kSessionBars)));
  const Json figures = eval_async(std::string(varnel_bench::kFootprintSessionScript) + R"JS(
      const hook = window.__CORVANE_FOOTPRINT__;
      const canvas = document.getElementById('footprint-canvas');
      // performance.now() may be coarse: each sample times a batch of ten.
      const median = (run, n) => {
        const samples = [];
        for (let i = 0; i < n; i++) {
          const start = performance.now();
          for (let k = 0; k < 10; k++) {
            run(10 * i + k);
            canvas.getContext('2d').getImageData(0, 0, 1, 1);
          }
          samples.push((performance.now() - start) / 10);
        }
        samples.sort((a, b) => a - b);
        return samples[Math.floor(n / 2)];
      };
      const redraw = median(() => hook.redraw(), 21);
      // The newest bar grows by a print at a time, as records come while the market trades.
      const newest = footprintSession()JS" + std::to_string(kSessionBars) + ", " + kSessionStart +
                                  R"JS().bars.pop();
      const texts = [];
      for (let i = 0; i < 210; i++) {
        newest.levels[i % newest.levels.length][2] += 1;
        texts.push(JSON.stringify({ time_ms: newest.start_ms + 100 * i, snapshot: false, delta: 1, cvd: 1,
                                    vwap: 187.25, volumes: [0, 0, 0], poc: null, vah: null, val: null,
                                    bars: [newest] }));
      }
      const tick = median((i) => {
        window.__CORVANE__.__deliver('order-flow', texts[i]);
        window.__CORVANE_FLOW__.draw();  // as the depth update that follows it would
        hook.paintNow();
      }, 21);
      return [redraw, tick, canvas.width, canvas.height, hook.drawn().bars.length];)JS",
                                  300s);
  ASSERT_TRUE(figures.is_array());
  EXPECT_EQ(figures[4], 6);  // bars on screen
  std::printf("footprint_redraw_ms %.2f ms\nfootprint_tick_ms %.2f ms\n", figures[0].get<double>(),
              figures[1].get<double>());
  std::printf("footprint_canvas_width_px %d px\nfootprint_canvas_height_px %d px\n", figures[2].get<int>(),
              figures[3].get<int>());
  std::fflush(stdout);
}

}  // namespace
}  // namespace varnel_gui::page_test
