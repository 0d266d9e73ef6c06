// SPDX-License-Identifier: LGPL-2.1-or-later
// Whole conversions through the public functions: the typical subscription
// and a 100-alternative topic expression with a 5-term content filter. The
// first conversion of a filter parses its records; later ones reuse the
// cached trees.
//
// Beside the typical request, its floor: what any conversion of it must do
// at the least. For the first conversion that is the two records, the seven
// nodes of their trees made and freed, the topic check, the content parser
// run with no tree, and the platform calls; for a repeated one, the
// platform calls alone. The ratios to the floor are printed at the end
// (medians when run with --benchmark_repetitions, pinned to one core with
// taskset for figures worth comparing).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/slist.h"
#include "content/content.h"
#include "filter/filter.h"
#include "kolm.h"
#include "support/ratio_reporter.h"
#include "topic/topic.h"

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

// ---- The floor of the typical request ----

constexpr char kStoredTopic[] = "onvif:RuleEngine/CellMotionDetector/Motion";

void platform_calls() {
  SubscribeExpression *x = subscribe_expression_new();
  subscribe_expression_add_key_value(x, "IsMotion", "true");
  subscribe_expression_add_key_value(x, "topic0", "RuleEngine");
  subscribe_expression_set_name_space(x, "topic0", "tns1");
  subscribe_expression_add_key_value(x, "topic1", "CellMotionDetector");
  subscribe_expression_set_name_space(x, "topic1", "tns1");
  subscribe_expression_add_key_value(x, "topic2", "Motion");
  subscribe_expression_set_name_space(x, "topic2", "tns1");
  subscribe_expression_add_not_key(x, "topic3");
  benchmark::DoNotOptimize(x);
  subscribe_expression_free(x);
}

void BM_Floor_first(benchmark::State &state) {
  Request r = typical();
  for (auto _ : state) {
    // The records, each text copied once.
    KolmFilter *filter = kolm_filter_new();
    kolm::slist_append(&filter->topic_expressions, &filter->topic_expressions_tail,
                       topic_expression_new(KOLM_NS_ONVIF, nullptr, KOLM_DIALECT_CONCRETE_SET,
                                            kStoredTopic));
    kolm::slist_append(&filter->message_contents, &filter->message_contents_tail,
                       message_content_new(KOLM_DIALECT_ITEM_FILTER, r.content.c_str()));
    auto *topic = static_cast<TopicExpression *>(filter->topic_expressions->data);
    auto *content = static_cast<MessageContent *>(filter->message_contents->data);

    if (topic_text_rejected(topic->expression, strlen(topic->expression))) abort();
    gboolean too_large = FALSE;
    gchar *message = nullptr;
    Expression *none = content_filter_parse_within(content->content, strlen(content->content), 0,
                                                   &too_large, &message);
    if (none || !too_large) abort();

    // The seven nodes of the two trees.
    Expression *path = and_op_new_take(equal_op_new_expression("topic0", "RuleEngine", KOLM_NS_ONVIF),
                                       equal_op_new_expression("topic1", "CellMotionDetector", KOLM_NS_ONVIF),
                                       equal_op_new_expression("topic2", "Motion", KOLM_NS_ONVIF),
                                       not_equal_op_new_expression("topic3", nullptr, nullptr), nullptr);
    topic->tree = or_op_new_take(path, nullptr);
    content->tree = equal_op_new_expression("IsMotion", "true", nullptr);

    platform_calls();
    kolm_filter_free(filter);
  }
}

void BM_Floor_repeated(benchmark::State &state) {
  for (auto _ : state) platform_calls();
}

BENCHMARK_CAPTURE(BM_FirstConversion, typical, typical);
BENCHMARK_CAPTURE(BM_RepeatedConversion, typical, typical);
BENCHMARK_CAPTURE(BM_FirstConversion, wide_100x5, wide);
BENCHMARK_CAPTURE(BM_RepeatedConversion, wide_100x5, wide);
BENCHMARK_CAPTURE(BM_UrlParams, typical, typical);
BENCHMARK_CAPTURE(BM_UrlParams, wide_100x5, wide);

BENCHMARK(BM_Floor_first);
BENCHMARK(BM_Floor_repeated);

// Each typical conversion against its floor, after the usual report: the
// medians of the repetitions, else the best run.
void print_ratios(const kolm::test::RatioReporter &reporter) {
  const struct {
    const char *label, *conversion, *floor;
  } pairs[] = {{"first", "BM_FirstConversion/typical", "BM_Floor_first"},
               {"repeated", "BM_RepeatedConversion/typical", "BM_Floor_repeated"}};
  bool header = false;
  for (const auto &p : pairs) {
    const double ours = reporter.time_of(p.conversion), floor = reporter.time_of(p.floor);
    if (ours <= 0 || floor <= 0) continue;
    if (!header) {
      std::printf("\n%-18s %12s %12s %8s\n", "typical request", "ns", "floor ns", "ratio");
      header = true;
    }
    std::printf("%-18s %12.1f %12.1f %7.2fx\n", p.label, ours, floor, ours / floor);
  }
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kolm::test::RatioReporter reporter("median");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}
