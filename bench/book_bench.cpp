// The order book's hot path (apply) and one depth publication (aggregation, best prices, metrics).
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <vector>

#include "summary.hpp"
#include "varnel/book.hpp"
#include "varnel/metrics.hpp"

namespace {

using varnel::book::BookSide;
using varnel::book::DepthOperation;
using varnel::book::DepthUpdate;
using varnel::book::L2Book;

// Short codes, as the gateway sends them, so the strings stay in their small-string buffer.
constexpr std::array<const char*, 8> kExchanges = {"ARCA", "NSDQ", "BATS", "EDGX",
                                                   "IEX",  "MEMX", "BYX",  "EDGA"};

// A depth stream over positions 0..positions-1 of both sides: inserts into free positions, and
// on held positions mostly size updates with some deletes, so each side stays about 80% full.
std::vector<DepthUpdate> depth_stream(std::size_t count, int positions, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<bool> held[2] = {std::vector<bool>(positions), std::vector<bool>(positions)};
  std::vector<DepthUpdate> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const int side = static_cast<int>(rng() % 2);
    const int position = static_cast<int>(rng() % static_cast<unsigned>(positions));
    DepthOperation op = DepthOperation::Insert;
    if (held[side][position]) op = rng() % 5 == 0 ? DepthOperation::Delete : DepthOperation::Update;
    held[side][position] = op != DepthOperation::Delete;
    const double price = side == 0 ? 100.00 - position * 0.01 : 100.01 + position * 0.01;
    out.push_back({position, kExchanges[rng() % kExchanges.size()], op,
                   side == 0 ? BookSide::Bid : BookSide::Ask, price,
                   static_cast<std::int64_t>(100 * (1 + rng() % 20))});
  }
  return out;
}

void BM_BookApply(benchmark::State& state) {
  constexpr std::size_t kBatch = 1 << 14;
  const std::vector<DepthUpdate> stream =
      depth_stream(kBatch, static_cast<int>(state.range(0)), 42);
  std::vector<DepthUpdate> batch = stream;
  L2Book book("BENCH");
  for (auto _ : state) {
    state.PauseTiming();
    batch = stream;  // apply consumes its update; copying back reuses every buffer
    state.ResumeTiming();
    for (DepthUpdate& u : batch) book.apply(std::move(u));
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(book.update_count());
  state.counters["time_per_op"] = benchmark::Counter(
      kBatch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BookApply)->Arg(100)->Repetitions(3)->ReportAggregatesOnly(true);

// `rows` rows per side, four exchanges per price on average.
L2Book filled_book(int rows) {
  std::mt19937 rng(7);
  L2Book book("BENCH");
  const int levels = std::max(1, rows / 4);
  for (const BookSide side : {BookSide::Bid, BookSide::Ask}) {
    for (int position = 0; position < rows; ++position) {
      const int level = static_cast<int>(rng() % static_cast<unsigned>(levels));
      const double price = side == BookSide::Bid ? 100.00 - level * 0.01 : 100.01 + level * 0.01;
      book.apply({position, kExchanges[rng() % kExchanges.size()], DepthOperation::Insert, side,
                  price, static_cast<std::int64_t>(100 * (1 + rng() % 20))});
    }
  }
  return book;
}

std::int64_t total_of(const std::vector<varnel::book::AggregatedLevel>& levels) {
  std::int64_t total = 0;
  for (const auto& level : levels) total += level.total_size;
  return total;
}

// What the depth publishing loop does once per tick with the book and the metrics.
void BM_Snapshot(benchmark::State& state) {
  constexpr std::size_t kDepth = 50;
  const L2Book book = filled_book(static_cast<int>(state.range(0)));
  varnel::metrics::MetricsTracker metrics;
  for (auto _ : state) {
    auto bids = L2Book::aggregate(book.bids, kDepth, true);
    auto asks = L2Book::aggregate(book.asks, kDepth, false);
    const auto best_bid = book.best_bid();
    const auto best_ask = book.best_ask();
    const auto count = book.update_count();
    const auto snapshot = metrics.update(total_of(bids), total_of(asks), best_bid);
    benchmark::DoNotOptimize(bids.data());
    benchmark::DoNotOptimize(asks.data());
    benchmark::DoNotOptimize(best_ask);
    benchmark::DoNotOptimize(count);
    benchmark::DoNotOptimize(snapshot);
  }
}
BENCHMARK(BM_Snapshot)
    ->Arg(20)
    ->Arg(200)
    ->Arg(2000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

const bool kFigures[] = {
    varnel::bench::counter_figure("BM_BookApply/100", "time_per_op", "book_apply_ns", "ns", 1e9),
    varnel::bench::time_figure("BM_Snapshot/20", "snapshot_us_20", "us", 1e6),
    varnel::bench::time_figure("BM_Snapshot/200", "snapshot_us_200", "us", 1e6),
    varnel::bench::time_figure("BM_Snapshot/2000", "snapshot_us_2000", "us", 1e6),
};

}  // namespace
