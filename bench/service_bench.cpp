// SPDX-License-Identifier: LGPL-2.1-or-later
// The event service's dispatch: one motion property event matched against
// every live pull-point subscription, each matching one asking its own
// serializer for the verdict and queueing the NotificationMessage.
//
//   Dispatch/N:        N subscriptions, half on the motion topic (each event
//                      is a change for them) and half on another topic.
//   DispatchNoMatch/N: N subscriptions none of which matches: the cost per
//                      subscription next to the stand-in's evaluation
//                      alone (Evaluate), measured in the same run.
//   NotificationXml:   writing one NotificationMessage, what a queue holds.
//
// The XML of an event is written once per verdict and shared by the queues
// it goes to. Queues are bounded at 1000 and drop their oldest, as the
// service runs. Memory: bytes per subscription with a full queue, of messages
// shared with other subscriptions and of messages of its own.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "service/event_history.h"
#include "service/store.h"
#include "standin.h"
#include "support/motion_event.h"

using namespace kolm::service;

namespace {

constexpr char kConcreteSet[] = "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet";

// source: the video source's token, which makes the property instance.
Event *motion_event(int n, int source = 1) {
  std::string value = n % 2 ? "true" : "false";
  if (n > 1) value += std::to_string(n);  // distinct messages for the memory figures
  return kolm::test::motion_event(
      {.is_motion = value, .video_source = "VideoSourceConfig_" + std::to_string(source), .payload = value});
}

void subscribe(Store &store, const char *topic) {
  auto r = store.create(DeliveryMode::Pull, {TopicRecord{kConcreteSet, topic, "tns1", std::nullopt}}, {},
                        TerminationTime{false, int64_t{3600} * 1000000}, g_get_real_time());
  if (!std::holds_alternative<Subscription *>(r)) std::abort();
}

// Returns the wall time per subscription, in ns.
double run_dispatch(benchmark::State &state, int matching) {
  int n = static_cast<int>(state.range(0));
  Store store(StoreLimits{static_cast<size_t>(n), 1000});
  for (int i = 0; i < n; ++i)
    subscribe(store, i < matching ? "tns1:RuleEngine/CellMotionDetector/Motion" : "tns1:Device/Trigger/Relay");
  Event *events[2] = {motion_event(0), motion_event(1)};
  int64_t delivered = 0;
  int i = 0;
  int64_t t0 = g_get_monotonic_time();
  for (auto _ : state) delivered += store.dispatch(events[i++ & 1], 1);
  double elapsed_ns = static_cast<double>(g_get_monotonic_time() - t0) * 1000.0;
  state.SetItemsProcessed(state.iterations());
  state.counters["delivered_per_event"] = static_cast<double>(delivered) / static_cast<double>(state.iterations());
  state.counters["ns_per_subscription"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  event_free(events[0]);
  event_free(events[1]);
  return elapsed_ns / (static_cast<double>(state.iterations()) * n);
}

void Dispatch(benchmark::State &state) { run_dispatch(state, static_cast<int>(state.range(0) + 1) / 2); }
BENCHMARK(Dispatch)->Arg(1)->Arg(100)->Arg(1000);

// The subscription of a filter on relays, which a motion event does not match.
SubscribeExpression *relay_expression() {
  KolmFilter *f = kolm_filter_new();
  kolm_filter_add_topic_expression(f, "tns1", nullptr, kConcreteSet, "tns1:Device/Trigger/Relay");
  SubscribeExpression *x = nullptr;
  kolm_filter_to_subscription(f, &x, nullptr);
  kolm_filter_free(f);
  return x;
}

// The library's evaluation of one non-matching expression, in ns.
double evaluation_ns() {
  SubscribeExpression *x = relay_expression();
  Event *e = motion_event(0);
  constexpr int kRounds = 200000;
  int64_t t0 = g_get_monotonic_time();
  for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(subscribe_expression_matches(x, e));
  double ns = static_cast<double>(g_get_monotonic_time() - t0) * 1000.0 / kRounds;
  event_free(e);
  subscribe_expression_free(x);
  return ns;
}

// Beside ns_per_subscription: the evaluation measured in the same run,
// and the ratio of the two.
void DispatchNoMatch(benchmark::State &state) {
  double per = run_dispatch(state, 0);
  double eval = evaluation_ns();
  state.counters["evaluation_ns"] = eval;
  state.counters["x_evaluation"] = per / eval;
}
BENCHMARK(DispatchNoMatch)->Arg(100)->Arg(1000)->Arg(10000);

void Evaluate(benchmark::State &state) {
  SubscribeExpression *x = relay_expression();
  Event *e = motion_event(0);
  for (auto _ : state) benchmark::DoNotOptimize(subscribe_expression_matches(x, e));
  event_free(e);
  subscribe_expression_free(x);
}
BENCHMARK(Evaluate);

void NotificationXml(benchmark::State &state) {
  Event *e = motion_event(1);
  for (auto _ : state) benchmark::DoNotOptimize(notification_for_event(e, "Changed", 1, ""));
  state.SetItemsProcessed(state.iterations());
  event_free(e);
}
BENCHMARK(NotificationXml);

// Mmapped chunks included, as malloc_stats prints it (what
// bench/eventd-speed reads of the running service).
size_t heap_in_use() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The history of recent events the service keeps beside its store, fed by
// the same hooks: what a queued message costs the service counts it too.
void keep_history(Store &store, EventHistory &history) {
  store.on_delivered = [&history](Subscription &s, KolmProperty v) { history.delivered(s, v); };
  store.on_recorded = [&history](Event *e, int delivered) { history.recorded(e, delivered, 1); };
}

// Bytes per subscription with its queue full (1000 messages). Shared: 100
// subscriptions that got the same 1000 events. Own: one subscription whose
// 1000 messages no other queue holds.
void MemoryPerSubscription(benchmark::State &state) {
  bool shared = state.range(0) == 1;
  size_t subs = shared ? 100 : 1;
  for (auto _ : state) {
    size_t before = heap_in_use();
    {
      Store store(StoreLimits{subs, 1000});
      for (size_t i = 0; i < subs; ++i) subscribe(store, "tns1:RuleEngine/CellMotionDetector/Motion");
      for (int i = 0; i < 1000; ++i) {
        Event *e = motion_event(i + 2);
        store.dispatch(e, 1);
        event_free(e);
      }
      state.counters["bytes_per_subscription"] = static_cast<double>(heap_in_use() - before) / static_cast<double>(subs);
      state.counters["queued"] = static_cast<double>(store.subscriptions().begin()->second->queue.size());
    }
  }
}
BENCHMARK(MemoryPerSubscription)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

// Bytes per queued message when events went to each of N pull points
// (what bench/eventd-speed measures of the running service): 500 changes
// of one property instance (0), or 500 events each of a new instance (1).
// The store and the service's history of events, as the service keeps them.
void MemoryPerQueuedMessage(benchmark::State &state) {
  size_t subs = static_cast<size_t>(state.range(0));
  bool instances = state.range(1) == 1;
  constexpr int kEvents = 500;
  for (auto _ : state) {
    Store store(StoreLimits{subs, 1000});
    EventHistory history;
    keep_history(store, history);
    for (size_t i = 0; i < subs; ++i) subscribe(store, "tns1:RuleEngine/CellMotionDetector/Motion");
    Event *warm = motion_event(2, instances ? kEvents + 1 : 1);
    store.dispatch(warm, 1);
    event_free(warm);
    size_t before = heap_in_use();
    for (int i = 0; i < kEvents; ++i) {
      Event *e = motion_event(i + 3, instances ? i : 1);
      store.dispatch(e, 1);
      event_free(e);
    }
    state.counters["queued"] = static_cast<double>(store.subscriptions().begin()->second->queue.size());
    state.counters["bytes_per_message"] =
        static_cast<double>(heap_in_use() - before) / static_cast<double>(subs * kEvents);
  }
}
BENCHMARK(MemoryPerQueuedMessage)
    ->ArgsProduct({{1000, 10000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
