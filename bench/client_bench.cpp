// Depth rows per second from the simulator's flood over loopback, through the TWS API client, the
// depth subscription task and its bounded channel, to a consumer that drains it; and the process
// CPU time that costs. Beside it, the same flood read by a bare socket that only splits frames.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include "summary.hpp"
#include "support/gateway_sim.hpp"
#include "varnel/ibkr.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/ibkr/wire.hpp"
#include "varnel/log.hpp"
#include "varnel/runtime/runtime.hpp"

namespace {

// The simulator's initial book at 10 rows per side, before the flood starts.
constexpr std::uint64_t kInitialRows = 20;

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

struct FloodResult {
  double seconds = 0;
  double cpu_seconds = 0;
  std::uint64_t rows = 0;
};

// Counts a flood's depth rows; the clocks start once the initial book is in, so only the flood
// is timed.
class FloodCount {
 public:
  explicit FloodCount(std::uint64_t flood) : total_(kInitialRows + flood) {}
  bool done() const { return result_.rows >= total_; }
  std::uint64_t left() const { return total_ - result_.rows; }
  void row() {
    if (++result_.rows == kInitialRows) {
      started_ = std::chrono::steady_clock::now();
      cpu_started_ = process_cpu_seconds();
    }
  }
  FloodResult finish() {
    result_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    result_.cpu_seconds = process_cpu_seconds() - cpu_started_;
    result_.rows -= kInitialRows;
    return result_;
  }

 private:
  std::uint64_t total_;
  FloodResult result_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  double cpu_started_ = 0;
};

// Drains the depth channel of one flood; timed from the end of the initial book to the last row.
asio::awaitable<std::optional<FloodResult>> drain_flood(std::uint16_t port, std::uint64_t flood) {
  varnel::config::Args args;
  args.port = port;
  auto client = co_await varnel::ibkr::connect(args);
  if (!client) co_return std::nullopt;
  auto rx = varnel::ibkr::subscribe_depth(std::move(client).value(), "AAPL", 10).receiver;
  FloodCount count(flood);
  // Drained as the viewer's depth loop does: every queued row at once, then a wait for more.
  std::vector<varnel::book::DepthUpdate> rows;
  while (!count.done()) {
    rows.clear();
    if (rx.try_recv_some(rows, count.left()) == 0) {
      if (rx.ended()) co_return std::nullopt;
      co_await rx.ready();
      continue;
    }
    for (const auto& row : rows) {
      benchmark::DoNotOptimize(row.price);
      count.row();
    }
  }
  co_return count.finish();
}

// The operations' log lines would interleave with the table.
class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return c; }
};

void BM_ClientFlood(benchmark::State& state) {
  const auto flood = static_cast<std::uint64_t>(state.range(0));
  NullBuffer null_buffer;
  std::ostream null_stream(&null_buffer);
  varnel::log::install_for_test(null_stream, false);
  FloodResult total;
  for (auto _ : state) {
    varnel::runtime::Runtime rt(2);
    varnel::testing::GatewaySim sim({"--flood", std::to_string(flood), "--trade-rate", "0"});
    std::promise<std::optional<FloodResult>> done;
    auto result = done.get_future();
    asio::co_spawn(rt.executor(), drain_flood(sim.port(), flood),
                   [&done](std::exception_ptr e, std::optional<FloodResult> r) {
                     done.set_value(e ? std::nullopt : std::move(r));
                   });
    auto r = result.get();
    if (!r) {
      state.SkipWithError("the flood did not arrive");
      break;
    }
    state.SetIterationTime(r->seconds);
    total.seconds += r->seconds;
    total.cpu_seconds += r->cpu_seconds;
    total.rows += r->rows;
  }
  varnel::log::install();
  if (total.seconds > 0) {
    state.counters["rows_per_s"] = static_cast<double>(total.rows) / total.seconds;
    state.counters["cpu_s_per_million_rows"] = total.cpu_seconds / (static_cast<double>(total.rows) / 1e6);
  }
}
BENCHMARK(BM_ClientFlood)
    ->Arg(1000000)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);

// The floor under the client's flood: the same simulator and flood over loopback, read by a bare
// blocking socket that only splits the stream into frames and counts the depth rows, nothing
// decoded, routed or queued. What the simulator and the kernel deliver on this machine.
std::optional<FloodResult> read_flood_frames(std::uint16_t port, std::uint64_t flood) {
  namespace wire = varnel::ibkr::wire;
  using asio::ip::tcp;
  asio::io_context io;
  tcp::socket socket(io);
  std::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return std::nullopt;
  socket.set_option(tcp::no_delay(true), ec);
  wire::FrameReader frames;
  const auto read_some = [&] {
    auto room = frames.prepare(64 * 1024);
    const std::size_t n = socket.read_some(asio::buffer(room.data(), room.size()), ec);
    frames.commit(n);
    return !ec;
  };
  const auto next_frame = [&]() -> std::optional<std::string_view> {
    for (;;) {
      auto frame = frames.next();
      if (!frame.ok()) return std::nullopt;
      if (frame.value()) return *frame.value();
      if (!read_some()) return std::nullopt;
    }
  };
  asio::write(socket, asio::buffer(wire::encode_client_hello()), ec);
  const auto hello_frame = next_frame();
  if (ec || !hello_frame) return std::nullopt;
  const auto hello = wire::decode_server_hello(*hello_frame);
  if (!hello) return std::nullopt;
  const int version = hello.value().server_version;
  std::string requests;
  if (!wire::encode_to(requests, wire::StartApi{1300, {}}, version) ||
      !wire::encode_to(requests, wire::ReqMktDepth{7, wire::stock_contract("AAPL"), 10, true, {}}, version)) {
    return std::nullopt;
  }
  asio::write(socket, asio::buffer(requests), ec);
  if (ec) return std::nullopt;
  const std::string_view depth_id = "13";  // MARKET_DEPTH_L2, the first field of its frames
  FloodCount count(flood);
  while (!count.done()) {
    const auto frame = next_frame();
    if (!frame) return std::nullopt;
    if (frame->size() <= depth_id.size() || frame->substr(0, depth_id.size()) != depth_id ||
        (*frame)[depth_id.size()] != '\0') {
      continue;
    }
    count.row();
  }
  return count.finish();
}

void BM_ClientFloodFloor(benchmark::State& state) {
  const auto flood = static_cast<std::uint64_t>(state.range(0));
  FloodResult total;
  for (auto _ : state) {
    varnel::testing::GatewaySim sim({"--flood", std::to_string(flood), "--trade-rate", "0"});
    auto r = read_flood_frames(sim.port(), flood);
    if (!r) {
      state.SkipWithError("the flood did not arrive");
      break;
    }
    state.SetIterationTime(r->seconds);
    total.seconds += r->seconds;
    total.rows += r->rows;
  }
  if (total.seconds > 0) state.counters["rows_per_s"] = static_cast<double>(total.rows) / total.seconds;
}
BENCHMARK(BM_ClientFloodFloor)
    ->Arg(1000000)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);

const bool kFigures[] = {
    varnel::bench::counter_figure("BM_ClientFlood/1000000/iterations:1/manual_time", "rows_per_s",
                                  "client_rows_per_s", "rows/s"),
    varnel::bench::counter_figure("BM_ClientFlood/1000000/iterations:1/manual_time",
                                  "cpu_s_per_million_rows", "client_cpu_s_per_million_rows", "s"),
    varnel::bench::counter_figure("BM_ClientFloodFloor/1000000/iterations:1/manual_time", "rows_per_s",
                                  "client_floor_rows_per_s", "rows/s"),
};

}  // namespace
