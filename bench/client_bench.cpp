// Depth rows per second from the simulator's flood over loopback, through the TWS API client, the
// depth subscription task and its bounded channel, to a consumer that drains it; and the process
// CPU time that costs.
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

#include "summary.hpp"
#include "support/gateway_sim.hpp"
#include "varnel/ibkr.hpp"
#include "varnel/ibkr/client.hpp"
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

// Drains the depth channel of one flood; timed from the end of the initial book to the last row.
asio::awaitable<std::optional<FloodResult>> drain_flood(std::uint16_t port, std::uint64_t flood) {
  varnel::config::Args args;
  args.port = port;
  auto client = co_await varnel::ibkr::connect(args);
  if (!client) co_return std::nullopt;
  auto rx = varnel::ibkr::subscribe_depth(std::move(client).value(), "AAPL", 10).receiver;
  FloodResult result;
  auto started = std::chrono::steady_clock::now();
  double cpu_started = 0;
  // Drained as the viewer's depth loop does: every queued row at once, then a wait for more.
  std::vector<varnel::book::DepthUpdate> rows;
  while (result.rows < kInitialRows + flood) {
    rows.clear();
    if (rx.try_recv_some(rows, kInitialRows + flood - result.rows) == 0) {
      if (rx.ended()) co_return std::nullopt;
      co_await rx.ready();
      continue;
    }
    for (const auto& row : rows) {
      benchmark::DoNotOptimize(row.price);
      if (++result.rows == kInitialRows) {
        started = std::chrono::steady_clock::now();
        cpu_started = process_cpu_seconds();
      }
    }
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  result.cpu_seconds = process_cpu_seconds() - cpu_started;
  result.rows -= kInitialRows;
  co_return result;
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

const bool kFigures[] = {
    varnel::bench::counter_figure("BM_ClientFlood/1000000/iterations:1/manual_time", "rows_per_s",
                                  "client_rows_per_s", "rows/s"),
    varnel::bench::counter_figure("BM_ClientFlood/1000000/iterations:1/manual_time",
                                  "cpu_s_per_million_rows", "client_cpu_s_per_million_rows", "s"),
};

}  // namespace
