// SPDX-License-Identifier: LGPL-2.1-or-later
// Topic expression parsing: typical ONVIF topics, and long hostile texts
// whose cost must grow linearly with their size.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "topic/topic.h"

namespace {

// Stored texts (client prefixes already rewritten) of real ONVIF topics.
const std::vector<std::string> kTopics = {
    "onvif:RuleEngine/CellMotionDetector/Motion",
    "onvif:VideoSource/MotionAlarm",
    "onvif:RuleEngine/LineDetector/Crossed",
    "onvif:RuleEngine/FieldDetector/ObjectsInside",
    "onvif:Device/Trigger/DigitalInput",
    "onvif:VideoAnalytics/velk:ObjectTracker/SceneTooCrowded",
    "onvif:Monitoring/ProcessorUsage",
    "onvif:Device//.",
};

// Parse and release both fall inside the timed loop, so a measurement covers building the tree and
// tearing it down. The parser is a function pointer so that the set and the single-topic entry
// points share this helper.
void parse_and_drop(Expression *(*parse)(const gchar *, const gchar *, const gchar *),
                    const std::string &text) {
  Expression *tree = parse(text.c_str(), "onvif", "velk");
  benchmark::DoNotOptimize(tree);
  // A rejected text yields no tree, which the rejection benchmarks below rely on.
  if (tree) expression_unref(tree);
}

void BM_ConcreteSetTypical(benchmark::State &state) {
  for (auto _ : state)
    for (const auto &t : kTopics) parse_and_drop(topic_parse_concrete_set, t);
  // One iteration parses the whole list, so the reported rate is topics per second, not passes
  // over the list.
  state.SetItemsProcessed(state.iterations() * kTopics.size());
}
BENCHMARK(BM_ConcreteSetTypical);

void BM_ConcreteSetAlternatives(benchmark::State &state) {
  std::string text = "onvif:RuleEngine/CellMotionDetector/Motion";
  // Starts at 1 because the text already holds one alternative: an argument of 10 appends Relay1
  // to Relay9. This runs before the timed loop, so the concatenation is not measured.
  for (int i = 1; i < state.range(0); ++i) text += "|onvif:Device/Trigger/velk:Relay" + std::to_string(i);
  for (auto _ : state) parse_and_drop(topic_parse_concrete_set, text);
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_ConcreteSetAlternatives)->RangeMultiplier(10)->Range(10, 100000)->Complexity();

void BM_ConcreteLevels(benchmark::State &state) {
  std::string text = "onvif:l0";
  // Grows one path in depth instead of adding alternatives: an argument of 10 gives levels l0 to
  // l9.
  for (int i = 1; i < state.range(0); ++i) text += "/velk:l" + std::to_string(i);
  for (auto _ : state) parse_and_drop(topic_parse_concrete, text);
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_ConcreteLevels)->RangeMultiplier(10)->Range(10, 100000)->Complexity();

// A long text rejected at its last alternative: everything before is built
// and released.
void BM_ConcreteSetRejectedLast(benchmark::State &state) {
  std::string text = "onvif:a";
  for (int i = 1; i < state.range(0); ++i) text += "|onvif:a/b/c";
  // The prefix x is neither of the two names that parse_and_drop passes.
  text += "|x:z";
  for (auto _ : state) parse_and_drop(topic_parse_concrete_set, text);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ConcreteSetRejectedLast)->RangeMultiplier(10)->Range(10, 100000)->Complexity();

// Rejected by the validation pattern alone, at the last byte.
void BM_PatternRejects(benchmark::State &state) {
  std::string text(state.range(0), 'a');
  text.insert(0, "onvif:");
  // The byte 0xff never occurs in valid UTF-8.
  text += "\xff";
  for (auto _ : state) parse_and_drop(topic_parse_concrete_set, text);
  // N leaves out the prefix and the last byte: an argument of 100 makes a text of 107 bytes.
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_PatternRejects)->RangeMultiplier(10)->Range(100, 1000000)->Complexity();

}  // namespace

BENCHMARK_MAIN();
