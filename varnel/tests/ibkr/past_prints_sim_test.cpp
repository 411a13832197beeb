// Past prints against the simulator: the batch ahead of the live trades and the prints of an
// interval tell the same story as the live stream, IB's historical pacing holds a burst back
// instead of earning error 162, and a symbol without the permission says so.
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "run.hpp"
#include "scripted_gateway.hpp"
#include "support/gateway_sim.hpp"
#include "support/log_capture.hpp"
#include "varnel/ibkr.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/ibkr/wire/errors.hpp"
#include "varnel/runtime/runtime.hpp"

namespace varnel::ibkr {
inline void PrintTo(const PastPrint& p, std::ostream* os) {
  *os << "{" << p.time << " " << p.price << " x " << p.size << " '" << p.exchange << "'}";
}
}  // namespace varnel::ibkr

namespace {

using namespace std::chrono_literals;
using varnel::ibkr::PastPrint;
using varnel::ibkr::PastPrints;
using varnel::ibkr::PastPrintsQuery;
using varnel::testing::GatewaySim;
using varnel::testing::ScriptedGateway;
namespace wire = varnel::ibkr::wire;

std::int64_t wall_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class PastPrintsTest : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> aw) {
    return varnel::testing::run_result(rt_.executor(), std::move(aw));
  }

  // A client with a pacer of its own, so tests do not wait for each other's turns.
  varnel::ibkr::SharedClient connect(std::uint16_t port, std::shared_ptr<varnel::ibkr::HistoryPacer> pacer = {}) {
    varnel::ibkr::ClientOptions options;
    options.history_pacer = pacer ? pacer : std::make_shared<varnel::ibkr::HistoryPacer>();
    auto client = run(varnel::ibkr::Client::connect(rt_.executor(), "127.0.0.1", port, next_client_id_++, options));
    if (!client) throw std::runtime_error(client.error());
    return client.value();
  }

  varnel::runtime::Runtime rt_{2};
  varnel::testing::LogCapture log_;
  std::int32_t next_client_id_ = 1100;
};

// The live record of a past print: its time of day, price, whole shares and exchange.
bool same(const varnel::ibkr::TradeUpdate& live, const PastPrint& past) {
  return live.time == varnel::ibkr::utc_time_of_day(past.time) && live.price == past.price &&
         live.size == varnel::ibkr::size_to_shares(past.size) && live.exchange == past.exchange;
}

TEST_F(PastPrintsTest, TheBatchAheadOfTheLiveTradesAndTheIntervalAgreeWithTheLiveStream) {
  GatewaySim sim({"--trade-rate", "40", "--history-minutes", "10"});
  auto client = connect(sim.port());
  const auto asked = wall_seconds();
  auto feed = varnel::ibkr::subscribe_trades(client, "AAPL", 300);
  std::vector<varnel::ibkr::TradeUpdate> live;
  for (int i = 0; i < 60; ++i) {
    auto trade = run(feed.receiver.recv());
    ASSERT_TRUE(trade);
    live.push_back(*trade);
  }
  auto batch = run(feed.past.recv());
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->live_before, 0u);
  ASSERT_GE(batch->prints.size(), 297u) << "300 asked for, of the 24000 there";
  for (std::size_t i = 1; i < batch->prints.size(); ++i) {
    ASSERT_LE(batch->prints[i - 1].time, batch->prints[i].time) << "oldest first";
  }
  EXPECT_LE(batch->prints.back().time, asked + 1);
  EXPECT_GE(batch->prints.front().time, asked - 600);

  // The interval up to now holds the batch, then the live prints, in order.
  auto interval = run(varnel::ibkr::fetch_past_prints(client, "AAPL", PastPrintsQuery::up_to(wall_seconds() + 1, 1000)));
  ASSERT_TRUE(interval) << interval.error();
  const auto& prints = interval.value();
  ASSERT_GE(prints.size(), batch->prints.size() + live.size());
  // Live prints that came after the 60th are at the end; find where the 60 live ones begin.
  std::size_t first_live = prints.size();
  for (std::size_t at = 0; at + live.size() <= prints.size(); ++at) {
    bool all = true;
    for (std::size_t i = 0; i < live.size() && all; ++i) all = same(live[i], prints[at + i]);
    if (all) {
      first_live = at;
      break;
    }
  }
  ASSERT_LT(first_live, prints.size()) << "the live prints are not in the history";
  // The batch is what came just before the live prints - but for a last past print that looks
  // like the first live one of its second: the seam cannot tell them apart and keeps one.
  bool found = false;
  for (std::size_t looked_alike = 0; looked_alike <= 2 && !found; ++looked_alike) {
    const auto end = first_live - looked_alike;
    if (end < batch->prints.size()) break;
    const std::vector<PastPrint> before(prints.begin() + static_cast<std::ptrdiff_t>(end - batch->prints.size()),
                                        prints.begin() + static_cast<std::ptrdiff_t>(end));
    found = before == batch->prints;
  }
  EXPECT_TRUE(found) << "the batch is not the history just before the live prints";
  feed.receiver.close();
  run(feed.task.join());
}

TEST_F(PastPrintsTest, NoPastPrintsAskedForKeepTheRequestAndThePastChannelEndsEmpty) {
  GatewaySim sim({"--trade-rate", "50"});
  auto client = connect(sim.port());
  auto feed = varnel::ibkr::subscribe_trades(client, "AAPL");
  ASSERT_TRUE(run(feed.receiver.recv()));
  EXPECT_EQ(sim.requests_of("REQ_TICK_BY_TICK_DATA").at(0)["number_of_ticks"], 0);
  feed.receiver.close();
  run(feed.task.join());
  EXPECT_FALSE(run(feed.past.recv())) << "ended without a record";
}

TEST_F(PastPrintsTest, ABurstOfRequestsForOneContractWaitsItsTurnsInsteadOfEarning162) {
  GatewaySim sim({"--trade-rate", "20", "--history-minutes", "30"});
  const auto now = wall_seconds();
  // Unpaced, the sixth within two seconds is a violation, and TWS says so with 162.
  varnel::ibkr::HistoryPacer::Limits none;
  none.identical_window = none.contract_window = none.total_window = none.margin = 0s;
  auto unpaced = connect(sim.port(), std::make_shared<varnel::ibkr::HistoryPacer>(none));
  // Sent all at once, so that they arrive within the two seconds however busy the machine is.
  using Fetched = std::optional<varnel::Result<std::vector<varnel::ibkr::PastPrint>>>;  // a future's needs a default
  const auto fetch = [&](int page) {
    return asio::co_spawn(
        rt_.executor(),
        [unpaced, end = now - 60 * page]() -> asio::awaitable<Fetched> {
          co_return co_await varnel::ibkr::fetch_past_prints(unpaced, "AAPL", PastPrintsQuery::up_to(end, 100));
        },
        asio::use_future);
  };
  std::vector<decltype(fetch(0))> sent;
  for (int page = 0; page < 6; ++page) sent.push_back(fetch(page));
  std::vector<varnel::Error> failures;
  for (auto& answer : sent) {
    auto prints = *answer.get();
    if (!prints) failures.push_back(prints.failure());
  }
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures[0].is_tws(wire::code::kHistoricalData));
  EXPECT_NE(failures[0].message.find("pacing violation"), std::string::npos) << failures[0].message;

  // Paced, a burst for another contract goes through whole: the sixth waits for its turn.
  auto paced = connect(sim.port());
  const auto started = std::chrono::steady_clock::now();
  for (int page = 0; page < 7; ++page) {
    auto prints = run(varnel::ibkr::fetch_past_prints(paced, "MSFT", PastPrintsQuery::up_to(now - 60 * page, 100)));
    ASSERT_TRUE(prints) << "page " << page << ": " << prints.error();
    EXPECT_EQ(prints->size(), 100u);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s) << "the sixth waited";
  EXPECT_EQ(log_.matching("for their turn", "varnel::ibkr::client").size(), 2u) << "the sixth and the seventh";
}

TEST_F(PastPrintsTest, WithoutThePermissionTheIntervalIsRefusedAndTheLiveTradesComeAlone) {
  GatewaySim sim({"--trade-rate", "50", "--no-history"});
  auto client = connect(sim.port());
  auto prints = run(varnel::ibkr::fetch_past_prints(client, "AAPL", PastPrintsQuery::up_to(wall_seconds())));
  ASSERT_FALSE(prints);
  EXPECT_TRUE(prints.failure().is_tws(wire::code::kHistoricalData));
  EXPECT_NE(prints.error().find("No market data permissions for ISLAND STK"), std::string::npos) << prints.error();
  EXPECT_EQ(log_.matching("Failed to fetch past prints for AAPL: TWS error 162").size(), 1u);

  auto feed = varnel::ibkr::subscribe_trades(client, "AAPL", 1000);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run(feed.receiver.recv()));
  EXPECT_EQ(sim.requests_of("REQ_TICK_BY_TICK_DATA").at(0)["number_of_ticks"], 1000);
  EXPECT_FALSE(feed.past.try_recv());
  feed.receiver.close();
  run(feed.task.join());
  EXPECT_FALSE(run(feed.past.recv()));
}

// TWS's answers to requests it will not serve, with its code and text.
TEST_F(PastPrintsTest, TwsErrorsKeepTheirCodeAndTextAndMalformedAnswersAreErrors) {
  struct Case {
    const char* name;
    std::string frames;  // the answer, for request id 1 (the first request)
    int code;
    const char* text;
  };
  const auto error = [](int code, std::string text) {
    return varnel::testing::frames(wire::ErrorMessage{1, code, std::move(text), "", 0});
  };
  std::string malformed;
  (void)wire::FrameWriter(malformed).int64(wire::incoming::kHistoricalTicksLast).int64(1).int64(2).int64(1736951109).finish();
  const Case cases[] = {
      {"pacing", error(162, "Historical Market Data Service error message:Historical data request pacing violation"), 162,
       "TWS error 162: Historical Market Data Service error message:Historical data request pacing violation"},
      {"not subscribed", error(354, "Requested market data is not subscribed."), 354,
       "TWS error 354: Requested market data is not subscribed."},
      {"malformed request", error(321, "Error validating request.-'bZ' : cause - both times"), 321,
       "TWS error 321: Error validating request.-'bZ' : cause - both times"},
      {"a malformed answer", malformed, 0, "malformed answer from TWS: "},
  };
  for (const auto& c : cases) {
    ScriptedGateway gateway([&](const wire::ClientMessage& m) {
      if (!std::holds_alternative<wire::ReqHistoricalTicks>(m)) return ScriptedGateway::Reply{};
      return ScriptedGateway::Reply{c.frames, false};
    });
    auto client = connect(gateway.port());
    auto prints = run(varnel::ibkr::fetch_past_prints(client, "AAPL", PastPrintsQuery::up_to(1736951109)));
    ASSERT_FALSE(prints) << c.name;
    EXPECT_EQ(prints.failure().code, c.code) << c.name;
    EXPECT_EQ(prints.error().rfind(c.text, 0), 0u) << c.name << ": " << prints.error();
    EXPECT_TRUE(client->connected()) << c.name << ": nothing else is lost";
    // The request as IB documents it: TRADES, the end given, all hours.
    for (const auto& m : gateway.requests()) {
      if (auto* r = std::get_if<wire::ReqHistoricalTicks>(&m)) {
        EXPECT_EQ(r->end_date_time, "20250115-14:25:09");
        EXPECT_TRUE(r->start_date_time.empty());
        EXPECT_EQ(r->what_to_show, "TRADES");
        EXPECT_FALSE(r->use_rth);
        EXPECT_EQ(r->number_of_ticks, 1000);
      }
    }
  }
  // A notice that never turns into an answer: the time-out says what TWS said.
  ScriptedGateway delayed([&](const wire::ClientMessage& m) {
    if (!std::holds_alternative<wire::ReqHistoricalTicks>(m)) return ScriptedGateway::Reply{};
    return ScriptedGateway::Reply{error(10167, "Requested market data is not subscribed. Displaying delayed market data."),
                                  false};
  });
  auto client = connect(delayed.port());
  auto prints = run(varnel::ibkr::fetch_past_prints(client, "AAPL", PastPrintsQuery::from(1736951109), 300ms));
  ASSERT_FALSE(prints);
  EXPECT_TRUE(prints.failure().is_tws(10167)) << prints.error();
  EXPECT_FALSE(run(varnel::ibkr::fetch_past_prints(client, "AAPL", {1, 2, 10})))
      << "both a start and an end are refused before anything is sent";
}

}  // namespace
