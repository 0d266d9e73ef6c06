// SPDX-License-Identifier: LGPL-2.1-or-later
// Whole conversions through the public functions: the typical subscription
// and a 100-alternative topic expression with a 5-term content filter. The
// first conversion of a filter parses its records; later ones reuse the
// cached trees.
#include <benchmark/benchmark.h>

#include <string>

#include "kolm.h"

namespace {

struct Request {
  std::string topic;
  std::string content;
};

Request typical() {
  return {"tns1:RuleEngine/CellMotionDetector/Motion",
          "boolean(//SimpleItem[@Name=\"IsMotion\" and @Value=\"true\"])"};
}

Request wide() {
  Request r;
  for (int i = 0; i < 100; ++i) {
    if (i) r.topic += "|";
    r.topic += "tns1:RuleEngine/Detector" + std::to_string(i) + "/Motion";
  }
  for (int i = 0; i < 5; ++i) {
    if (i) r.content += " and ";
    r.content += "boolean(//SimpleItem[@Name=\"Item" + std::to_string(i) + "\" and @Value=\"v\"])";
  }
  return r;
}

KolmFilter *make_filter(const Request &r) {
  KolmFilter *filter = kolm_filter_new();
  kolm_filter_add_topic_expression(filter, "tns1", nullptr, KOLM_DIALECT_CONCRETE_SET, r.topic.c_str());
  kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER, r.content.c_str());
  return filter;
}

void convert(KolmFilter *filter) {
  SubscribeExpression *x = nullptr;
  if (!kolm_filter_to_subscription(filter, &x, nullptr)) abort();
  subscribe_expression_free(x);
}

void BM_FirstConversion(benchmark::State &state, Request (*request)()) {
  Request r = request();
  for (auto _ : state) {
    KolmFilter *filter = make_filter(r);
    convert(filter);
    kolm_filter_free(filter);
  }
  state.counters["conversions/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RepeatedConversion(benchmark::State &state, Request (*request)()) {
  KolmFilter *filter = make_filter(request());
  convert(filter);  // parse once
  for (auto _ : state) convert(filter);
  kolm_filter_free(filter);
  state.counters["conversions/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_UrlParams(benchmark::State &state, Request (*request)()) {
  KolmFilter *filter = make_filter(request());
  for (auto _ : state) {
    gchar *params = nullptr;
    if (!kolm_filter_to_url_params(filter, &params, nullptr)) abort();
    g_free(params);
  }
  kolm_filter_free(filter);
  state.counters["writes/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_FirstConversion, typical, typical);
BENCHMARK_CAPTURE(BM_RepeatedConversion, typical, typical);
BENCHMARK_CAPTURE(BM_FirstConversion, wide_100x5, wide);
BENCHMARK_CAPTURE(BM_RepeatedConversion, wide_100x5, wide);
BENCHMARK_CAPTURE(BM_UrlParams, typical, typical);
BENCHMARK_CAPTURE(BM_UrlParams, wide_100x5, wide);

}  // namespace

BENCHMARK_MAIN();
