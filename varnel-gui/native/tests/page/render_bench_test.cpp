// How long the page takes to draw one "depth-update", layout included, in the real web view.
// Not part of the test run: scripts/bench.sh runs it with --gtest_also_run_disabled_tests and
// collects the "name value unit" lines it prints.
#include <cstdio>

#include "behaviour_support.hpp"

namespace varnel_gui::page_test {
namespace {

// A full payload: `depth` levels a side, `exchanges` entries a level, lively statistics.
Json busy_update(int depth, int exchanges, double shift) {
  static const char* const kNames[] = {"NSDQ", "ARCA", "BATS", "EDGX", "IEX", "MEMX"};
  Json bids = Json::array();
  Json asks = Json::array();
  for (int i = 0; i < depth; ++i) {
    Json bid_entries = Json::array();
    Json ask_entries = Json::array();
    for (int e = 0; e < exchanges; ++e) {
      bid_entries.push_back(Json::array({kNames[e % 6], 100 * (e + 1) + i}));
      ask_entries.push_back(Json::array({kNames[(e + 2) % 6], 50 * (e + 1) + i}));
    }
    bids.push_back({{"price", 187.25 + shift - 0.01 * i}, {"total_size", 0}, {"exchanges", bid_entries}});
    asks.push_back({{"price", 187.27 + shift + 0.01 * i}, {"total_size", 0}, {"exchanges", ask_entries}});
  }
  Json update = depth_update(bids, asks);
  update["best_bid"] = 187.25 + shift;
  update["best_ask"] = 187.27 + shift;
  update["spread"] = 0.02;
  update["update_count"] = 123456;
  update["pressure"] = 1.137;
  update["pressure_z"] = -1.42;
  update["cumulative_delta"] = 3.7;
  update["upticks"] = 8;
  update["downticks"] = 4;
  return update;
}

class RenderBench : public BehaviourTest {
 protected:
  // Median milliseconds per update. performance.now() may be coarse in the web view, so each
  // sample times a batch of updates, each followed by a forced layout, and divides.
  double median_render_ms(int depth, int exchanges);
};

double RenderBench::median_render_ms(int depth, int exchanges) {
  const Json payloads = Json::array({busy_update(depth, exchanges, 0.0).dump(),
                                     busy_update(depth, exchanges, 0.01).dump()});
  const std::string script = "const payloads = " + payloads.dump() + R"JS(;
    const deliver = (i) => window.__CORVANE__.__deliver('depth-update', payloads[i % 2]);
    for (let i = 0; i < 20; i++) { deliver(i); void document.body.offsetHeight; }
    const batch = 10, samples = [];
    for (let s = 0; s < 20; s++) {
      const start = performance.now();
      for (let i = 0; i < batch; i++) { deliver(i); void document.body.offsetHeight; }
      samples.push((performance.now() - start) / batch);
    }
    samples.sort((a, b) => a - b);
    return (samples[9] + samples[10]) / 2;)JS";
  // 220 updates: on a busy machine the 50-level ones can take longer than a test's usual wait.
  return eval_async(script, 180s).get<double>();
}

TEST_F(RenderBench, DISABLED_DepthUpdate) {
  const double depth7 = median_render_ms(7, 3);
  EXPECT_EQ(eval("document.getElementById('book-body').rows.length"), "21");
  const double depth50 = median_render_ms(50, 4);
  EXPECT_EQ(eval("document.getElementById('book-body').rows.length"), "200");
  std::printf("render_ms_depth7 %.3f ms\nrender_ms_depth50 %.3f ms\n", depth7, depth50);
}

}  // namespace
}  // namespace varnel_gui::page_test
