// Depth rows per second from the simulator's flood over loopback, through the TWS API client, the
// depth subscription task and its bounded channel, to a consumer that drains it; and the process
// CPU time that costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>

#include "summary.hpp"
#include "varnel/ibkr.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/log.hpp"
#include "varnel/runtime/runtime.hpp"

extern char** environ;

namespace {

// The simulator's initial book at 10 rows per side, before the flood starts.
constexpr std::uint64_t kInitialRows = 20;

// varnel_gateway_sim on a free port of 127.0.0.1, killed on destruction.
class Simulator {
 public:
  explicit Simulator(std::vector<std::string> args) {
    args.insert(args.begin(), {VARNEL_GATEWAY_SIM, "--port", "0"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) throw std::runtime_error("could not start the simulator");
    stdout_ = fdopen(out[0], "r");
    char line[128] = {};
    unsigned port = 0;
    if (!fgets(line, sizeof line, stdout_) || std::sscanf(line, "listening on 127.0.0.1:%u", &port) != 1) {
      throw std::runtime_error("the simulator did not print its port");
    }
    port_ = static_cast<std::uint16_t>(port);
  }
  ~Simulator() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    fclose(stdout_);
  }
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  FILE* stdout_ = nullptr;
  std::uint16_t port_ = 0;
};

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
  auto rx = varnel::ibkr::subscribe_depth(std::move(client).value(), "AAPL", 10);
  FloodResult result;
  auto started = std::chrono::steady_clock::now();
  double cpu_started = 0;
  while (result.rows < kInitialRows + flood) {
    auto row = co_await rx.recv();
    if (!row) co_return std::nullopt;
    benchmark::DoNotOptimize(row->price);
    if (++result.rows == kInitialRows) {
      started = std::chrono::steady_clock::now();
      cpu_started = process_cpu_seconds();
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
    Simulator sim({"--flood", std::to_string(flood), "--trade-rate", "0"});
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
