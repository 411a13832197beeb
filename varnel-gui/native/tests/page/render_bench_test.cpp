// How long the page takes to draw one "depth-update", layout included, in the real web view, for
// each kind of update of bench/ladder_updates.hpp. Not part of the test run: scripts/bench.sh runs
// it with --gtest_also_run_disabled_tests and collects the "name value unit" lines it prints.
#include <cstdio>
#include <string>

#include "behaviour_support.hpp"
#include "ladder_updates.hpp"

namespace varnel_gui::page_test {
namespace {

class RenderBench : public BehaviourTest {
 protected:
  // Median milliseconds per update of `kind`, delivered as the shell delivers events (a JSON text
  // to the bridge), each with the next update count.
  double median_render_ms(int depth, int exchanges, const std::string& kind) {
    const std::string script = std::string(varnel_bench::kLadderUpdatesScript) +
                               "const pair = ladderPayloads(" + std::to_string(depth) + ", " +
                               std::to_string(exchanges) + ", " + Json(kind).dump() + R"JS();
      // Each text split where its update count goes, so a delivery costs one concatenation.
      const texts = pair.map((payload) => JSON.stringify(payload).split('"update_count":0'));
      let count = 123456;
      const deliver = (i) => {
        const [head, tail] = texts[i % 2];
        window.__CORVANE__.__deliver('depth-update', head + '"update_count":' + count++ + tail);
      };
      return medianUpdateMs(deliver);)JS";
    // 220 updates: on a busy machine the 50-level ones can take longer than a test's usual wait.
    return eval_async(script, 180s).get<double>();
  }

  int ladder_rows() { return std::stoi(eval("document.getElementById('book-body').rows.length")); }
};

TEST_F(RenderBench, DISABLED_DepthUpdate) {
  struct Case {
    int depth, exchanges, rows;
  };
  for (const Case c : {Case{7, 3, 21}, Case{50, 4, 200}}) {
    for (const std::string kind : {"one_size", "shift", "every_level", "rows_changed"}) {
      const double ms = median_render_ms(c.depth, c.exchanges, kind);
      // The last update drawn is the second of its pair.
      EXPECT_EQ(ladder_rows(), kind == "rows_changed" ? c.rows + 1 : c.rows) << kind;
      // The usual update (one size changed) carries the plain name.
      const std::string suffix = kind == "one_size" ? "" : "_" + kind;
      std::printf("render_ms_depth%d%s %.3f ms\n", c.depth, suffix.c_str(), ms);
      std::fflush(stdout);
    }
  }
}

}  // namespace
}  // namespace varnel_gui::page_test
