// varnel_gateway_sim --replay on small recordings written here: which files it serves, what a
// client sees of them, and the switches that shape the replay.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "support/gateway_sim.hpp"
#include "recording/processes.hpp"
#include "support/run_blocking.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/ibkr/wire.hpp"
#include "varnel/recording.hpp"
#include "varnel/runtime/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using varnel::testing::GatewaySim;
using varnel::testing::TempDir;
namespace ibkr = varnel::ibkr;
namespace rec = varnel::recording;
namespace wire = varnel::ibkr::wire;

// Runs the simulator as a separate process on recordings written to a temporary directory and
// checks what a real client receives over the socket, or, for refused files, the exit code and
// output. small_recording() builds the bytes the serving tests share; connect() and take() are the
// client's side as coroutines, which the fixture's run() drives from the test thread. Coroutine
// bodies use EXPECT and co_return, because the ASSERT macros contain a plain return, which a
// coroutine cannot have.
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int32_t kRecordedDepthId = 77;  // ids the recorder had; the replay uses the client's

template <class Message>
std::string payload(const Message& m) {
  // encode() yields a whole frame; the four bytes cut off are its length prefix, since a record
  // holds the message alone.
  return wire::encode(m, 193).value().substr(4);
}

// In the TWS API operation 0 is an insert, side 1 the bid and side 0 the ask.
wire::MarketDepthL2 row(std::int32_t position, int side, double price, double size) {
  return {kRecordedDepthId, position, "ARCA", 0, side, price, size, true};
}

// Contract details, three depth rows and a trade over one second, then the end record.
std::string small_recording() {
  // The 193 must stay equal to the version payload() encodes at, as the header tells the replay
  // how to read the records.
  std::string bytes = rec::encode_header({"AAPL", 193, 0, "0.1.0", 10});
  wire::ContractData details;
  details.req_id = 5;
  details.symbol = "AAPL";
  details.long_name = "APPLE INC";
  rec::append_record(bytes, 0, rec::RecordKind::ContractDetails, payload(details));
  rec::append_record(bytes, 0, rec::RecordKind::ContractDetails, payload(wire::ContractDataEnd{5}));
  // Both rows at 1 s carry the same time, so the only gap between depth rows is the second up to
  // the last one.
  rec::append_record(bytes, 1 * kSecond, rec::RecordKind::Depth, payload(row(0, 1, 189.25, 100)));
  rec::append_record(bytes, 1 * kSecond, rec::RecordKind::Depth, payload(row(0, 0, 189.27, 200)));
  // Its id 78 differs from the depth id, and 1736951109 is 2025-01-15 14:25:09 UTC, which the past
  // prints test relies on.
  rec::append_record(bytes, kSecond + kSecond / 2, rec::RecordKind::Trades,
                     payload(wire::TickByTick{78, 2, 1736951109, 189.26, 100.0, 0, "NASDAQ", "", 0, 0, {}, {}, 0}));
  rec::append_record(bytes, 2 * kSecond, rec::RecordKind::Depth, payload(row(1, 1, 189.24, 300)));
  rec::append_record(bytes, 2 * kSecond, rec::RecordKind::End, rec::encode_end({rec::EndCause::Stopped, "SIGINT"}));
  return bytes;
}

class Replay : public ::testing::Test {
 protected:
  // The temporary stream is closed at the end of its statement, so the file is complete before the
  // simulator is started on it. Writing the same name again replaces the content.
  std::string write(const std::string& name, const std::string& bytes) {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // Blocks until the body is done. The tests pass coroutines made from [&] lambdas, whose closure
  // lives only to the end of the calling expression, so returning earlier would leave the captures
  // dangling.
  template <class T>
  T run(asio::awaitable<T> body) {
    return varnel::testing::run_blocking(runtime.executor(), std::move(body), 30s);
  }

  // Declared before the runtime and so destroyed after it. A simulator local to a test goes before
  // both.
  TempDir dir;
  varnel::runtime::Runtime runtime{2};
};

asio::awaitable<std::shared_ptr<ibkr::Client>> connect(std::uint16_t port) {
  auto client = co_await ibkr::Client::connect(co_await asio::this_coro::executor, "127.0.0.1", port, 1100);
  // A failed connect becomes an exception, so callers use the client without a check.
  if (!client) throw std::runtime_error(client.error());
  co_return client.value();
}

// The next `n` depth rows and notices of a subscription.
asio::awaitable<std::vector<ibkr::DepthItem>> take(ibkr::DepthSubscription& depth, std::size_t n) {
  std::vector<ibkr::DepthItem> items;
  while (items.size() < n) {
    auto item = co_await depth.next();
    // An early end throws instead of giving a shorter vector, so callers may index up to n - 1.
    if (!item) throw std::runtime_error("the depth stream ended");
    items.push_back(std::move(*item));
  }
  co_return items;
}

TEST_F(Replay, RefusesFilesItCannotReadWithAClearTextAndExitOne) {
  std::string newer = rec::encode_header({"AAPL", 193, 0, "9.0", 10});
  // The format version follows the magic, so this header passes the magic check and is refused for
  // its version.
  newer[rec::kMagic.size()] = 2;
  // The random bytes are given with a length because they contain a zero byte, where a plain
  // conversion from the literal would stop.
  const struct {
    const char* name;
    std::string bytes;
    const char* text;
  } cases[] = {
      {"empty", "", "empty file"},
      {"wrong magic", "PK\x03\x04 not a recording", "wrong magic"},
      {"newer version", newer, "newer Corvane"},
      {"random bytes", std::string("\x91\x07\xee\x13\x00\xff\x42\x42", 8) + std::string(500, '\x5a'), "wrong magic"},
  };
  for (const auto& c : cases) {
    const auto file = write("bad.cvrec", c.bytes);
    const auto exit = varnel::testing::run({VARNEL_GATEWAY_SIM, "--port", "0", "--replay", file}, dir / "sim.out");
    EXPECT_EQ(exit.code, 1) << c.name << ": " << exit.output;
    EXPECT_NE(exit.output.find(c.text), std::string::npos) << c.name << ": " << exit.output;
    // The refusal has to come before the simulator announces a port, or a client could connect to
    // a replay with nothing to play.
    EXPECT_EQ(exit.output.find("listening"), std::string::npos) << c.name;
  }
  const auto missing = varnel::testing::run(
      {VARNEL_GATEWAY_SIM, "--port", "0", "--replay", (dir / "missing.cvrec").string()}, dir / "sim.out");
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.output.find("missing.cvrec: cannot open"), std::string::npos) << missing.output;
}

TEST_F(Replay, ServesTheRecordedSymbolWithTheClientsIdsAndRefusesOthers) {
  GatewaySim sim({"--replay", write("aapl.cvrec", small_recording()), "--speed", "0"});
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect(sim.port());
    // Asked for in lower case, the symbol must still match the recorded AAPL.
    auto details = co_await client->contract_details(wire::stock_contract("aapl"));
    EXPECT_TRUE(details.ok()) << details.error();
    if (details.ok()) {
      EXPECT_EQ(details->size(), 1u);
      EXPECT_EQ(details->front().long_name, "APPLE INC");
    }
    auto other = co_await client->contract_details(wire::stock_contract("MSFT"));
    // Success is mapped to the empty string, so this fails both on an unexpected answer and on an
    // error without text.
    EXPECT_NE(other.ok() ? std::string() : other.error(), std::string()) << "MSFT is not in the recording";
    if (!other.ok()) {
      EXPECT_NE(other.error().find("TWS error 200"), std::string::npos) << other.error();
    }
    auto other_depth = co_await client->market_depth(wire::stock_contract("MSFT"), 10, true);
    EXPECT_FALSE(other_depth.ok());
    auto other_trades = co_await client->tick_by_tick(wire::stock_contract("MSFT"), "AllLast", 0, false);
    EXPECT_FALSE(other_trades.ok());

    auto depth = co_await client->market_depth(wire::stock_contract("AAPL"), 10, true);
    EXPECT_TRUE(depth.ok());
    if (!depth.ok()) co_return;
    // Were the two ids equal, rows sent with the recorded id would arrive as well and the routing
    // would go unchecked.
    EXPECT_NE(depth->request_id(), kRecordedDepthId);
    const auto items = co_await take(depth.value(), 3);  // routed by the client's id, or not at all
    const auto& last = std::get<wire::MarketDepthL2>(items[2]);
    EXPECT_EQ(last.position, 1);
    EXPECT_EQ(last.price, 189.24);
    // The row recorded at 2 s has already arrived, yet the trade recorded at 1.5 s must still
    // come: depth running ahead may not use up the trades.
    auto trades = co_await client->tick_by_tick(wire::stock_contract("AAPL"), "AllLast", 0, false);
    EXPECT_TRUE(trades.ok()) << (trades.ok() ? "" : trades.error());
    if (!trades.ok()) co_return;
    auto trade = co_await trades->next();
    EXPECT_TRUE(trade && std::get<wire::TickByTick>(*trade).price == 189.26);
  }());
}

// Past prints from a replay are the recording's prints it has played on that connection: none at
// its start (a recording holds nothing from before its first record), the played ones later.
TEST_F(Replay, PastPrintsAreTheRecordedPrintsPlayedBeforeTheRequest) {
  GatewaySim sim({"--replay", write("aapl.cvrec", small_recording()), "--speed", "0"});
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect(sim.port());
    wire::ReqHistoricalTicks ask;
    ask.contract = wire::stock_contract("AAPL");
    ask.end_date_time = "20250115-14:25:09";
    ask.number_of_ticks = 1000;
    // Must come before the trade subscription. The end time names the very second of the recorded
    // print, so the empty answer is checked before anything has been played.
    auto before = co_await client->historical_ticks(ask, 10s);
    EXPECT_TRUE(before.ok() && before->empty()) << "nothing played yet";

    // With 1000 past ticks asked for, the stream opens with a batch of them, here empty. With 0,
    // as in the test above, the first item is the trade itself.
    auto trades = co_await client->tick_by_tick(wire::stock_contract("AAPL"), "AllLast", 1000, false);
    EXPECT_TRUE(trades.ok());
    if (!trades.ok()) co_return;
    auto first = co_await trades->next();
    EXPECT_TRUE(first && std::get<wire::HistoricalTicksLast>(*first).ticks.empty()) << "the batch: none yet";
    auto live = co_await trades->next();
    EXPECT_TRUE(live && std::get<wire::TickByTick>(*live).price == 189.26);

    // One second after the print, so that it lies before the end of the requested range.
    ask.end_date_time = "20250115-14:25:10";
    auto played = co_await client->historical_ticks(ask, 10s);
    EXPECT_TRUE(played.ok()) << (played.ok() ? "" : played.error());
    if (!played.ok()) co_return;
    EXPECT_EQ(played.value(), (std::vector<wire::HistoricalTickLast>{{1736951109, 0, 189.26, 100.0, "NASDAQ", ""}}));
  }());
}

TEST_F(Replay, KeepsTheRecordedGapsDividedBySpeed) {
  // Rows at 1 s and 2 s of the recording: at --speed 4 the last comes 0.25 s after the first at
  // the earliest. (Late is the machine's business; early is the simulator's fault.)
  GatewaySim sim({"--replay", write("aapl.cvrec", small_recording()), "--speed", "4"});
  const double gap = run([&]() -> asio::awaitable<double> {
    auto client = co_await connect(sim.port());
    auto depth = co_await client->market_depth(wire::stock_contract("AAPL"), 10, true);
    if (!depth) throw std::runtime_error(depth.error());
    // Taken after the subscription succeeded, so the clock starts slightly late and the measured
    // gap can be a little under the real one.
    const auto first = std::chrono::steady_clock::now();  // the first row has arrived
    (void)co_await take(depth.value(), 3);                  // it is still queued, as is the second
    co_return std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
  }());
  // (2 s - 1 s) / 4 is 0.25 s; the 10 ms below that allow for the late start of the clock.
  EXPECT_GE(gap, 0.24);
}

TEST_F(Replay, LoopStartsOverAfterADepthReset) {
  GatewaySim sim({"--replay", write("aapl.cvrec", small_recording()), "--speed", "0", "--loop"});
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect(sim.port());
    auto depth = co_await client->market_depth(wire::stock_contract("AAPL"), 10, true);
    if (!depth) throw std::runtime_error(depth.error());
    // Eleven items: rows at 0 to 2, a notice at 3, rows at 4 to 6, a notice at 7, rows at 8 to 10.
    const auto items = co_await take(depth.value(), 3 + 1 + 3 + 1 + 3);
    for (std::size_t round_start : {3u, 7u}) {
      const auto* reset = std::get_if<ibkr::Notice>(&items[round_start]);
      // 317 is the TWS code for a depth reset, which tells the client to empty its book before the
      // rows come again.
      EXPECT_TRUE(reset && reset->code == 317) << round_start;
      // Each round is compared with the first, for example items[5] with items[1], both 189.27.
      for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(std::get<wire::MarketDepthL2>(items[round_start + 1 + i]).price,
                  std::get<wire::MarketDepthL2>(items[i]).price);
      }
    }
  }());
}

TEST_F(Replay, ACutFilePlaysItsWholeRecords) {
  std::string bytes = small_recording();
  bytes.resize(bytes.size() - 30);  // inside the last depth row: two rows remain whole
  // Dropping the line gives the last next() an end to return, so the absence of a third row shows
  // without waiting for a timeout.
  GatewaySim sim({"--replay", write("cut.cvrec", bytes), "--speed", "0", "--drop-after-rows", "2"});
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect(sim.port());
    auto depth = co_await client->market_depth(wire::stock_contract("AAPL"), 10, true);
    if (!depth) throw std::runtime_error(depth.error());
    const auto items = co_await take(depth.value(), 2);
    EXPECT_EQ(std::get<wire::MarketDepthL2>(items[1]).price, 189.27);
    // --drop-after-rows 2 closes the line after them, as in live mode: nothing else was sent.
    EXPECT_FALSE(co_await depth->next());
  }());
}

}  // namespace
