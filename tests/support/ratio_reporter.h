// SPDX-License-Identifier: LGPL-2.1-or-later
// A console reporter for Google Benchmark programs that print ratios (ours
// against a floor or a peer) after the usual report: it keeps the time per
// iteration of every benchmark, the chosen aggregate of its repetitions
// ("median", "min") when it was repeated, else the best of its runs.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace kolm::test {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::string aggregate) : aggregate_(std::move(aggregate)) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.str();
      const double time = run.GetAdjustedRealTime();
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == aggregate_) aggregates_[name] = time;
        continue;
      }
      auto [it, added] = best_.emplace(name, time);
      if (!added && time < it->second) it->second = time;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The time of the named benchmark, 0 when it did not run.
  double time_of(const std::string &name) const {
    if (auto it = aggregates_.find(name); it != aggregates_.end()) return it->second;
    if (auto it = best_.find(name); it != best_.end()) return it->second;
    return 0;
  }

 private:
  std::string aggregate_;
  std::map<std::string, double> aggregates_;
  std::map<std::string, double> best_;
};

}  // namespace kolm::test
