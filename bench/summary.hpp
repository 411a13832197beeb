#pragma once
// Headline figures of the benchmarks. After the Google Benchmark table varnel_bench prints one
// line per figure, "name value unit" (for example "book_apply_ns 23.4 ns"); scripts/bench.sh
// collects such lines from every step into its Summary block.
#include <string>

namespace varnel::bench {

enum class Clock { Cpu, Real };

// A figure taken from one benchmark's result: its time per iteration in seconds, or the value of
// one of its counters when `counter` is set, multiplied by `scale`. When the benchmark runs with
// repetitions, the median is used.
struct FigureSpec {
  std::string benchmark;  // the run name without "repeats:N": "BM_Snapshot/2000"
  std::string name;       // lower case, digits and underscores
  std::string unit;       // letters, '%' or '/': "ns", "us", "msg/s"
  double scale = 1.0;
  std::string counter;
  Clock clock = Clock::Cpu;
};

// Register figures; each returns true so that it can initialise a namespace-scope constant.
bool figure_from(FigureSpec spec);
// The time per iteration times `scale`: time_figure("BM_Snapshot/20", "snapshot_us_20", "us", 1e6).
bool time_figure(std::string benchmark, std::string name, std::string unit, double scale,
                 Clock clock = Clock::Cpu);
// A counter's value times `scale`.
bool counter_figure(std::string benchmark, std::string counter, std::string name, std::string unit,
                    double scale = 1.0);

// Records a figure measured some other way; printed with the others.
void record(const std::string& name, double value, const std::string& unit);

// Runs the benchmarks that the command line selects, prints the table and then the figures.
int run_all(int argc, char** argv);

}  // namespace varnel::bench
