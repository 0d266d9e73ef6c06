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

// The design's floor of the first conversion, in its three pieces, each
// timed alone; their sum is printed beside the floor above.
// The seven GObject nodes of the two trees, made and freed.
void BM_DesignFloor_nodes(benchmark::State &state) {
  for (auto _ : state) {
    Expression *path = and_op_new_take(equal_op_new_expression("topic0", "RuleEngine", KOLM_NS_ONVIF),
                                       equal_op_new_expression("topic1", "CellMotionDetector", KOLM_NS_ONVIF),
                                       equal_op_new_expression("topic2", "Motion", KOLM_NS_ONVIF),
                                       not_equal_op_new_expression("topic3", nullptr, nullptr), nullptr);
    Expression *topic = or_op_new_take(path, nullptr);
    Expression *content = equal_op_new_expression("IsMotion", "true", nullptr);
    benchmark::DoNotOptimize(topic);
    expression_unref(topic);
    expression_unref(content);
  }
}

// The generated content parser over the text, building no tree.
void BM_DesignFloor_parser(benchmark::State &state) {
  Request r = typical();
  for (auto _ : state) {
    gboolean too_large = FALSE;
    gchar *message = nullptr;
    Expression *none =
        content_filter_parse_within(r.content.c_str(), r.content.size(), 0, &too_large, &message);
    if (none || !too_large) abort();
  }
}

// The hand-written check of the stored topic text.
void BM_DesignFloor_topic_check(benchmark::State &state) {
  for (auto _ : state) {
    bool rejected = topic_text_rejected(kStoredTopic, sizeof kStoredTopic - 1);
    benchmark::DoNotOptimize(rejected);
  }
}

BENCHMARK_CAPTURE(BM_FirstConversion, typical, typical);
BENCHMARK_CAPTURE(BM_RepeatedConversion, typical, typical);
BENCHMARK_CAPTURE(BM_FirstConversion, wide_100x5, wide);
BENCHMARK_CAPTURE(BM_RepeatedConversion, wide_100x5, wide);
BENCHMARK_CAPTURE(BM_UrlParams, typical, typical);
BENCHMARK_CAPTURE(BM_UrlParams, wide_100x5, wide);

BENCHMARK(BM_Floor_first);
BENCHMARK(BM_Floor_repeated);
BENCHMARK(BM_DesignFloor_nodes);
BENCHMARK(BM_DesignFloor_parser);
BENCHMARK(BM_DesignFloor_topic_check);

// Each typical conversion against its floors, after the usual report: the
// medians of the repetitions, else the best run. The first conversion has
// two: this program's (records, trees, checks and platform calls) and the
// design's (nodes + parser + topic check, the sum of the three pieces).
void print_ratios(const kolm::test::RatioReporter &reporter) {
  const double first = reporter.time_of("BM_FirstConversion/typical");
  const double repeated = reporter.time_of("BM_RepeatedConversion/typical");
  const double floor_first = reporter.time_of("BM_Floor_first");
  const double floor_repeated = reporter.time_of("BM_Floor_repeated");
  const double nodes = reporter.time_of("BM_DesignFloor_nodes");
  const double parser = reporter.time_of("BM_DesignFloor_parser");
  const double check = reporter.time_of("BM_DesignFloor_topic_check");
  const double design = nodes > 0 && parser > 0 && check > 0 ? nodes + parser + check : 0;
  auto ratio = [](double ours, double floor) { return floor > 0 && ours > 0 ? ours / floor : 0; };
  std::printf("\n%-10s %10s %12s %8s %12s %8s\n", "typical", "ns", "floor ns", "ratio",
              "design ns", "ratio");
  if (first > 0)
    std::printf("%-10s %10.1f %12.1f %7.2fx %12.1f %7.2fx\n", "first", first, floor_first,
                ratio(first, floor_first), design, ratio(first, design));
  if (repeated > 0)
    std::printf("%-10s %10.1f %12.1f %7.2fx\n", "repeated", repeated, floor_repeated,
                ratio(repeated, floor_repeated));
  if (design > 0)
    std::printf("design floor: nodes %.1f ns + parser %.1f ns + topic check %.1f ns\n", nodes,
                parser, check);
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
