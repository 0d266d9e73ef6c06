// SPDX-License-Identifier: LGPL-2.1-or-later
// kolm_event_serializer_handle_property with 1, 100 and 10000 stored
// instances of a 12-item motion property event. The cost of one call should
// not depend on how many instances are stored.
//
//   Repeat: a stored instance again, unchanged (verdict 3).
//   Change: a new state of a stored instance (verdict 1).
//   New:    an instance not stored (verdict 0), then its deletion
//           (verdict 2); two calls per iteration, per_call is one of them.
//
// The second argument of Repeat and Change picks the instance:
//   0: always the same one (the oldest to begin with), so what is measured
//      is the work of one call with warm caches;
//   1: each instance in turn, oldest first, so every call meets the oldest
//      copy (the far end of the newest-first list) and, with many stored,
//      a copy and a caller's event that are no longer in the cache.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "serializer/serializer.h"
#include "standin.h"
#include "support/motion_event.h"

namespace {

// tns1:RuleEngine/CellMotionDetector/Motion with its three sources, its
// data and a few more items, 12 in all. Instances differ in the rule.
Event *motion_event(const std::string &rule, bool motion, bool deleted = false) {
  return kolm::test::motion_event(
      {.is_motion = motion ? "true" : "false",
       .rule = rule,
       .deleted = deleted,
       .more_data = {{"Sensitivity", "80"}, {"ActiveCells", motion ? "zwA=" : "AAA="}, {"MinCount", "5"}},
       .untagged = {{"Channel", "1"}, {"Firmware", "10.12.1"}},
       .payload = motion ? "<IsMotion>true</IsMotion>" : "<IsMotion>false</IsMotion>",
       .global_id = std::hash<std::string>{}(rule)});
}

std::string rule_name(int i) { return "MotionRule_" + std::to_string(i); }

// A serializer holding n instances, instance 0 the oldest, and the events
// that made them (motion = false).
struct Store {
  explicit Store(int n) : serializer(kolm_event_serializer_new()) {
    for (int i = 0; i < n; ++i) {
      events.push_back(motion_event(rule_name(i), false));
      kolm_event_serializer_handle_property(serializer, events.back());
    }
  }
  ~Store() {
    kolm_event_serializer_free(serializer);
    for (Event *e : events) event_free(e);
  }
  KolmEventSerializer *serializer;
  std::vector<Event *> events;
};

void check(benchmark::State &state, KolmProperty got, KolmProperty want) {
  if (got != want) state.SkipWithError("unexpected verdict");
}

void BM_Repeat(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  bool rotate = state.range(1) != 0;
  Store store(n);
  int i = 0;
  for (auto _ : state) {
    KolmProperty v = kolm_event_serializer_handle_property(store.serializer, store.events[i]);
    benchmark::DoNotOptimize(v);
    check(state, v, KOLM_PROPERTY_IGNORE);
    if (rotate && ++i == n) i = 0;
  }
  state.counters["per_call"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void BM_Change(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  bool rotate = state.range(1) != 0;
  Store store(n);
  std::vector<Event *> moving;  // motion = true
  for (int i = 0; i < (rotate ? n : 1); ++i) moving.push_back(motion_event(rule_name(i), true));
  // Each round changes the instances, oldest first, to moving and the next
  // round back to still.
  int i = 0;
  bool to_moving = true;
  for (auto _ : state) {
    Event *e = to_moving ? moving[i] : store.events[i];
    KolmProperty v = kolm_event_serializer_handle_property(store.serializer, e);
    benchmark::DoNotOptimize(v);
    check(state, v, KOLM_PROPERTY_CHANGED);
    if (!rotate || ++i == n) {
      i = 0;
      to_moving = !to_moving;
    }
  }
  for (Event *e : moving) event_free(e);
  state.counters["per_call"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void BM_New(benchmark::State &state) {
  Store store(static_cast<int>(state.range(0)));
  Event *fresh = motion_event("MotionRule_new", true);
  Event *gone = motion_event("MotionRule_new", true, true);
  for (auto _ : state) {
    KolmProperty v = kolm_event_serializer_handle_property(store.serializer, fresh);
    benchmark::DoNotOptimize(v);
    check(state, v, KOLM_PROPERTY_INITIALIZED);
    v = kolm_event_serializer_handle_property(store.serializer, gone);
    benchmark::DoNotOptimize(v);
    check(state, v, KOLM_PROPERTY_DELETED);
  }
  event_free(fresh);
  event_free(gone);
  state.counters["per_call"] = benchmark::Counter(2, benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// A stored instance again where its event repeats a key (two "Channel"
// items), so that the lookup cannot rely on the identity of an event with
// distinct keys; the second argument as for Repeat.
void BM_RepeatedKeyRepeat(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  bool rotate = state.range(1) != 0;
  KolmEventSerializer *serializer = kolm_event_serializer_new();
  std::vector<Event *> events;
  for (int i = 0; i < n; ++i) {
    Event *e = motion_event(rule_name(i), false);
    event_add_item(e, "Channel", "2", nullptr);
    events.push_back(e);
    kolm_event_serializer_handle_property(serializer, e);
  }
  int i = 0;
  for (auto _ : state) {
    KolmProperty v = kolm_event_serializer_handle_property(serializer, events[i]);
    benchmark::DoNotOptimize(v);
    check(state, v, KOLM_PROPERTY_IGNORE);
    if (rotate && ++i == n) i = 0;
  }
  kolm_event_serializer_free(serializer);
  for (Event *e : events) event_free(e);
  state.counters["per_call"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// One stored instance whose event has range(0) items (distinct keys, or
// with range(1) every key twice), handled again: per_item should not grow
// with the number of items.
void BM_ManyItems(benchmark::State &state) {
  int items = static_cast<int>(state.range(0));
  bool repeated = state.range(1) != 0;
  Event *e = event_new();
  for (int i = 0; i < items; ++i) {
    std::string key = "Item" + std::to_string(repeated ? i / 2 : i);
    guint at = event_add_item(e, key.c_str(), "v", nullptr);
    event_add_item_tag(e, at, "onvif-source");
  }
  event_set_property(e, TRUE);
  event_set_payload(e, "p");
  KolmEventSerializer *serializer = kolm_event_serializer_new();
  kolm_event_serializer_handle_property(serializer, e);
  for (auto _ : state) {
    KolmProperty v = kolm_event_serializer_handle_property(serializer, e);
    benchmark::DoNotOptimize(v);
    check(state, v, KOLM_PROPERTY_IGNORE);
  }
  kolm_event_serializer_free(serializer);
  event_free(e);
  state.counters["per_item"] = benchmark::Counter(
      items, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_Repeat)->ArgsProduct({{1, 100, 10000}, {0, 1}});
BENCHMARK(BM_RepeatedKeyRepeat)->ArgsProduct({{1, 100, 10000}, {0, 1}});
BENCHMARK(BM_ManyItems)->ArgsProduct({{10, 100, 1000, 10000}, {0, 1}});
BENCHMARK(BM_Change)->ArgsProduct({{1, 100, 10000}, {0, 1}});
BENCHMARK(BM_New)->Arg(1)->Arg(100)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
