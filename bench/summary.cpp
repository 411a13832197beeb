#include "summary.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <vector>

namespace varnel::bench {

namespace {

struct Figure {
  std::string name;
  double value;
  std::string unit;
};

struct Registry {
  std::mutex mutex;
  std::vector<FigureSpec> specs;
  std::vector<Figure> recorded;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

bool valid(const std::string& name, const std::string& unit) {
  static const std::regex name_re("[a-z0-9_]+"), unit_re("[a-zA-Z%/]+");
  return std::regex_match(name, name_re) && std::regex_match(unit, unit_re);
}

// Enough decimals for about three significant digits, never an exponent.
std::string format_value(double v) {
  int decimals = 0;
  if (v != 0.0) decimals = std::clamp(2 - static_cast<int>(std::floor(std::log10(std::fabs(v)))), 0, 9);
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// The console table as usual, plus the value of every registered figure.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) take(run);
  }

  std::vector<Figure> figures() const {
    std::vector<Figure> out;
    for (const auto& [key, figure] : taken_) out.push_back(figure);
    return out;
  }

 private:
  void take(const Run& run) {
    if (run.error_occurred) return;
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    if (run.run_type == Run::RT_Aggregate && !median) return;
    benchmark::BenchmarkName name = run.run_name;
    name.repetitions.clear();
    const std::string benchmark = name.str();
    std::lock_guard lock(registry().mutex);
    for (std::size_t i = 0; i < registry().specs.size(); ++i) {
      const FigureSpec& spec = registry().specs[i];
      if (spec.benchmark != benchmark) continue;
      if (!median && from_median_.count(i) > 0) continue;
      double value;
      if (!spec.counter.empty()) {
        const auto it = run.counters.find(spec.counter);
        if (it == run.counters.end()) continue;
        value = it->second.value;
      } else {
        const double per_iteration =
            spec.clock == Clock::Cpu ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
        value = per_iteration / benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
      taken_[i] = {spec.name, value * spec.scale, spec.unit};
      if (median) from_median_.insert(i);
    }
  }

  std::map<std::size_t, Figure> taken_;  // by registration order
  std::set<std::size_t> from_median_;  // figures already taken from a median
};

}  // namespace

bool figure_from(FigureSpec spec) {
  if (!valid(spec.name, spec.unit)) {
    std::cerr << "varnel_bench: bad figure name or unit: " << spec.name << " " << spec.unit << "\n";
    return false;
  }
  std::lock_guard lock(registry().mutex);
  registry().specs.push_back(std::move(spec));
  return true;
}

bool time_figure(std::string benchmark, std::string name, std::string unit, double scale,
                 Clock clock) {
  FigureSpec spec;
  spec.benchmark = std::move(benchmark);
  spec.name = std::move(name);
  spec.unit = std::move(unit);
  spec.scale = scale;
  spec.clock = clock;
  return figure_from(std::move(spec));
}

bool counter_figure(std::string benchmark, std::string counter, std::string name, std::string unit,
                    double scale) {
  FigureSpec spec;
  spec.benchmark = std::move(benchmark);
  spec.name = std::move(name);
  spec.unit = std::move(unit);
  spec.scale = scale;
  spec.counter = std::move(counter);
  return figure_from(std::move(spec));
}

void record(const std::string& name, double value, const std::string& unit) {
  if (!valid(name, unit)) {
    std::cerr << "varnel_bench: bad figure name or unit: " << name << " " << unit << "\n";
    return;
  }
  std::lock_guard lock(registry().mutex);
  registry().recorded.push_back({name, value, unit});
}

int run_all(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const int colour = isatty(STDOUT_FILENO) ? SummaryReporter::OO_Color : SummaryReporter::OO_None;
  SummaryReporter reporter(static_cast<SummaryReporter::OutputOptions>(
      SummaryReporter::OO_Tabular | colour));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::vector<Figure> figures = reporter.figures();
  {
    std::lock_guard lock(registry().mutex);
    figures.insert(figures.end(), registry().recorded.begin(), registry().recorded.end());
  }
  std::cout << "\nFigures:\n";
  for (const Figure& f : figures) {
    if (!std::isfinite(f.value) || f.value < 0) {
      std::cerr << "varnel_bench: figure " << f.name << " has no usable value\n";
      continue;
    }
    std::cout << f.name << " " << format_value(f.value) << " " << f.unit << "\n";
  }
  std::cout.flush();
  return 0;
}

}  // namespace varnel::bench
