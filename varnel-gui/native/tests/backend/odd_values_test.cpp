// A gateway that mixes odd values into an otherwise valid stream (the simulator's --odd-values):
// nothing priced as no stock can be reaches the published book or the tape, the deletes that
// carry odd prices still remove their rows, each kind is logged, and no escape sequence from the
// gateway reaches the terminal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "session_fixture.hpp"
#include "support/gateway_sim.hpp"
#include "support/log_capture.hpp"

using nlohmann::json;
using varnel::testing::GatewaySim;

namespace {

using varnel_gui::testing::RecordedEvent;
using varnel_gui::testing::Session;

bool plausible(const json& price) {
  return price.is_number() && price.get<double>() > 0.0 && price.get<double>() < 1e6;
}

bool holds_maker(const json& payload, const std::function<bool(const std::string&)>& which) {
  for (const char* side : {"bids", "asks"}) {
    for (const auto& level : payload[side]) {
      for (const auto& exchange : level["exchanges"]) {
        if (which(exchange[0].get<std::string>())) return true;
      }
    }
  }
  return false;
}

bool long_maker(const std::string& name) { return name.size() == 300; }
bool escape_maker(const std::string& name) { return name.find('\x1b') != std::string::npos; }

TEST_F(Session, OddValuesFromTheGatewayNeverReachTheBookOrTheTape) {
  varnel::testing::LogCapture log;
  GatewaySim sim({"--odd-values", "--trade-rate", "40"});
  start_app(sim.port());
  ASSERT_TRUE(command("connect", {{"symbol", "AAPL"}, {"depth", 10}}).ok);

  // The extra rows come, as real rows with their texts as sent, and go again: their deletes
  // carry odd prices.
  std::int64_t shown_at = -1;
  ASSERT_TRUE(app->wait_until([&](const RecordedEvent& e) {
    if (e.name != "depth-update" || !holds_maker(e.payload, long_maker)) return false;
    if (!holds_maker(e.payload, escape_maker)) return false;
    shown_at = e.payload["update_count"].get<std::int64_t>();
    return true;
  }));
  ASSERT_TRUE(app->wait_until([&](const RecordedEvent& e) {
    return e.name == "depth-update" && e.payload["update_count"].get<std::int64_t>() > shown_at &&
           !holds_maker(e.payload, long_maker) && !holds_maker(e.payload, escape_maker);
  }));
  ASSERT_TRUE(app->wait_for("trade-update", 5));

  for (const auto& e : app->events("depth-update")) {
    for (const char* side : {"bids", "asks"}) {
      for (const auto& level : e.payload[side]) EXPECT_TRUE(plausible(level["price"])) << e.raw;
    }
    EXPECT_TRUE(plausible(e.payload["best_bid"])) << e.raw;
    EXPECT_TRUE(plausible(e.payload["best_ask"])) << e.raw;
  }
  for (const auto& e : app->events("trade-update")) EXPECT_TRUE(plausible(e.payload["price"])) << e.raw;
  {
    auto book = varnel::testing::run_blocking(rt.executor(), state->book.lock());
    for (const auto* side : {&book->bids, &book->asks}) {
      for (const auto& [position, row] : *side) {
        EXPECT_TRUE(row.price > 0.0 && row.price < 1e6) << position << " " << row.price;
      }
    }
  }

  // One line for the first of each kind, at once.
  const auto first = [&](const std::string& text) { return log.matching(text).size(); };
  EXPECT_EQ(first("Skipped a depth row for AAPL: price 1.7976931348623157e+308 is TWS's unset value"), 1u);
  EXPECT_EQ(first("Skipped a depth row for AAPL: price 0 is not above zero"), 1u);
  EXPECT_EQ(first("Skipped a depth row for AAPL: price inf is not a finite number"), 1u);
  EXPECT_EQ(first("Skipped a trade for AAPL: price 0 is not above zero"), 1u);
  // That one names the market maker the gateway sent, escaped.
  EXPECT_EQ(log.matching(R"(market maker \x1b[2J\x1b[31mRED\x1b[0m))").size(), 1u);
  EXPECT_EQ(log.text().find('\x1b'), std::string::npos);
}

}  // namespace
