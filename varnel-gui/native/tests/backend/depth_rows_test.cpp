// The depth rows asked of TWS: the rule itself, and what a session start subscribes through it
// against the simulator on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "lib/depth_rows.hpp"
#include "session_fixture.hpp"
#include "support/gateway_sim.hpp"

using varnel::testing::GatewaySim;

namespace {

using varnel_gui::testing::Session;

TEST(DepthRows, ASessionSubscribesTheConfiguredRowsOrTheDisplayDepthIfLarger) {
  struct Case {
    std::int32_t configured;
    std::size_t depth;
    std::int32_t rows;
  };
  const Case cases[] = {{10, 7, 10}, {10, 10, 10}, {10, 25, 25}, {1, 1, 1}, {40, 12, 40}};
  for (const auto& c : cases) {
    EXPECT_EQ(varnel_gui::rows_to_subscribe(c.configured, c.depth), c.rows)
        << c.configured << " configured, depth " << c.depth;
  }
}

TEST(DepthRows, ADeeperDisplayNotesItsDepthPlusFiveUntilTheRestart) {
  struct Case {
    std::int32_t rows;
    std::size_t depth;
    std::optional<std::int32_t> noted;  // nothing: the rows suffice, no restart
  };
  const Case cases[] = {
      {10, 8, std::nullopt}, {10, 10, std::nullopt}, {10, 12, 17}, {17, 13, std::nullopt}, {12, 40, 45},
      // Compared and wrapped as the gateway's signed 32-bit field.
      {10, static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()),
       std::numeric_limits<std::int32_t>::min() + 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(varnel_gui::rows_to_note_before_restart(c.rows, c.depth), c.noted)
        << c.rows << " rows, depth " << c.depth;
  }
}

// The rows the start asks for reach TWS and `ibkr_rows`, whatever set_depth noted before.
TEST_F(Session, ASessionStartSubscribesAndStoresTheRowsOfTheRule) {
  struct Case {
    std::size_t depth;
    int rows;
  };
  for (const Case c : {Case{7, 10}, Case{25, 25}}) {
    SCOPED_TRACE(c.depth);
    GatewaySim sim;
    start_app(sim.port());
    ASSERT_TRUE(command("connect", {{"symbol", "AAPL"}, {"depth", c.depth}}).ok);
    ASSERT_TRUE(sim.wait_for_request("REQ_MKT_DEPTH"));
    EXPECT_EQ(sim.requests_of("REQ_MKT_DEPTH").back()["num_rows"], c.rows);
    EXPECT_EQ(state_json()["ibkr_rows"], c.rows);
    EXPECT_EQ(app->events("connection-status").back().payload["ibkr_rows"], c.rows);
    command("disconnect");
  }
}

}  // namespace
