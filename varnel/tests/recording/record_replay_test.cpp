// varnel_record against the live simulator, then varnel_gateway_sim --replay of its file into the
// client: what the client builds from the replay is what the recorded rows build.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "support/gateway_sim.hpp"
#include "recording/processes.hpp"
#include "support/run_blocking.hpp"
#include "varnel/book.hpp"
#include "varnel/ibkr.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/recording.hpp"
#include "varnel/runtime/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using varnel::testing::Child;
using varnel::testing::Exit;
using varnel::testing::GatewaySim;
using varnel::testing::TempDir;
namespace book = varnel::book;
namespace ibkr = varnel::ibkr;
namespace rec = varnel::recording;
namespace wire = varnel::ibkr::wire;

// Turns a book into text so that two books can be compared and a difference read in the failure
// message. The rows go through a map sorted by position, so the order in which the book stores
// them does not matter. A bid at position 0 might read "bid 0 ARCA 189.25 250.5".
std::string book_text(const book::L2Book& b) {
  std::string out;
  for (auto [side, rows] : {std::pair{"bid", &b.bids}, std::pair{"ask", &b.asks}}) {
    std::map<std::int32_t, const book::BookRow*> by_position;
    // Only pointers into the book are kept, so the book must not change while the text is being
    // built.
    for (const auto& [position, row] : *rows) by_position[position] = &row;
    for (const auto& [position, row] : by_position) {
      out += fmt::format("{} {} {} {} {}\n", side, position, row->market_maker, row->price, row->size);
    }
  }
  return out;
}

// A recording decoded the way the client decodes the same messages.
struct Decoded {
  std::unique_ptr<rec::Recording> file;
  std::vector<book::DepthUpdate> rows;
  std::vector<ibkr::TradeUpdate> trades;
  std::vector<wire::ContractData> details;
};

// Sorts messages by their decoded type, not by the record kind, and keeps file order within each
// list. That order matters for the rows, because each one is an update applied to the book left by
// those before it. Both depth message types end up in the same list; other messages, such as
// errors and the end of the details, are skipped.
Decoded decode(const std::filesystem::path& path) {
  Decoded d;
  auto loaded = rec::load(path);
  if (!loaded) throw std::runtime_error(loaded.error());
  // The recording is held by a unique_ptr, so it has to be moved out of the result.
  d.file = std::move(loaded).value();
  const int sv = d.file->parsed.header.server_version;
  for (const auto& r : d.file->parsed.records) {
    auto m = wire::decode_server_message(r.payload, sv).value();
    if (auto* l2 = std::get_if<wire::MarketDepthL2>(&m)) d.rows.push_back(ibkr::depth_update(*l2));
    if (auto* row = std::get_if<wire::MarketDepth>(&m)) d.rows.push_back(ibkr::depth_update(*row));
    if (auto* tick = std::get_if<wire::TickByTick>(&m)) d.trades.push_back(ibkr::trade_update(*tick));
    if (auto* cd = std::get_if<wire::ContractData>(&m)) d.details.push_back(*cd);
  }
  return d;
}

// The program comes first because Child starts argv[0] as a path, without searching PATH. The
// symbol goes last, behind any extra options.
std::vector<std::string> recorder_args(std::uint16_t port, const std::filesystem::path& out,
                                       std::vector<std::string> extra = {}) {
  std::vector<std::string> args{VARNEL_RECORD, "--host", "127.0.0.1", "--port", std::to_string(port),
                                "--out", out.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("AAPL");
  return args;
}

// Waits until the recorder has written this many depth rows' worth of file, or gives up.
bool wait_for_bytes(const std::filesystem::path& file, std::uintmax_t bytes, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    // On an error file_size returns the largest possible value, which would pass the comparison.
    // The check of ec is what keeps a file that does not exist yet from counting as big enough.
    if (std::filesystem::file_size(file, ec) >= bytes && !ec) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// What a client receives from a replaying simulator: details, then `rows` depth rows and
// `trades` trades through the same subscription tasks the viewer uses.
struct Received {
  std::vector<wire::ContractData> details;
  std::vector<book::DepthUpdate> rows;
  std::vector<ibkr::TradeUpdate> trades;
};

// Takes exactly the requested number of rows and trades and then returns, without waiting for the
// streams to end. Both subscriptions are opened before either is drained; the rows are taken first
// and the trades after them, so the order between the two streams is not compared. If fewer arrive
// and the stream stays open, the caller's time limit is what ends the wait.
asio::awaitable<Received> receive(std::uint16_t port, std::size_t rows, std::size_t trades) {
  varnel::config::Args args;
  args.host = "127.0.0.1";
  args.port = port;
  auto client = co_await ibkr::connect(args);
  if (!client) throw std::runtime_error(client.error());
  Received got;
  auto details = co_await client.value()->contract_details(wire::stock_contract("AAPL"));
  if (!details) throw std::runtime_error(details.error());
  got.details = details.value();
  auto depth = ibkr::subscribe_depth(client.value(), "AAPL", 10).receiver;
  auto ticks = ibkr::subscribe_trades(client.value(), "AAPL").receiver;
  while (got.rows.size() < rows) {
    auto row = co_await depth.recv();
    if (!row) throw std::runtime_error("the depth stream ended early");
    got.rows.push_back(std::move(*row));
  }
  while (got.trades.size() < trades) {
    auto trade = co_await ticks.recv();
    if (!trade) throw std::runtime_error("the trade stream ended early");
    got.trades.push_back(std::move(*trade));
  }
  co_return got;
}

// Simulators and children are locals of the tests, so they are destroyed before these members: the
// processes are gone by the time the folder is removed.
class RecordReplay : public ::testing::Test {
 protected:
  TempDir dir;
  varnel::runtime::Runtime runtime{2};
};

TEST_F(RecordReplay, TheReplayBuildsTheRecordedBook) {
  // 1200 taken: the recorder moves on to 1201 as the viewer would.
  GatewaySim live({"--seed", "7", "--rate", "3000", "--trade-rate", "40", "--ids-in-use", "1200"});
  const auto file = dir / "aapl.cvrec";
  Child recorder(recorder_args(live.port(), file), dir / "recorder.out");
  // The size stands in for a row count, since the file is still being written. It yields the more
  // than 500 rows asserted below as long as the file averages under 120 bytes for each row, trades
  // and details included.
  ASSERT_TRUE(wait_for_bytes(file, 60'000, 30s)) << recorder.output();
  // SIGINT lets the recorder finish its file; the end record checked below has this signal as its
  // reason. SIGKILL would leave it no chance to write one.
  recorder.signal(SIGINT);
  const Exit exit = recorder.wait();
  ASSERT_EQ(exit.code, 0) << exit.output;
  EXPECT_NE(exit.output.find("client id 1201"), std::string::npos) << exit.output;
  EXPECT_EQ(exit.output.find('\r'), std::string::npos) << "no progress line on a pipe";

  // Decoded only after the recorder has exited, when nothing more is written to the file.
  const Decoded recorded = decode(file);
  const auto& parsed = recorded.file->parsed;
  EXPECT_EQ(parsed.damage, "");
  EXPECT_EQ(parsed.header.symbol, "AAPL");
  EXPECT_EQ(parsed.header.server_version, 193);
  EXPECT_EQ(parsed.header.depth_rows, 10);
  ASSERT_TRUE(parsed.end.has_value());
  EXPECT_EQ(parsed.end->cause, rec::EndCause::Stopped);
  EXPECT_EQ(parsed.end->reason, "SIGINT");
  ASSERT_GT(recorded.rows.size(), 500u);
  ASSERT_FALSE(recorded.details.empty());

  // The replay has to deliver as many rows and trades as were decoded from the file; with fewer,
  // the receiving task would throw or run into the 60 seconds.
  GatewaySim replay({"--replay", file.string(), "--speed", "0"});
  const Received got = varnel::testing::run_blocking(
      runtime.executor(), receive(replay.port(), recorded.rows.size(), recorded.trades.size()), 60s);

  // Both books start empty and take their rows through the same apply, so a difference in the text
  // comes from the rows that the replay delivered.
  book::L2Book from_file("AAPL"), from_replay("AAPL");
  for (const auto& row : recorded.rows) from_file.apply(row);
  for (const auto& row : got.rows) from_replay.apply(row);
  EXPECT_EQ(book_text(from_replay), book_text(from_file));
  // Two empty books would also compare equal, so this makes sure that there was something to
  // compare.
  EXPECT_FALSE(book_text(from_file).empty());
  // The sizes have to match before the loop, which uses one index for both lists.
  ASSERT_EQ(got.trades.size(), recorded.trades.size());
  for (std::size_t i = 0; i < got.trades.size(); ++i) {
    EXPECT_EQ(got.trades[i].price, recorded.trades[i].price) << i;
    EXPECT_EQ(got.trades[i].size, recorded.trades[i].size) << i;
    EXPECT_EQ(got.trades[i].time, recorded.trades[i].time) << i;
  }
  ASSERT_EQ(got.details.size(), recorded.details.size());
  for (std::size_t i = 0; i < got.details.size(); ++i) {
    // A copy, so that the request id can be replaced before all the other fields are compared at
    // once.
    auto expected = recorded.details[i];
    expected.req_id = got.details[i].req_id;  // the client's own id
    EXPECT_EQ(got.details[i], expected);
  }
}

TEST_F(RecordReplay, ALostGatewayEndsTheRecordingWithExitOneAndAWholeFile) {
  GatewaySim live({"--rate", "3000", "--drop-after-rows", "400"});
  const auto file = dir / "lost.cvrec";
  // No signal is sent here: the recorder has to notice the lost connection and exit by itself
  // within the default limit of 30 seconds.
  const Exit exit = varnel::testing::run(recorder_args(live.port(), file), dir / "recorder.out");
  EXPECT_EQ(exit.code, 1) << exit.output;
  EXPECT_NE(exit.output.find("the gateway went away"), std::string::npos) << exit.output;
  const Decoded recorded = decode(file);
  EXPECT_EQ(recorded.file->parsed.damage, "");
  ASSERT_TRUE(recorded.file->parsed.end.has_value());
  EXPECT_EQ(recorded.file->parsed.end->cause, rec::EndCause::GatewayLost);
  EXPECT_EQ(recorded.rows.size(), 400u);  // every row the simulator sent before it dropped the line
}

// Tells failures before and after the connection apart. With nothing listening no file may appear,
// while a gateway that answers with an error leaves a readable file whose end record has the cause
// Failed.
TEST_F(RecordReplay, TheRecorderExitsWithTheReasonWhenItCannotRecord) {
  GatewaySim unknown({"--unknown-symbol", "AAPL"});
  GatewaySim refused({"--refuse-depth", "309"});
  const std::uint16_t nobody = varnel::testing::unused_port();
  const struct {
    const char* name;
    std::uint16_t port;
    const char* text;
    bool file_written;
  } cases[] = {
      {"unknown symbol", unknown.port(), "200", true},
      {"depth refused", refused.port(), "309", true},
      {"nothing listening", nobody, "could not connect to TWS", false},
  };
  for (const auto& c : cases) {
    const auto file = dir / (std::string(c.name) + ".cvrec");
    // The cases share one output file; Child truncates it at each start, so the text searched
    // belongs to this run alone.
    const Exit exit = varnel::testing::run(recorder_args(c.port, file), dir / "recorder.out");
    EXPECT_EQ(exit.code, 1) << c.name << ": " << exit.output;
    EXPECT_NE(exit.output.find(c.text), std::string::npos) << c.name << ": " << exit.output;
    ASSERT_EQ(std::filesystem::exists(file), c.file_written) << c.name;
    // Without a file there is nothing to decode, and decode would throw.
    if (!c.file_written) continue;
    const Decoded recorded = decode(file);
    ASSERT_TRUE(recorded.file->parsed.end.has_value()) << c.name;
    EXPECT_EQ(recorded.file->parsed.end->cause, rec::EndCause::Failed) << c.name;
  }
  // An existing file is never overwritten.
  const auto existing = dir / "unknown symbol.cvrec";
  // This is the file left by the first case, whose name is built from that case's name, so
  // renaming the case breaks this part.
  const auto size = std::filesystem::file_size(existing);
  // This gateway refuses depth, so the exit code would be 1 in either case. The message and the
  // unchanged size are what show that the existing file stopped the recorder.
  const Exit again = varnel::testing::run(recorder_args(refused.port(), existing), dir / "recorder.out");
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.output.find("the file exists"), std::string::npos) << again.output;
  EXPECT_EQ(std::filesystem::file_size(existing), size);
}

}  // namespace
