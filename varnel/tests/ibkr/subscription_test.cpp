// subscribe_depth and subscribe_trades: conversions, log lines, refusals, a vanished receiver,
// back-pressure and a dropped connection, against the scripted peer and the simulator.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "support/gateway_sim.hpp"
#include "support/log_capture.hpp"
#include "run.hpp"
#include "scripted_gateway.hpp"
#include "varnel/ibkr.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/runtime/runtime.hpp"
#include "varnel/runtime/select.hpp"

using namespace std::chrono_literals;
namespace wire = varnel::ibkr::wire;
using varnel::book::BookSide;
using varnel::book::DepthOperation;
using varnel::book::DepthUpdate;
using varnel::ibkr::TradeUpdate;
using varnel::runtime::Receiver;
using varnel::testing::frames;
using varnel::testing::GatewaySim;
using varnel::testing::ScriptedGateway;

namespace varnel::book {
// Stands in the type's own namespace so that std::vector's comparison, and with it EXPECT_EQ, can
// find it. Prices are compared exactly, and a NaN price would never be equal, not even to itself.
bool operator==(const DepthUpdate& a, const DepthUpdate& b) {
  return a.position == b.position && a.market_maker == b.market_maker &&
         a.operation == b.operation && a.side == b.side && a.price == b.price && a.size == b.size;
}
void PrintTo(const DepthUpdate& u, std::ostream* os) {
  *os << "{" << u.position << " '" << u.market_maker << "' op " << static_cast<int>(u.operation)
      << " side " << static_cast<int>(u.side) << " " << u.price << " x " << u.size << "}";
}
}  // namespace varnel::book

namespace varnel::ibkr {
// Compares the four fields the trade tests set, with the price exact to the bit, as for
// DepthUpdate.
bool operator==(const TradeUpdate& a, const TradeUpdate& b) {
  return a.time == b.time && a.price == b.price && a.size == b.size && a.exchange == b.exchange;
}
void PrintTo(const TradeUpdate& t, std::ostream* os) {
  *os << "{" << t.time << " " << t.price << " x " << t.size << " '" << t.exchange << "'}";
}
inline void PrintTo(const PastPrint& p, std::ostream* os) {
  *os << "{" << p.time << " " << p.price << " x " << p.size << " '" << p.exchange << "'}";
}
}  // namespace varnel::ibkr

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

template <class T>
asio::awaitable<std::vector<T>> collect(Receiver<T> rx) {
  // The receiver is a by-value parameter, so the coroutine frame keeps it alive across the waits.
  // The loop ends at the first empty result, which comes once the channel is closed and its queued
  // records are taken; on a stream that never ends this would not return.
  std::vector<T> out;
  while (auto v = co_await rx.recv()) out.push_back(std::move(*v));
  co_return out;
}

// `id` ties the message to a request; the tests pass the id the client chose, so the message
// reaches that request's subscription.
wire::ErrorMessage tws_message(std::int32_t id, std::int32_t code, std::string text) {
  wire::ErrorMessage e;
  e.req_id = id;
  e.code = code;
  e.message = std::move(text);
  return e;
}

class SubscriptionTest : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> aw) {
    return varnel::testing::run_result(rt_.executor(), std::move(aw));
  }

  varnel::ibkr::SharedClient connect(std::uint16_t port) {
    auto client = run(varnel::ibkr::Client::connect(rt_.executor(), "127.0.0.1", port, 1100));
    // Throws because GoogleTest's ASSERT macros work only in functions returning void; the
    // exception fails the test that called.
    if (!client) throw std::runtime_error(client.error());
    return client.value();
  }

  varnel::runtime::Runtime rt_{2};
  varnel::testing::LogCapture log_;
};

// ---------------------------------------------------------------- conversions (scripted peer)

struct RowCase {
  // The request id in it is a placeholder: the script overwrites it with the id of the request it
  // answers.
  wire::MarketDepthL2 row;  // sent as MARKET_DEPTH when `plain`
  bool plain;
  DepthUpdate expected;
};

TEST_F(SubscriptionTest, EveryDepthRowBecomesOneUpdateInOrderAndNoticesAndErrorsAreOnlyLogged) {
  // id is filled in by the script.
  const std::vector<RowCase> table = {
      {{0, 0, "ARCA", 0, 1, 189.25, 250.7, true}, false, {0, "ARCA", DepthOperation::Insert, BookSide::Bid, 189.25, 250}},
      {{0, 1, "NSDQ", 1, 0, 189.26, -3.9, true}, false, {1, "NSDQ", DepthOperation::Update, BookSide::Ask, 189.26, -3}},
      {{0, 2, "BATS", 2, 7, 189.27, kNaN, true}, false, {2, "BATS", DepthOperation::Delete, BookSide::Ask, 189.27, 0}},
      {{0, 3, "IEX", 5, 1, 189.24, 1e30, true}, false, {3, "IEX", DepthOperation::Update, BookSide::Bid, 189.24, kMax}},
      {{0, 4, "EDGX", 0, 0, 0.0001, -1e30, true}, false, {4, "EDGX", DepthOperation::Insert, BookSide::Ask, 0.0001, kMin}},
      {{0, 5, "", 0, 1, 189.2, 100, false}, true, {5, "", DepthOperation::Insert, BookSide::Bid, 189.2, 100}},
      {{0, -1, "MEMX", 1, 1, -5.5, std::nullopt, true}, false, {-1, "MEMX", DepthOperation::Update, BookSide::Bid, -5.5, 0}},
  };
  // The script runs on the gateway's thread and reads `table` by reference, which is why the table
  // is declared before the gateway and so destroyed after it.
  ScriptedGateway gateway([&](const wire::ClientMessage& m) {
    auto* r = std::get_if<wire::ReqMktDepth>(&m);
    if (!r) return ScriptedGateway::Reply{};
    std::string out;
    for (std::size_t i = 0; i < table.size(); ++i) {
      // The row is copied because the table is const and the id has to be filled in.
      wire::MarketDepthL2 row = table[i].row;
      row.req_id = r->req_id;
      if (table[i].plain) {
        out += frames(wire::MarketDepth{row.req_id, row.position, row.operation, row.side, row.price, row.size});
      } else {
        out += frames(row);
      }
      // This notice falls between two rows, must reach the log and must not leave a record in the
      // channel.
      if (i == 1) out += frames(tws_message(r->req_id, 2152, "Exchanges - Depth: IEX; Top: BYX;"));
      if (i == 3) {
        out += frames(tws_message(r->req_id, 317,
                                  "Market depth data has been RESET. Please empty deep book contents "
                                  "before applying any new entries."));
      }
    }
    return ScriptedGateway::Reply{out, true};  // then the connection ends
  });
  // Closing the connection after the last row is what lets collect() return. The rest of the feed
  // is dropped with the temporary, and the stream must still deliver what was sent.
  auto updates = run(collect(varnel::ibkr::subscribe_depth(connect(gateway.port()), "AAPL", 10).receiver));
  // The reset comes as a record in its place, so the rows before it can be voided in order.
  std::vector<DepthUpdate> expected;
  for (std::size_t i = 0; i < table.size(); ++i) {
    expected.push_back(table[i].expected);
    // Seven rows give eight records: the reset follows the row with index 3, just where the script
    // put message 317.
    if (i == 3) expected.push_back(DepthUpdate{0, "", DepthOperation::Reset, BookSide::Bid, 0.0, 0});
  }
  EXPECT_EQ(updates, expected);
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                              "INFO Subscribing to market depth for AAPL (10 rows, smart_depth=true)",
                              "INFO Market depth subscription active for AAPL",
                              "WARN Depth notice for AAPL: Exchanges - Depth: IEX; Top: BYX;",
                              "WARN Depth notice for AAPL: Market depth data has been RESET. Please empty deep book "
                              "contents before applying any new entries.",
                              "WARN Market depth stream ended for AAPL",
                          }));
  // The request: SMART depth of the stock contract with the row count.
  for (auto& m : gateway.requests()) {
    // The rows above were sent only in answer to this request, so the loop is sure to meet one.
    if (auto* r = std::get_if<wire::ReqMktDepth>(&m)) {
      EXPECT_EQ(r->contract, wire::stock_contract("AAPL"));
      EXPECT_EQ(r->num_rows, 10);
      EXPECT_TRUE(r->is_smart_depth);
      EXPECT_TRUE(r->options.empty());
    }
  }
}

TEST_F(SubscriptionTest, EveryTradeBecomesOneRecordWithItsUtcTimeOfDay) {
  constexpr std::int64_t k20250115 = 1736899200;  // 2025-01-15 00:00:00 UTC
  struct TradeCase {
    std::int64_t time;
    double price;
    wire::Decimal size;
    std::string exchange;
    TradeUpdate expected;
  };
  // The time of day is the remainder within the UTC day: 86399 seconds after midnight is 23:59:59,
  // the last second before the wrap. Sizes follow the depth rules: 0.5 is cut to 0, NaN becomes 0,
  // and 2.5e19 lies above the int64 range and is held at kMax.
  const std::vector<TradeCase> table = {
      {k20250115 + 14 * 3600 + 5 * 60 + 9, 189.25, 100, "NASDAQ", {"14:05:09", 189.25, 100, "NASDAQ"}},
      {k20250115 + 9 * 3600 + 3 * 60 + 7, 189.5, 0.5, "ARCA", {"09:03:07", 189.5, 0, "ARCA"}},
      {k20250115 + 1, 190.0, kNaN, "", {"00:00:01", 190.0, 0, ""}},
      {k20250115 + 86399, 1e-4, 2.5e19, "IEX", {"23:59:59", 1e-4, kMax, "IEX"}},
  };
  ScriptedGateway gateway([&](const wire::ClientMessage& m) {
    auto* r = std::get_if<wire::ReqTickByTickData>(&m);
    if (!r) return ScriptedGateway::Reply{};
    std::string out;
    for (std::size_t i = 0; i < table.size(); ++i) {
      wire::TickByTick t;
      t.req_id = r->req_id;
      // One tick is sent as kLast although the request asks for AllLast; both types must become
      // records.
      t.tick_type = i == 1 ? wire::tick_type::kLast : wire::tick_type::kAllLast;
      t.time = table[i].time;
      t.price = table[i].price;
      t.size = table[i].size;
      t.exchange = table[i].exchange;
      out += frames(t);
      // The error comes when the first trade has already made the subscription active. It is
      // logged, and the three later trades must still arrive.
      if (i == 0) out += frames(tws_message(r->req_id, 10189, "Failed to request tick-by-tick data. Busy"));
    }
    return ScriptedGateway::Reply{out, true};
  });
  auto trades = run(collect(varnel::ibkr::subscribe_trades(connect(gateway.port()), "AAPL").receiver));
  std::vector<TradeUpdate> expected;
  for (auto& c : table) expected.push_back(c.expected);
  EXPECT_EQ(trades, expected);
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                              "INFO Subscribing to tick-by-tick trades for AAPL",
                              "INFO Trade tick subscription active for AAPL",
                              "WARN Trade tick error for AAPL: TWS error 10189: Failed to request tick-by-tick data. Busy",
                              "WARN Trade tick stream ended for AAPL",
                          }));
  for (auto& m : gateway.requests()) {
    if (auto* r = std::get_if<wire::ReqTickByTickData>(&m)) {
      EXPECT_EQ(r->contract, wire::stock_contract("AAPL"));
      EXPECT_EQ(r->tick_type, "AllLast");
      // Without a count from the caller, no past prints are asked for.
      EXPECT_EQ(r->number_of_ticks, 0);
      EXPECT_FALSE(r->ignore_size);
    }
  }
}

// The prints TWS sends ahead of the live ones (numberOfTicks > 0) never become live records: they
// come apart, in order, with their whole time, size and mask, without quote-only ticks, odd
// prices and the print the live stream repeats.
TEST_F(SubscriptionTest, PastPrintsComeApartAndTheLiveChannelKeepsOneRecordPerLivePrint) {
  // Now: past prints much older than the wall clock cannot meet a live one and go at once.
  const std::int64_t s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Live records carry a time of day as text, past prints the whole seconds; the expected live
  // records are built with the library's own conversion because `s` changes from run to run.
  const auto at = [](std::int64_t t) { return varnel::ibkr::utc_time_of_day(t); };
  // Of these six, three survive: the tick without size and the one priced 0 are left out first,
  // and the last is cut at the seam because the live stream opens with the same print.
  const std::vector<wire::HistoricalTickLast> past = {
      {s - 60, 0, 189.10, 100, "NASDAQ", ""},
      {s - 60, 2, 189.11, 0.5, "FINRA", "I"},
      {s - 30, 0, 189.12, 0, "", ""},  // quote-only
      {s - 20, 0, 0.0, 300, "ARCA", ""},  // a price no stock has
      {s, 0, 189.20, 200, "ARCA", ""},
      {s, 0, 189.21, 100, "IEX", ""},  // the live stream repeats this one
  };
  ScriptedGateway gateway([&](const wire::ClientMessage& m) {
    auto* r = std::get_if<wire::ReqTickByTickData>(&m);
    if (!r) return ScriptedGateway::Reply{};
    // The whole history goes out as one finished answer, ahead of the live ticks and in the same
    // write.
    std::string out = frames(wire::HistoricalTicksLast{r->req_id, past, true});
    // The first tick equals the last past print in time, price, size and exchange. The third, one
    // second later, closes second s, so the batch can go without waiting for the seam time.
    for (const auto& [time, price, size, exchange] :
         std::vector<std::tuple<std::int64_t, double, double, std::string>>{
             {s, 189.21, 100, "IEX"}, {s, 189.22, 100, "NASDAQ"}, {s + 1, 189.23, 400, "BATS"}}) {
      wire::TickByTick t;
      t.req_id = r->req_id;
      t.tick_type = wire::tick_type::kAllLast;
      t.time = time;
      t.price = price;
      t.size = size;
      t.exchange = exchange;
      out += frames(t);
    }
    // The connection stays open, so the test takes an exact number of records; collect() would
    // wait for an end that does not come.
    return ScriptedGateway::Reply{out, false};
  });
  auto feed = varnel::ibkr::subscribe_trades(connect(gateway.port()), "AAPL", 5000);
  std::vector<TradeUpdate> live;
  for (int i = 0; i < 3; ++i) {
    auto trade = run(feed.receiver.recv());
    ASSERT_TRUE(trade);
    live.push_back(*trade);
  }
  EXPECT_EQ(live, (std::vector<TradeUpdate>{{at(s), 189.21, 100, "IEX"},
                                            {at(s), 189.22, 100, "NASDAQ"},
                                            {at(s + 1), 189.23, 400, "BATS"}}));
  auto batch = run(feed.past.recv());
  ASSERT_TRUE(batch);
  // No live print came before the history, so the whole batch belongs in front of the first live
  // record.
  EXPECT_EQ(batch->live_before, 0u);
  EXPECT_EQ(batch->prints, (std::vector<varnel::ibkr::PastPrint>{{s - 60, 189.10, 100, "NASDAQ", 0, ""},
                                                                  {s - 60, 189.11, 0.5, "FINRA", 2, "I"},
                                                                  {s, 189.20, 200, "ARCA", 0, ""}}));
  // Three live ticks were sent and three were taken, so anything still queued would be a past
  // print in the wrong channel.
  EXPECT_FALSE(feed.receiver.try_recv()) << "no past print became a live record";
  EXPECT_EQ(log_.matching("Left out 1 past prints of AAPL with a price no stock can have").size(), 1u);
  EXPECT_EQ(log_.matching("Past prints for AAPL: 3 before the live ones").size(), 1u);
  for (auto& m : gateway.requests()) {
    if (auto* r = std::get_if<wire::ReqTickByTickData>(&m)) {
      // The subscription was made with 5000, and the request must carry the limit instead.
      EXPECT_EQ(r->number_of_ticks, 1000) << "at most 1000";
    }
  }
  // Closing the live receiver ends the task. Joining it first makes sure that nothing more can be
  // sent, so the empty result from `past` below means its end.
  feed.receiver.close();
  run(feed.task.join());
  EXPECT_FALSE(run(feed.past.recv())) << "one batch, then the end";
}

// ---------------------------------------------------------------- odd prices (scripted peer)

// Frames whose price is written as TWS writes it, so the texts go through the decoder too.
std::string l2_frame(std::int32_t req_id, std::int32_t position, std::string_view maker, int operation,
                     int side, std::string_view price, std::string_view size) {
  // Fields are read by position, so the calls must keep this order; a swapped or dropped one
  // shifts all the values after it.
  std::string out;
  (void)wire::FrameWriter(out).int64(wire::incoming::kMarketDepthL2).int64(1).int64(req_id)
      .int64(position).text(maker).int64(operation).int64(side).text(price).text(size).boolean(true)
      .finish();
  return out;
}

std::string trade_frame(std::int32_t req_id, std::int64_t time, std::string_view price,
                        std::string_view size, std::string_view exchange) {
  // Unlike the depth frame, this one has the request id directly after the message type.
  std::string out;
  (void)wire::FrameWriter(out).int64(wire::incoming::kTickByTick).int64(req_id)
      .int64(wire::tick_type::kAllLast).int64(time).text(price).text(size).int64(0).text(exchange)
      .text("").finish();
  return out;
}

constexpr int kInsert = wire::depth_op::kInsert, kUpdate = wire::depth_op::kUpdate,
              kDelete = wire::depth_op::kDelete, kAsk = wire::depth_side::kAsk,
              kBid = wire::depth_side::kBid;

TEST_F(SubscriptionTest, DepthRowsWithPricesNoStockCanHaveNeverReachTheBookButTheirDeletesDo) {
  struct Row {
    std::int32_t position;
    const char* maker;
    int operation, side;
    const char* price;
    const char* size;
  };
  // Fourteen rows, of which eight get through. The first five fill the book, the next six carry a
  // price no stock can have and are dropped, and the last three take rows away, so their odd
  // prices do not matter.
  const Row rows[] = {
      {0, "ARCA", kInsert, kBid, "189.25", "100"},
      {0, "NSDQ", kInsert, kAsk, "189.27", "200"},
      {1, "IEX", kInsert, kBid, "189.24", "300"},
      {1, "BATS", kInsert, kAsk, "189.28", "100"},
      {3, "EDGX", kInsert, kAsk, "189.3", "100"},
      {0, "ARCA", kUpdate, kBid, "1.7976931348623157E308", "500"},  // would be the best bid
      {0, "NSDQ", kUpdate, kAsk, "0", "100"},                       // would be the best ask
      {2, "BATS", kInsert, kAsk, "-1.0", "100"},
      {2, "EDGX", kInsert, kBid, "Infinity", "100"},
      {3, "MEMX", kInsert, kBid, "NaN", "100"},
      {4, "IEX", kInsert, kAsk, "-Infinity", "100"},
      {1, "IEX", kDelete, kBid, "0", "0"},                          // deletes go through
      {3, "EDGX", kDelete, kAsk, "1.7976931348623157E308", "0"},
      {0, "NSDQ", kUpdate, kAsk, "0.0", "0"},                       // size 0 empties the row
  };
  ScriptedGateway gateway([&](const wire::ClientMessage& m) {
    auto* r = std::get_if<wire::ReqMktDepth>(&m);
    if (!r) return ScriptedGateway::Reply{};
    std::string out;
    for (const auto& row : rows) {
      out += l2_frame(r->req_id, row.position, row.maker, row.operation, row.side, row.price, row.size);
    }
    return ScriptedGateway::Reply{out, true};
  });
  auto updates = run(collect(varnel::ibkr::subscribe_depth(connect(gateway.port()), "AAPL", 10).receiver));
  // A row that passes keeps its price as sent: the delete for EDGX still carries the largest
  // double. Whoever uses these records must not read the price of a delete as a quote.
  EXPECT_EQ(updates, (std::vector<DepthUpdate>{
                         {0, "ARCA", DepthOperation::Insert, BookSide::Bid, 189.25, 100},
                         {0, "NSDQ", DepthOperation::Insert, BookSide::Ask, 189.27, 200},
                         {1, "IEX", DepthOperation::Insert, BookSide::Bid, 189.24, 300},
                         {1, "BATS", DepthOperation::Insert, BookSide::Ask, 189.28, 100},
                         {3, "EDGX", DepthOperation::Insert, BookSide::Ask, 189.3, 100},
                         {1, "IEX", DepthOperation::Delete, BookSide::Bid, 0.0, 0},
                         {3, "EDGX", DepthOperation::Delete, BookSide::Ask, std::numeric_limits<double>::max(), 0},
                         {0, "NSDQ", DepthOperation::Update, BookSide::Ask, 0.0, 0},
                     }));
  // Plays the records into a real book. The deletes take away IEX and EDGX and the update of size
  // 0 takes away NSDQ, which leaves ARCA at 189.25 and BATS at 189.28. A delete lost to the price
  // check would leave a stale row here.
  varnel::book::L2Book book("AAPL");
  for (const auto& u : updates) book.apply(u);
  EXPECT_EQ(book.best_bid(), 189.25);
  EXPECT_EQ(book.best_ask(), 189.28);
  EXPECT_EQ(book.bids.size(), 1u);
  EXPECT_EQ(book.asks.size(), 1u);
  // The first bad row of each kind gets a full line, and later ones are only counted and reported
  // when the stream ends. Infinity is written out, then NaN and -Infinity make "2 more"; 0 is
  // written out, then -1.0 makes "1 more". The unset value came once and so has no second line.
  EXPECT_EQ(log_.lines(),
            (std::vector<std::string>{
                "INFO Subscribing to market depth for AAPL (10 rows, smart_depth=true)",
                "INFO Market depth subscription active for AAPL",
                "WARN Skipped a depth row for AAPL: price 1.7976931348623157e+308 is TWS's unset value "
                "(bid update at position 0, market maker ARCA)",
                "WARN Skipped a depth row for AAPL: price 0 is not above zero (ask update at position 0, "
                "market maker NSDQ)",
                "WARN Skipped a depth row for AAPL: price inf is not a finite number (bid insert at "
                "position 2, market maker EDGX)",
                "WARN Skipped 2 more depth rows for AAPL whose price is not a finite number since the "
                "last report",
                "WARN Skipped 1 more depth row for AAPL whose price is not above zero since the last report",
                "WARN Market depth stream ended for AAPL",
            }));
}

TEST_F(SubscriptionTest, TradesWithPricesNoStockCanHaveNeverReachTheTape) {
  constexpr std::int64_t k140509 = 1736899200 + 14 * 3600 + 5 * 60 + 9;  // 2025-01-15 14:05:09 UTC
  // The times rise by one second per trade, so each log line can be tied to the trade it speaks
  // of.
  ScriptedGateway gateway([&](const wire::ClientMessage& m) {
    auto* r = std::get_if<wire::ReqTickByTickData>(&m);
    if (!r) return ScriptedGateway::Reply{};
    std::string out;
    out += trade_frame(r->req_id, k140509, "189.25", "100", "NASDAQ");
    out += trade_frame(r->req_id, k140509 + 1, "0.0", "100", "NASDAQ");
    out += trade_frame(r->req_id, k140509 + 2, "-0.5", "100", "ARCA");
    out += trade_frame(r->req_id, k140509 + 3, "NaN", "200", "ARCA");
    out += trade_frame(r->req_id, k140509 + 4, "1.7976931348623157E308", "300", "");
    out += trade_frame(r->req_id, k140509 + 5, "189.26", "50", "ARCA");
    return ScriptedGateway::Reply{out, true};
  });
  auto trades = run(collect(varnel::ibkr::subscribe_trades(connect(gateway.port()), "AAPL").receiver));
  // The second record is five seconds after the first: the four trades between them are dropped
  // and leave no empty record.
  EXPECT_EQ(trades, (std::vector<TradeUpdate>{{"14:05:09", 189.25, 100, "NASDAQ"},
                                              {"14:05:14", 189.26, 50, "ARCA"}}));
  // Same counting as for depth rows: the trade at 0.0 is written out and the one at -0.5 becomes
  // "1 more". The trade at the unset value has no exchange, so its line leaves out the "on" part.
  EXPECT_EQ(log_.lines(),
            (std::vector<std::string>{
                "INFO Subscribing to tick-by-tick trades for AAPL",
                "INFO Trade tick subscription active for AAPL",
                "WARN Skipped a trade for AAPL: price 0 is not above zero (100 shares on NASDAQ at 14:05:10)",
                "WARN Skipped a trade for AAPL: price nan is not a finite number (200 shares on ARCA at "
                "14:05:12)",
                "WARN Skipped a trade for AAPL: price 1.7976931348623157e+308 is TWS's unset value (300 "
                "shares at 14:05:13)",
                "WARN Skipped 1 more trade for AAPL whose price is not above zero since the last report",
                "WARN Trade tick stream ended for AAPL",
            }));
}

// Texts from TWS reach the log as data: no escape sequence of theirs gets to the terminal.
TEST_F(SubscriptionTest, EscapeSequencesInTwsTextsAreWrittenEscaped) {
  // Two ways into the log are tried at once: the text of a TWS message, and the market maker's
  // name, which is logged because the row's NaN price makes the subscription report it.
  ScriptedGateway gateway([&](const wire::ClientMessage& m) {
    auto* r = std::get_if<wire::ReqMktDepth>(&m);
    if (!r) return ScriptedGateway::Reply{};
    return ScriptedGateway::Reply{
        frames(tws_message(r->req_id, 2152, "Exchanges - Depth: \x1b[2J\x1b[HIEX;")) +
            l2_frame(r->req_id, 0, "\x1b[31mRED\x1b[0m", kInsert, kBid, "NaN", "100"),
        true};
  });
  // The records do not matter here; collecting them waits until the stream has ended and the lines
  // are written.
  run(collect(varnel::ibkr::subscribe_depth(connect(gateway.port()), "AAPL", 10).receiver));
  // In the raw strings \x1b is four plain characters, the escaped form; in the script above it is
  // the single ESC byte.
  EXPECT_EQ(log_.matching("Depth notice"),
            std::vector<std::string>{R"(WARN Depth notice for AAPL: Exchanges - Depth: \x1b[2J\x1b[HIEX;)"});
  EXPECT_EQ(log_.matching("Skipped"),
            std::vector<std::string>{R"(WARN Skipped a depth row for AAPL: price nan is not a finite number )"
                                     R"((bid insert at position 0, market maker \x1b[31mRED\x1b[0m))"});
  // Looks through the whole log, so a raw ESC byte in a line not named above would fail too.
  EXPECT_EQ(log_.text().find('\x1b'), std::string::npos);
}

// ---------------------------------------------------------------- refusals (simulator)

struct RefusalCase {
  // Becomes the last part of the test's name, where GoogleTest allows only letters, digits and
  // underscores.
  std::string name;
  // Passed to the simulator as they are; a switch and its value are separate entries.
  std::vector<std::string> switches;
  std::string symbol;
  bool depth;  // else trades
  std::string error_line;
  std::string request;  // the request the simulator must have seen, or "" for none
};

class RefusedSubscription : public SubscriptionTest,
                            public ::testing::WithParamInterface<RefusalCase> {};

// The length is given because a std::string built from the literal alone would stop at the NUL and
// hold just "A".
const std::string kNulSymbol("A\0B", 3);
const std::string kNulSymbolInLog = R"(A\x00B)";  // log lines show control characters escaped

TEST_P(RefusedSubscription, WritesOneErrorLineAndClosesTheChannelEmpty) {
  const RefusalCase& c = GetParam();
  GatewaySim sim(c.switches);
  auto client = connect(sim.port());
  std::vector<std::string> lines;
  // The comparison with kNulSymbol covers all three characters, so the plain symbols are expected
  // unchanged in the log.
  const std::string logged = c.symbol == kNulSymbol ? kNulSymbolInLog : c.symbol;
  if (c.depth) {
    // Returns only if the refusal closes the channel; a subscription left open would hang here
    // instead of failing.
    auto rows = run(collect(varnel::ibkr::subscribe_depth(client, c.symbol, 10).receiver));
    EXPECT_TRUE(rows.empty());
    lines.push_back("INFO Subscribing to market depth for " + logged + " (10 rows, smart_depth=true)");
  } else {
    auto trades = run(collect(varnel::ibkr::subscribe_trades(client, c.symbol).receiver));
    EXPECT_TRUE(trades.empty());
    lines.push_back("INFO Subscribing to tick-by-tick trades for " + logged);
  }
  lines.push_back(c.error_line);
  // Compares the whole log: after a refusal there is neither an "active" line nor a "stream ended"
  // line, just the attempt and the one error.
  EXPECT_EQ(log_.lines(), lines);
  const char* kinds[] = {"REQ_MKT_DEPTH", "REQ_TICK_BY_TICK_DATA"};
  for (const char* kind : kinds) {
    // Checks both kinds in every case, so a request of the wrong kind fails as well. For the NUL
    // symbol both counts must be 0, since the client refuses before anything is sent.
    EXPECT_EQ(sim.requests_of(kind).size(), c.request == kind ? 1u : 0u) << kind;
  }
  // A request that TWS refused, or that never left, leaves nothing to cancel.
  EXPECT_TRUE(sim.requests_of("CANCEL_MKT_DEPTH").empty());
  // The refusal concerns one request; the connection it shares with others must survive.
  EXPECT_TRUE(client->connected());
}

INSTANTIATE_TEST_SUITE_P(
    Subscriptions, RefusedSubscription,
    ::testing::Values(
        RefusalCase{"DepthLimit", {"--refuse-depth", "309"}, "AAPL", true,
                    "ERROR Failed to subscribe to market depth for AAPL: TWS error 309: Max number (3) of market depth requests has been reached.",
                    "REQ_MKT_DEPTH"},
        RefusalCase{"DepthNotSupported", {"--refuse-depth", "10092"}, "AAPL", true,
                    "ERROR Failed to subscribe to market depth for AAPL: TWS error 10092: Deep market data is not supported for this combination of security type/exchange",
                    "REQ_MKT_DEPTH"},
        RefusalCase{"DepthUnknownSymbol", {"--unknown-symbol", "ZZZZ"}, "ZZZZ", true,
                    "ERROR Failed to subscribe to market depth for ZZZZ: TWS error 200: No security definition has been found for the request",
                    "REQ_MKT_DEPTH"},
        RefusalCase{"DepthNulInSymbol", {}, kNulSymbol, true,
                    "ERROR Failed to subscribe to market depth for " + kNulSymbolInLog + ": refused to send: the symbol text contains a NUL byte",
                    ""},
        RefusalCase{"TradesLimit", {"--refuse-trades", "10190"}, "AAPL", false,
                    "ERROR Failed to subscribe to trades for AAPL: TWS error 10190: Max number of tick-by-tick requests has been reached.",
                    "REQ_TICK_BY_TICK_DATA"},
        RefusalCase{"TradesUnknownSymbol", {"--unknown-symbol", "ZZZZ"}, "ZZZZ", false,
                    "ERROR Failed to subscribe to trades for ZZZZ: TWS error 200: No security definition has been found for the request",
                    "REQ_TICK_BY_TICK_DATA"},
        RefusalCase{"TradesNulInSymbol", {}, kNulSymbol, false,
                    "ERROR Failed to subscribe to trades for " + kNulSymbolInLog + ": refused to send: the symbol text contains a NUL byte",
                    ""}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------- running streams

// TWS ends a running request (10197: another live session took the data) right after rows that
// the subscription reads in the same batch: the end is the status's last word, not the rows.
TEST_F(SubscriptionTest, AnErrorEndingTheRequestRightAfterRowsStaysTheStatus) {
  using varnel::ibkr::FeedStatus;
  ScriptedGateway gateway([](const wire::ClientMessage& m) {
    auto* r = std::get_if<wire::ReqMktDepth>(&m);
    if (!r) return ScriptedGateway::Reply{};
    auto out = frames(wire::MarketDepthL2{r->req_id, 0, "ARCA", 0, 1, 189.25, 100, true});
    // Joined to the row in one write, so that both can be read together. If the status were set to
    // running after the error had been handled, the end would be lost.
    out += frames(tws_message(r->req_id, 10197, "No market data during competing live session"));
    return ScriptedGateway::Reply{out, false};  // the connection stays
  });
  // The feed is kept whole, because the test needs its receiver, its status and its task.
  auto feed = varnel::ibkr::subscribe_depth(connect(gateway.port()), "AAPL", 10);
  ASSERT_TRUE(run(feed.receiver.recv()));
  // Takes the current value and marks it seen before waiting. A change that comes between the two
  // steps is then still unseen and ends the wait, so the final phase cannot be missed. The status
  // is held by reference, so the feed must outlive this coroutine.
  auto ended = [](varnel::runtime::WatchReceiver<FeedStatus>& status) -> asio::awaitable<FeedStatus> {
    for (;;) {
      auto now = status.get_and_mark_seen();
      if (now.phase == FeedStatus::Phase::Ended) co_return now;
      co_await status.unseen_change();
    }
  };
  // Gives an empty result if the phase does not come within 20 seconds, so a status that never
  // ends fails the test instead of hanging it.
  const auto last = run(varnel::runtime::unless(ended(feed.status), varnel::runtime::sleep_for(20s)));
  ASSERT_TRUE(last) << "the status stayed in phase " << static_cast<int>(feed.status.get().phase);
  EXPECT_EQ(last->problem.code, 10197);
  EXPECT_NE(last->problem.message.find("No market data during competing live session"), std::string::npos)
      << last->problem.message;
  feed.receiver.close();  // the task still holds the request; it ends and gives it back
  run(feed.task.join());
}

TEST_F(SubscriptionTest, AVanishedDepthReceiverEndsTheTaskAtOnceAndCancelsTheRequest) {
  GatewaySim sim({"--no-stream"});  // a quiet market: nothing arrives after the initial book
  {
    // The client is a temporary, so from here on the test holds no reference to the connection
    // itself.
    auto feed = varnel::ibkr::subscribe_depth(connect(sim.port()), "AAPL", 5);
    // Waiting for a first row makes sure that the request has been answered, so closing ends a
    // running stream and not a pending request.
    auto first = run(feed.receiver.recv());
    ASSERT_TRUE(first);
    feed.receiver.close();  // the publishing loop has gone
    // The join returns only if the task notices the closed receiver by itself, since no further
    // row comes to wake it.
    run(feed.task.join());  // the task ends without another row
  }
  EXPECT_EQ(log_.matching("Market depth stream ended for AAPL").size(), 1u);
  // The cancel travels to the simulator on its own time and may arrive after the task has ended,
  // so this waits for it before reading the lists.
  ASSERT_TRUE(sim.wait_for_request("CANCEL_MKT_DEPTH"));
  auto request = sim.requests_of("REQ_MKT_DEPTH").at(0);
  auto cancel = sim.requests_of("CANCEL_MKT_DEPTH").at(0);
  // TWS matches a cancel by request id, so any other id would leave the depth request running.
  EXPECT_EQ(cancel["req_id"], request["req_id"]);
  EXPECT_EQ(cancel["smart"], true);
  EXPECT_EQ(log_.matching("stream ended").size(), 1u);
  EXPECT_TRUE(log_.matching("Failed").empty());
}

TEST_F(SubscriptionTest, AVanishedTradeReceiverEndsTheTaskAtTheNextTradeAndCancelsTheRequest) {
  GatewaySim sim({"--trade-rate", "200"});
  auto client = connect(sim.port());
  {
    // Only the receiver is kept; the other parts of the feed go with the temporary. The receiver
    // itself goes at the closing brace, which is the event under test.
    auto rx = varnel::ibkr::subscribe_trades(client, "AAPL").receiver;
    auto first = run(rx.recv());
    ASSERT_TRUE(first);
    // The time is HH:MM:SS, eight characters; its value depends on the simulator and is not
    // checked.
    EXPECT_EQ(first->time.size(), 8u);
  }
  // The task handle is gone, so the log line is the sign that the task has ended.
  ASSERT_TRUE(log_.wait_for("Trade tick stream ended for AAPL"));
  ASSERT_TRUE(sim.wait_for_request("CANCEL_TICK_BY_TICK_DATA"));
  EXPECT_EQ(sim.requests_of("CANCEL_TICK_BY_TICK_DATA").at(0)["req_id"],
            sim.requests_of("REQ_TICK_BY_TICK_DATA").at(0)["req_id"]);
  // `client` is still held here, so the connection must outlast the subscription that used it.
  EXPECT_TRUE(client->connected());  // the session's own reference keeps the connection
}

TEST_F(SubscriptionTest, ARequestStillUnansweredIsWithdrawnWhenItsReceiverGoes) {
  // No trade ever comes, so TWS never answers the tick-by-tick request.
  GatewaySim sim({"--trade-rate", "0"});
  auto client = connect(sim.port());
  auto feed = varnel::ibkr::subscribe_trades(client, "AAPL");
  // Makes sure that the request is out before the receiver closes; closed earlier, there might be
  // nothing to withdraw.
  ASSERT_TRUE(sim.wait_for_request("REQ_TICK_BY_TICK_DATA"));
  feed.receiver.close();
  // The join must return although the answer to the request never comes.
  run(feed.task.join());
  ASSERT_TRUE(sim.wait_for_request("CANCEL_TICK_BY_TICK_DATA"));
  EXPECT_EQ(sim.requests_of("CANCEL_TICK_BY_TICK_DATA").at(0)["req_id"],
            sim.requests_of("REQ_TICK_BY_TICK_DATA").at(0)["req_id"]);
  // Giving up a request on purpose is not a refusal and must not be logged as one.
  EXPECT_TRUE(log_.matching("Failed").empty());
}

TEST_F(SubscriptionTest, AFullChannelMakesTheTaskWaitAndNoRowIsLost) {
  // A scripted peer numbers its rows (the size is the row's number) and writes them all at once,
  // then closes: the client's socket and channel fill up long before the test takes anything.
  constexpr int kRows = 20000;
  // Builds row i for both the script and the final check. Row 13, for example, is a bid at
  // position 3, priced 100.03, with size 13. The size is unique to the row, while position, side
  // and price repeat every ten rows.
  auto numbered = [](int i) {
    return DepthUpdate{i % 10, "ARCA", DepthOperation::Update, i % 2 ? BookSide::Bid : BookSide::Ask,
                       100.0 + (i % 10) * 0.01, i};
  };
  ScriptedGateway gateway([&](const wire::ClientMessage& m) {
    auto* r = std::get_if<wire::ReqMktDepth>(&m);
    if (!r) return ScriptedGateway::Reply{};
    std::string out;
    for (int i = 0; i < kRows; ++i) {
      const DepthUpdate u = numbered(i);
      // Operation 1 is an update and side i % 2 is 1 for a bid, which matches what numbered()
      // expects.
      out += frames(wire::MarketDepthL2{r->req_id, u.position, u.market_maker, 1, i % 2, u.price,
                                        static_cast<double>(i), true});
    }
    return ScriptedGateway::Reply{out, true};
  });
  auto rx = varnel::ibkr::subscribe_depth(connect(gateway.port()), "AAPL", 10).receiver;
  // Polls for at most 2000 times 10 ms, about 20 seconds, and takes nothing from the channel
  // meanwhile. Should it never fill, the assertion below reports how many records are queued.
  for (int i = 0; i < 2000 && rx.queued() < varnel::ibkr::kChannelCapacity; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(rx.queued(), varnel::ibkr::kChannelCapacity);
  std::this_thread::sleep_for(300ms);  // nobody takes anything: the channel stays at its bound
  EXPECT_EQ(rx.queued(), varnel::ibkr::kChannelCapacity);
  // The stream must not count as ended while rows still wait for room, whatever the peer has done
  // with the connection.
  EXPECT_TRUE(log_.matching("stream ended").empty());
  // Taking the records makes room again, so the waiting task goes on and delivers the rest before
  // the channel closes.
  const auto rows = run(collect(std::move(rx)));
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
  // In order, each once: a reordering, or a duplicate making up for a lost row, fails here.
  for (int i = 0; i < kRows; ++i) {
    // Stops at the first wrong row, as one lost row would shift all the later ones. The price is
    // compared exactly, so it also has to survive the way over the wire.
    ASSERT_EQ(rows[i], numbered(i)) << "row " << i;
  }
  EXPECT_EQ(log_.matching("Market depth stream ended for AAPL").size(), 1u);
}

TEST_F(SubscriptionTest, ADroppedConnectionEndsBothStreamsAfterTheRecordsAlreadyQueued) {
  // The simulator ends the connection after 50 depth rows, so the depth subscription decides when
  // both streams stop.
  GatewaySim sim({"--drop-after-rows", "50", "--rate", "1000", "--trade-rate", "200"});
  auto client = connect(sim.port());
  // Trades first, so the trade request is answered before the depth rows end the connection.
  auto trade_rx = varnel::ibkr::subscribe_trades(client, "AAPL").receiver;
  auto first_trade = run(trade_rx.recv());
  ASSERT_TRUE(first_trade);
  auto depth_rx = varnel::ibkr::subscribe_depth(client, "AAPL", 10).receiver;
  // Gives up the test's own reference, so the subscriptions have to keep the connection alive
  // themselves.
  client.reset();
  auto rows = run(collect(std::move(depth_rx)));
  // The trades are taken only to reach the channel's end. Their number depends on timing and is
  // not checked, while the depth rows must come to exactly 50.
  run(collect(std::move(trade_rx)));
  EXPECT_EQ(rows.size(), 50u);
  // Each stream reports its end once, even though a single dropped connection ended both.
  EXPECT_EQ(log_.matching("Market depth stream ended for AAPL").size(), 1u);
  EXPECT_EQ(log_.matching("Trade tick stream ended for AAPL").size(), 1u);
  EXPECT_TRUE(log_.matching("Failed").empty());
  // The simulator's first notice comes right after its initial book, between two rows.
  EXPECT_EQ(log_.matching("Depth notice for AAPL: Exchanges - Depth:").size(), 1u);
}

}  // namespace
