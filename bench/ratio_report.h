// A console reporter that also prints, after the run, the ratio of each
// benchmark to its baseline measured in the same run: the median real time
// per iteration when repetitions ran, else the single run's.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tavo_bench {

// Pairs of (benchmark name, baseline name), as Google Benchmark names them.
using RatioPairs = std::vector<std::pair<std::string, std::string>>;

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(RatioPairs pairs) : pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      if (r.error_occurred) continue;
      const std::string name = r.run_name.str();
      // A median aggregate wins over the single runs it summarises.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        times_[name] = r.GetAdjustedRealTime();
        medians_[name] = true;
      } else if (r.run_type == Run::RT_Iteration && !medians_[name]) {
        times_[name] = r.GetAdjustedRealTime();
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto &[name, base] : pairs_) {
      auto a = times_.find(name), b = times_.find(base);
      if (a == times_.end() || b == times_.end() || b->second <= 0) continue;
      printf("ratio %-44s / %-36s = %.3f\n", name.c_str(), base.c_str(), a->second / b->second);
    }
  }

 private:
  RatioPairs pairs_;
  std::map<std::string, double> times_;
  std::map<std::string, bool> medians_;
};

// Runs the benchmarks selected on the command line with a RatioReporter
// for pairs. For a program's main.
inline int run_with_ratios(int argc, char **argv, RatioPairs pairs) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace tavo_bench
