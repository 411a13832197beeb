// Figures for scripts/bench.sh, against the simulator on 127.0.0.1 (disabled: run with
// --gtest_also_run_disabled_tests). Prints "name value unit" lines:
//   backfill_ms_1000_prints  from the connect command to the "past-prints" event that carries the
//       last 1,000 prints (all the tape needs), median of five sessions;
//   first_book_ms_backfill, first_book_ms_off  from the connect command to the first
//       "depth-update", with --backfill 30 and without, five sessions each in turn, medians;
//   first_book_ms_backfill_vs_off  the ratio of the two.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "lib/app.hpp"
#include "session_fixture.hpp"
#include "support/gateway_sim.hpp"
#include "varnel/ibkr/client.hpp"

using namespace std::chrono_literals;
using varnel::testing::GatewaySim;

namespace varnel_gui {
namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

class PastPrintsBench : public testing::Session {
 protected:
  // One session on a fresh simulator: ms from the connect command to the first event `until`
  // accepts.
  double time_session(std::uint32_t backfill_minutes,
                      const std::function<bool(const testing::RecordedEvent&)>& until) {
    GatewaySim sim({"--trade-rate", "20", "--history-minutes", "40", "--rate", "1000"});
    varnel::config::Args args;
    args.host = "127.0.0.1";
    args.port = sim.port();
    args.backfill_minutes = backfill_minutes;
    state = make_app_state(rt.executor(), args);
    state->client_options.history_pacer = std::make_shared<varnel::ibkr::HistoryPacer>();
    app->clear();
    const auto asked = std::chrono::steady_clock::now();
    spawn_command(app, state, "main", "connect", {{"symbol", "AAPL"}, {"depth", 7}}, [](CommandResult) {});
    EXPECT_TRUE(app->wait_until(until, 30s));
    double ms = 0;
    for (const auto& e : app->events()) {
      if (until(e)) {
        ms = std::chrono::duration<double, std::milli>(e.at - asked).count();
        break;
      }
    }
    command("disconnect");
    state.reset();
    return ms;
  }
};

TEST_F(PastPrintsBench, DISABLED_Figures) {
  const auto thousand = [](const testing::RecordedEvent& e) {
    return e.name == "past-prints" && e.payload["kind"] == "start" && e.payload["prints"].size() >= 1000;
  };
  const auto book = [](const testing::RecordedEvent& e) { return e.name == "depth-update"; };
  std::vector<double> fill, with_backfill, without;
  for (int i = 0; i < 5; ++i) {
    fill.push_back(time_session(0, thousand));
    with_backfill.push_back(time_session(30, book));
    without.push_back(time_session(0, book));
  }
  const double on = median(with_backfill);
  const double off = median(without);
  std::printf("backfill_ms_1000_prints %.1f ms\n", median(fill));
  std::printf("first_book_ms_backfill %.1f ms\n", on);
  std::printf("first_book_ms_off %.1f ms\n", off);
  std::printf("first_book_ms_backfill_vs_off %.2f x\n", on / off);
}

}  // namespace
}  // namespace varnel_gui
