// The order flow's hot path (one print classified, one print counted) and what a publication
// costs over a whole session.
#include <benchmark/benchmark.h>

#include <optional>
#include <random>
#include <vector>

#include "summary.hpp"
#include "varnel/flow/order_flow.hpp"

namespace {

using varnel::flow::Aggressor;
using varnel::flow::OrderFlow;

constexpr std::int64_t kSessionMs = 23'400'000;  // 6.5 h
constexpr std::int64_t kPrintGapMs = 50;                     // 20 prints a second

// A print as it arrives, with the book's best prices at that moment.
struct Arrival {
  std::int64_t time_ms;
  double price;
  std::int64_t size;
  std::optional<double> bid;
  std::optional<double> ask;
};

// A random walk in whole cents around 100.00 with a one- or two-cent spread: most prints at the
// touch, some inside the spread, a few through it; now and then no ask or a locked book.
std::vector<Arrival> arrivals(std::size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Arrival> out;
  out.reserve(count);
  std::int64_t bid = 10'000;  // cents
  std::int64_t time_ms = 1'714'570'200'000;
  for (std::size_t i = 0; i < count; ++i) {
    if (rng() % 10 == 0) bid += rng() % 2 ? 1 : -1;
    const std::int64_t ask = bid + 1 + static_cast<std::int64_t>(rng() % 2);
    const unsigned where = rng() % 100;
    const double price = where < 44   ? static_cast<double>(ask) / 100
                         : where < 88 ? static_cast<double>(bid) / 100
                         : where < 97 ? static_cast<double>(bid + ask) / 200
                                      : static_cast<double>(ask + 1) / 100;
    Arrival a{time_ms, price, 100 * (1 + static_cast<std::int64_t>(rng() % 5)),
              static_cast<double>(bid) / 100, static_cast<double>(ask) / 100};
    if (where % 50 == 7) a.ask.reset();
    if (where % 50 == 9) a.ask = a.bid;
    out.push_back(a);
    time_ms += kPrintGapMs;
  }
  return out;
}

void BM_TradeClassify(benchmark::State& state) {
  constexpr std::size_t kBatch = 1 << 12;
  const std::vector<Arrival> stream = arrivals(kBatch, 11);
  varnel::flow::TickRule ticks;
  for (auto _ : state) {
    for (const Arrival& a : stream) {
      const Aggressor side = varnel::flow::classify_aggressor(a.price, a.bid, a.ask, ticks);
      ticks.record(varnel::flow::level_key(a.price));
      benchmark::DoNotOptimize(side);
    }
  }
  state.counters["time_per_op"] = benchmark::Counter(
      kBatch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TradeClassify)->Repetitions(3)->ReportAggregatesOnly(true);

// One print classified and counted into the profile, its footprint bar, delta, CVD and VWAP,
// within a session that starts over every 6.5 h of print time.
void BM_OrderFlowRecord(benchmark::State& state) {
  constexpr std::size_t kBatch = OrderFlow::kMaxPendingPrints;  // published between batches
  const std::vector<Arrival> stream = arrivals(kBatch, 12);
  const std::int64_t batch_ms = static_cast<std::int64_t>(kBatch) * kPrintGapMs;
  OrderFlow flow;
  std::int64_t offset_ms = 0;
  for (auto _ : state) {
    for (const Arrival& a : stream) {
      benchmark::DoNotOptimize(flow.record(a.time_ms + offset_ms, a.price, a.size, a.bid, a.ask));
    }
    state.PauseTiming();
    benchmark::DoNotOptimize(flow.publish().delta);
    offset_ms += batch_ms;
    if (offset_ms + batch_ms > kSessionMs) {
      flow = OrderFlow();
      offset_ms = 0;
    }
    state.ResumeTiming();
  }
  state.counters["time_per_op"] = benchmark::Counter(
      kBatch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OrderFlowRecord)->Repetitions(3)->ReportAggregatesOnly(true);

// A whole session: 6.5 h at 20 prints a second.
OrderFlow full_session() {
  OrderFlow flow;
  for (const Arrival& a : arrivals(kSessionMs / kPrintGapMs, 13)) {
    flow.record(a.time_ms, a.price, a.size, a.bid, a.ask);
  }
  flow.publish();
  return flow;
}

// What a publishing tick costs late in the session: two new prints, then the changes with the
// session's totals and value area.
void BM_OrderFlowTick(benchmark::State& state) {
  OrderFlow flow = full_session();
  const std::vector<Arrival> more = arrivals(1 << 16, 14);
  std::int64_t late_ms = kSessionMs;
  std::size_t next = 0;
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i, ++next) {
      const Arrival& a = more[next % more.size()];
      flow.record(a.time_ms + late_ms, a.price, a.size, a.bid, a.ask);
    }
    auto publication = flow.publish();
    benchmark::DoNotOptimize(publication.levels.data());
  }
}
BENCHMARK(BM_OrderFlowTick)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);

// The snapshot a page gets when it starts showing a pane: every level and every bar of a session.
void BM_OrderFlowSnapshot(benchmark::State& state) {
  OrderFlow flow = full_session();
  std::size_t cells = 0;
  for (const auto& bar : flow.footprint().bars()) cells += bar.profile.levels().size();
  for (auto _ : state) {
    auto snapshot = flow.publish(true);
    benchmark::DoNotOptimize(snapshot.bars.data());
  }
  state.counters["bars"] = static_cast<double>(flow.footprint().bars().size());
  state.counters["levels"] = static_cast<double>(flow.profile().levels().size());
  state.counters["kb"] =
      static_cast<double>(flow.footprint().bars().size() * sizeof(varnel::flow::FootprintBar) +
                          (cells + flow.profile().levels().size()) *
                              sizeof(varnel::flow::LevelVolume)) / 1024.0;
}
BENCHMARK(BM_OrderFlowSnapshot)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

const bool kFigures[] = {
    varnel::bench::counter_figure("BM_TradeClassify", "time_per_op", "trade_classify_ns", "ns", 1e9),
    varnel::bench::counter_figure("BM_OrderFlowRecord", "time_per_op", "order_flow_record_ns", "ns",
                                  1e9),
    varnel::bench::time_figure("BM_OrderFlowTick", "order_flow_tick_us", "us", 1e6),
    varnel::bench::time_figure("BM_OrderFlowSnapshot", "order_flow_snapshot_ms", "ms", 1e3),
    varnel::bench::counter_figure("BM_OrderFlowSnapshot", "kb", "order_flow_session_kb", "kB"),
};

}  // namespace
