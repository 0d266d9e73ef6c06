// SPDX-License-Identifier: LGPL-2.1-or-later
// A console reporter for Google Benchmark programs that print ratios (ours
// against a floor or a peer) after the usual report: it keeps the time per
// iteration of every benchmark, the chosen aggregate of its repetitions
// ("median", "min") when it was repeated, else the best of its runs; and the
// counters of that aggregate, else of the last run.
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
        if (run.aggregate_name == aggregate_) {
          aggregates_[name] = time;
          counters_[name] = run.counters;
        }
        continue;
      }
      auto [it, added] = best_.emplace(name, time);
      if (!added && time < it->second) it->second = time;
      if (!aggregates_.count(name)) counters_[name] = run.counters;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The named counter of the named benchmark, 0 when it has none.
  double counter_of(const std::string &name, const std::string &counter) const {
    auto it = counters_.find(name);
    if (it == counters_.end()) return 0;
    auto c = it->second.find(counter);
    return c == it->second.end() ? 0 : double(c->second);
  }

  // The names of the benchmarks that ran, in order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto &[name, counters] : counters_) out.push_back(name);
    return out;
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
  std::map<std::string, benchmark::UserCounters> counters_;
};

}  // namespace kolm::test
