// Recording and replay throughput, each the median of three runs of a million-row flood:
//   record_rows_per_s  the simulator's flood into varnel_record: rows per second of arrival at the
//                      recorder, first flood row to last (its file writer trails by 8 MB at most,
//                      and a full writer holds the socket, so a slow disk shows here);
//   replay_rows_per_s  that file served by varnel_gateway_sim --replay --speed 0 into the client's
//                      depth subscription, timed as client_rows_per_s is (varnel_bench).
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>

#include "support/gateway_sim.hpp"
#include "recording/processes.hpp"
#include "varnel/ibkr.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/ibkr/wire.hpp"
#include "varnel/log.hpp"
#include "varnel/recording.hpp"
#include "varnel/runtime/runtime.hpp"

namespace {

using namespace std::chrono_literals;
namespace rec = varnel::recording;

constexpr std::uint64_t kFlood = 1'000'000;
constexpr std::uint64_t kInitialRows = 20;  // the simulator's book at 10 rows per side
constexpr int kRuns = 3;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Waits until the file has stopped growing (the flood is in), or gives up.
bool wait_until_still(const std::filesystem::path& file, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::uintmax_t last = 0;
  auto last_change = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    const auto now = std::chrono::steady_clock::now();
    if (!ec && size != last) {
      last = size;
      last_change = now;
    } else if (last > kFlood * 30 && now - last_change > 500ms) {
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Records one flood into `file`; the recorder's rows per second, or nothing on failure.
std::optional<double> record_flood(const varnel::testing::TempDir& dir, const std::filesystem::path& file) {
  varnel::testing::GatewaySim sim({"--flood", std::to_string(kFlood), "--trade-rate", "0"});
  varnel::testing::Child recorder({VARNEL_RECORD, "--host", "127.0.0.1", "--port", std::to_string(sim.port()),
                                   "--out", file.string(), "AAPL"},
                                  dir / "recorder.out");
  if (!wait_until_still(file, 300s)) return std::nullopt;
  recorder.signal(SIGINT);
  if (const auto exit = recorder.wait(); exit.code != 0) {
    std::fprintf(stderr, "varnel_record failed: %s\n", exit.output.c_str());
    return std::nullopt;
  }
  auto loaded = rec::load(file);
  if (!loaded) return std::nullopt;
  std::vector<std::int64_t> times;
  for (const auto& r : loaded.value()->parsed.records) {
    if (r.kind == rec::RecordKind::Depth && (r.payload.starts_with("13") || r.payload.starts_with("12"))) {
      times.push_back(r.time_ns);
    }
  }
  if (times.size() != kInitialRows + kFlood) {
    std::fprintf(stderr, "the recording holds %zu rows, not %llu\n", times.size(),
                 static_cast<unsigned long long>(kInitialRows + kFlood));
    return std::nullopt;
  }
  const double seconds = static_cast<double>(times.back() - times[kInitialRows]) / 1e9;
  if (seconds <= 0) return std::nullopt;
  return static_cast<double>(kFlood - 1) / seconds;
}

// Drains the replayed depth rows as the viewer's depth loop does; timed from the end of the
// initial book to the last row.
asio::awaitable<std::optional<double>> drain_replay(std::uint16_t port, std::uint64_t total) {
  varnel::config::Args args;
  args.host = "127.0.0.1";
  args.port = port;
  auto client = co_await varnel::ibkr::connect(args);
  if (!client) co_return std::nullopt;
  auto rx = varnel::ibkr::subscribe_depth(std::move(client).value(), "AAPL", 10).receiver;
  auto started = std::chrono::steady_clock::now();
  std::uint64_t rows = 0;
  std::vector<varnel::book::DepthUpdate> batch;
  while (rows < total) {
    batch.clear();
    const std::size_t n = rx.try_recv_some(batch, total - rows);
    if (n == 0) {
      if (rx.ended()) co_return std::nullopt;
      co_await rx.ready();
      continue;
    }
    if (rows < kInitialRows && rows + n >= kInitialRows) started = std::chrono::steady_clock::now();
    rows += n;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  co_return static_cast<double>(total - kInitialRows) / seconds;
}

std::optional<double> replay_flood(const std::filesystem::path& file) {
  varnel::testing::GatewaySim sim({"--replay", file.string(), "--speed", "0"});
  varnel::runtime::Runtime rt(2);
  std::promise<std::optional<double>> done;
  auto result = done.get_future();
  asio::co_spawn(rt.executor(), drain_replay(sim.port(), kInitialRows + kFlood),
                 [&done](std::exception_ptr e, std::optional<double> r) { done.set_value(e ? std::nullopt : r); });
  if (result.wait_for(300s) != std::future_status::ready) return std::nullopt;
  return result.get();
}

}  // namespace

int main() {
  // The client's log lines would bury the figures.
  static std::ostringstream quiet;
  varnel::log::install_for_test(quiet, false);
  varnel::testing::TempDir dir;
  std::vector<double> record, replay;
  for (int run = 0; run < kRuns; ++run) {
    const auto file = dir / ("flood-" + std::to_string(run) + std::string(rec::kFileExtension));
    auto recorded = record_flood(dir, file);
    if (!recorded) {
      std::fprintf(stderr, "recording the flood failed\n");
      return 1;
    }
    record.push_back(*recorded);
    auto replayed = replay_flood(file);
    if (!replayed) {
      std::fprintf(stderr, "replaying the flood failed\n");
      return 1;
    }
    replay.push_back(*replayed);
    std::filesystem::remove(file);
  }
  varnel::log::install();
  std::printf("record_rows_per_s %.0f rows/s\n", median(record));
  std::printf("replay_rows_per_s %.0f rows/s\n", median(replay));
  return 0;
}
