// SPDX-License-Identifier: LGPL-2.1-or-later
// Parsing message-content filters: our lexer and grammar against libxml2's
// XPath compiler on the same texts.
//
// Reports filters/s (items), bytes/s, ns per byte and the nodes the parse
// allocates, then prints the ratio ours/libxml2 per filter. On a busy
// machine run it with --benchmark_repetitions=10: the ratios then compare
// the best repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "content/content.h"
#include "support/node_count.h"
#include "support/ratio_reporter.h"

#ifdef KOLM_HAVE_LIBXML2
#include <libxml/xpath.h>
#endif

namespace {

// Items of real ONVIF events, with values they take.
const std::pair<const char *, const char *> kItems[] = {
    {"IsMotion", "true"},
    {"State", "false"},
    {"IsInside", "true"},
    {"VideoSourceConfigurationToken", "VideoSourceToken"},
    {"VideoAnalyticsConfigurationToken", "VideoAnalyticsToken"},
    {"Rule", "MyMotionDetectorRule"},
    {"ObjectId", "17"},
    {"Count", "3"},
    {"isSoundDetected", "true"},
    {"LogicalState", "true"},
    {"InputToken", "DigitalInput_0"},
    {"RelayToken", "Relay_1"},
};

// The index wraps at the 12 entries of kItems, so any i is valid and longer filters repeat items:
// term 12 is IsMotion again.
std::string item_term(size_t i) {
  const auto &item = kItems[i % std::size(kItems)];
  return std::string("boolean(//SimpleItem[@Name=\"") + item.first + "\" and @Value=\"" +
         item.second + "\"])";
}

// n terms joined by or and and alternately.
std::string joined(size_t n) {
  // The first term is written before the loop, so even n = 0 gives one term. Odd i is joined with
  // or, even i with and: joined(5) reads t0 or t1 and t2 or t3 and t4, which XPath groups as t0 or
  // (t1 and t2) or (t3 and t4).
  std::string out = item_term(0);
  for (size_t i = 1; i < n; ++i) out += (i % 2 ? " or " : " and ") + item_term(i);
  return out;
}

// Even levels open with not( and odd ones with a bare parenthesis, so depth 3 gives
// not((not(term))). Each level opens exactly one parenthesis, which is why depth closing ones
// balance the text.
std::string deeply_parenthesized(size_t depth) {
  std::string out;
  for (size_t i = 0; i < depth; ++i) out += i % 2 ? "(" : "not(";
  out += item_term(0);
  out += std::string(depth, ')');
  return out;
}

struct Filter {
  const char *name;
  std::string text;
};

// The list is a function-local static that is built once and not changed afterwards. The
// registered benchmarks keep pointers to its elements, so those must stay in place until the runs
// end.
const std::vector<Filter> &corpus() {
  static const std::vector<Filter> filters = {
      {"one_term", "boolean(//SimpleItem[@Name=\"IsMotion\"])"},
      {"motion", "boolean(//SimpleItem[@Name=\"IsMotion\" and @Value=\"true\"])"},
      {"terms_5", joined(5)},
      {"terms_20", joined(20)},
      {"terms_100", joined(100)},
      {"parenthesized_64", deeply_parenthesized(64)},
  };
  return filters;
}

void set_counters(benchmark::State &state, size_t bytes) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  // The rate is bytes times iterations over elapsed time, and kInvert turns it into time per byte:
  // 60 bytes parsed in 600 ns give 10 ns. The library counts in seconds, so the report shows the
  // value with an n suffix.
  state.counters["ns_per_byte"] = benchmark::Counter(
      static_cast<double>(bytes),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void bench_ours(benchmark::State &state, const Filter *filter) {
  const char *text = filter->text.c_str();
  // The node counter is a running total, so only its growth across the loop belongs to this run;
  // kAvgIterations then divides that by the iterations.
  guint64 before = kolm::test::nodes_built();
  for (auto _ : state) {
    gchar *message = nullptr;
    Expression *tree = content_filter_parse(text, &message);
    if (!tree) {
      state.SkipWithError(message);
      g_free(message);
      break;
    }
    benchmark::DoNotOptimize(tree);
    // Releasing the tree is part of the timed loop, as freeing the compiled expression is in the
    // libxml2 loop, so both sides pay for building and freeing.
    expression_unref(tree);
  }
  set_counters(state, filter->text.size());
  state.counters["nodes_per_parse"] = benchmark::Counter(
      static_cast<double>(kolm::test::nodes_built() - before), benchmark::Counter::kAvgIterations);
}

#ifdef KOLM_HAVE_LIBXML2
void bench_libxml2(benchmark::State &state, const Filter *filter) {
  const xmlChar *text = reinterpret_cast<const xmlChar *>(filter->text.c_str());
  // One context serves all iterations and is made outside the timing. Compiling needs no document,
  // hence the null argument.
  xmlXPathContextPtr context = xmlXPathNewContext(nullptr);
  for (auto _ : state) {
    xmlXPathCompExprPtr compiled = xmlXPathCtxtCompile(context, text);
    if (!compiled) {
      state.SkipWithError("libxml2 rejected the filter");
      break;
    }
    benchmark::DoNotOptimize(compiled);
    xmlXPathFreeCompExpr(compiled);
  }
  xmlXPathFreeContext(context);
  set_counters(state, filter->text.size());
}
#endif

// Ours against libxml2 per filter, after the usual report: the best of the
// repetitions (the run least disturbed by other work on the machine).
void print_ratios(const kolm::test::RatioReporter &reporter) {
  bool header = false;
  for (const Filter &filter : corpus()) {
    const double ours = reporter.time_of(std::string("parse/ours/") + filter.name);
    const double peer = reporter.time_of(std::string("parse/libxml2/") + filter.name);
    // A side without a time, such as libxml2 when it is not built in, drops the row and keeps the
    // division below from meeting zero. A ratio under 1 means ours is faster: 500 ns against 2000
    // ns prints 0.25x.
    if (ours <= 0 || peer <= 0) continue;
    if (!header) {
      std::printf("\n%-20s %8s %12s %12s %10s\n", "filter", "bytes", "ours ns", "libxml2 ns",
                  "ours/libxml2");
      header = true;
    }
    std::printf("%-20s %8zu %12.1f %12.1f %10.2fx\n", filter.name, filter.text.size(), ours,
                peer, ours / peer);
  }
}

double minimum(const std::vector<double> &values) {
  // An empty list must be caught first, since min_element would return end(), which cannot be
  // dereferenced.
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

}  // namespace

int main(int argc, char **argv) {
  // The loop variable has to be a reference: its address is handed to the benchmark and used only
  // later, when the benchmarks run.
  for (const Filter &filter : corpus()) {
    benchmark::RegisterBenchmark((std::string("parse/ours/") + filter.name).c_str(), bench_ours,
                                 &filter)
        ->ComputeStatistics("min", minimum);
#ifdef KOLM_HAVE_LIBXML2
    benchmark::RegisterBenchmark((std::string("parse/libxml2/") + filter.name).c_str(),
                                 bench_libxml2, &filter)
        ->ComputeStatistics("min", minimum);
#endif
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // This name matches the statistic registered above with ComputeStatistics; change them together.
  kolm::test::RatioReporter reporter("min");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}
