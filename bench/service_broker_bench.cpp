// SPDX-License-Identifier: LGPL-2.1-or-later
// Events published to event brokers, against a real mosquitto on a
// loopback port that the benchmark starts (Debian's mosquitto package).
//
//   Publish/B:       B brokers configured without a PublishFilter, each
//                    publishing every event (QoS 0, not retained): events
//                    per second through dispatch, the topic and JSON written
//                    once, and each broker's socket until mosquitto took it.
//   PublishQos1/1:   one broker at QoS 1: until mosquitto acknowledged.
//   NoMatch/B:       B brokers whose filter matches none of the events:
//                    the cost a broker adds to an event it does not take
//                    (compare service_bench's DispatchNoMatch per
//                    subscription and Evaluate).
//
// The pull-point figures to set these beside are service_bench's
// Dispatch/N.
#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <string>
#include <vector>

#include "service/broker.h"
#include "service/store.h"
#include "standin.h"

using namespace kolm::service;

#if KOLM_HAVE_MQTT

namespace {

constexpr char kConcreteSet[] = "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet";
// Events dispatched per iteration of run_publish before it waits, so one reported iteration covers
// 1000 events and SetItemsProcessed multiplies by this again to give a rate per event.
constexpr int kBatch = 1000;

// Builds an event under tns1:Device/Trigger/Relay, outside the RuleEngine tree that NoMatch
// filters on. The caller owns the result and releases it with event_free.
Event *relay_event() {
  Event *e = event_new();
  auto add = [e](const char *key, const char *value, const char *ns, const char *tag) {
    guint i = event_add_item(e, key, value, ns);
    if (tag) event_add_item_tag(e, i, tag);
  };
  add("topic0", "Device", "tns1", nullptr);
  add("topic1", "Trigger", "tns1", nullptr);
  add("topic2", "Relay", "tns1", nullptr);
  add("RelayToken", "Relay_1", nullptr, KOLM_ITEM_TAG_SOURCE);
  add("LogicalState", "active", nullptr, KOLM_ITEM_TAG_DATA);
  event_set_payload(e, "active");
  return e;
}

// mosquitto on all loopback addresses of a port the system chose, so that
// 127.0.0.N give the configurations distinct addresses.
class Mosquitto {
 public:
  Mosquitto() {
    GSocket *s = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    GInetAddress *any = g_inet_address_new_any(G_SOCKET_FAMILY_IPV4);
    GSocketAddress *a = g_inet_socket_address_new(any, 0);
    // Binding to port 0 makes the kernel pick a free port, which is read back from the bound
    // address. The socket is closed again before mosquitto starts, because mosquitto has to listen
    // on that same port.
    g_socket_bind(s, a, TRUE, nullptr);
    GSocketAddress *bound = g_socket_get_local_address(s, nullptr);
    port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_object_unref(a);
    g_object_unref(any);
    g_object_unref(s);
    gchar *dir = g_dir_make_tmp("kolm-bench-XXXXXX", nullptr);
    config_ = std::string(dir) + "/mosquitto.conf";
    dir_ = dir;
    g_free(dir);
    // Clients connect without credentials, hence allow_anonymous. A max_queued_messages of 0 lifts
    // mosquitto's own queue limit.
    std::string text = "listener " + std::to_string(port_) + "\nallow_anonymous true\npersistence false\n"
                       "max_queued_messages 0\n";
    g_file_set_contents(config_.c_str(), text.c_str(), -1, nullptr);
    const char *argv[] = {"mosquitto", "-c", config_.c_str(), nullptr};
    // The result is null when the program cannot be started; the wait below is then skipped and
    // ready_ stays false, which connect_all reports as a skipped benchmark.
    process_ = g_subprocess_newv(argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                        G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                                 nullptr);
    // A successful TCP connect is the sign that mosquitto is listening. With 250 tries 20 ms
    // apart, the sleeps add up to about 5 s before giving up.
    for (int i = 0; process_ && i < 250; ++i) {
      GSocketClient *c = g_socket_client_new();
      GSocketConnection *conn = g_socket_client_connect_to_host(c, "127.0.0.1", port_, nullptr, nullptr);
      g_object_unref(c);
      if (conn) {
        g_object_unref(conn);
        ready_ = true;
        break;
      }
      g_usleep(20000);
    }
  }
  ~Mosquitto() {
    if (process_) {
      g_subprocess_send_signal(process_, SIGTERM);
      g_subprocess_wait(process_, nullptr, nullptr);
      g_object_unref(process_);
    }
    // The file goes first, since g_rmdir removes only an empty directory.
    g_unlink(config_.c_str());
    g_rmdir(dir_.c_str());
  }
  bool ready() const { return ready_; }
  std::string address(int n) const { return "mqtt://127.0.0." + std::to_string(n) + ":" + std::to_string(port_); }

 private:
  unsigned port_ = 0;
  std::string dir_, config_;
  GSubprocess *process_ = nullptr;
  bool ready_ = false;
};

// Started by the first benchmark that needs it, stopped at exit.
Mosquitto &mosquitto() {
  static Mosquitto m;
  return m;
}

// Runs the default main context on this thread until done() holds, testing it before each
// iteration. The blocking iteration sleeps until a source is ready instead of spinning. False
// means that more than 20 s had passed.
template <typename F>
bool pump_until(F done) {
  int64_t until = g_get_monotonic_time() + int64_t{20} * 1000000;
  while (!done()) {
    if (g_get_monotonic_time() > until) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

// A running total over the brokers, so callers compare it with a target rather than reset it.
uint64_t published(const Brokers &b) {
  uint64_t n = 0;
  for (const auto &s : b.list()) n += s.published;
  return n;
}

// Adds n brokers and returns once each reports Connected, keeping connection time out of the
// measured loops. On false the state already carries its error, and the caller only has to return.
bool connect_all(benchmark::State &state, Brokers &brokers, const Store &store, int n, int qos,
                 const char *filter) {
  if (!mosquitto().ready()) {
    state.SkipWithError("mosquitto is not installed or did not start");
    return false;
  }
  std::vector<TopicRecord> topics;
  if (filter) topics.push_back(TopicRecord{kConcreteSet, filter, "tns1", std::nullopt});
  for (int i = 1; i <= n; ++i) {
    EventBrokerRecord r;
    r.address = mosquitto().address(i);
    r.topic_prefix = "bench" + std::to_string(i);
    r.qos = qos;
    r.publish_filter = filter != nullptr;
    // A truthy result from add means the configuration was refused.
    if (brokers.add(r, topics, {}, store)) {
      state.SkipWithError("AddEventBroker refused the configuration");
      return false;
    }
  }
  bool up = pump_until([&] {
    for (const auto &s : brokers.list())
      if (s.status != BrokerStatus::Connected) return false;
    return true;
  });
  if (!up) state.SkipWithError("the brokers did not connect");
  return up;
}

BrokerSettings settings() {
  BrokerSettings s;
  // Room for 100 batches of kBatch. Since run_publish waits after each batch, at most 10 brokers x
  // 1000 events = 10000 are outstanding.
  s.queue = 100000;
  return s;
}

void run_publish(benchmark::State &state, int qos) {
  int n = static_cast<int>(state.range(0));
  Store store(StoreLimits{});
  Brokers brokers(settings());
  if (!connect_all(state, brokers, store, n, qos, nullptr)) return;
  Event *e = relay_event();
  uint64_t target = published(brokers);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) brokers.dispatch(e, 1);
    // Each broker publishes each event, so with 10 brokers the target rises from 0 to 10000, then
    // 20000.
    target += static_cast<uint64_t>(kBatch) * n;
    if (!pump_until([&] { return published(brokers) >= target; })) {
      state.SkipWithError("the brokers stopped publishing");
      break;
    }
  }
  uint64_t dropped = 0;
  for (const auto &s : brokers.list()) dropped += s.dropped;
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["dropped"] = static_cast<double>(dropped);
  event_free(e);
}

void Publish(benchmark::State &state) { run_publish(state, 0); }
// Wall time is used because much of an iteration is spent waiting for sockets and for mosquitto,
// another process, which this process's CPU time would miss.
BENCHMARK(Publish)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void PublishQos1(benchmark::State &state) { run_publish(state, 1); }
BENCHMARK(PublishQos1)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void NoMatch(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  Store store(StoreLimits{});
  Brokers brokers(settings());
  // The expression covers RuleEngine and the topics below it, while the event's root topic is
  // Device.
  if (!connect_all(state, brokers, store, n, 0, "tns1:RuleEngine//.")) return;
  Event *e = relay_event();
  for (auto _ : state) brokers.dispatch(e, 1);
  state.SetItemsProcessed(state.iterations());
  // Inverted rate, meaning elapsed time divided by iterations x n: 1000000 events to 10 brokers in
  // 0.5 s give 50 ns.
  state.counters["ns_per_broker"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Guards the figure: had the filter matched, the loop would have measured publishing as well.
  if (published(brokers) != 0) state.SkipWithError("a broker published an event it did not match");
  event_free(e);
}
BENCHMARK(NoMatch)->Arg(1)->Arg(10);

}  // namespace

BENCHMARK_MAIN();

#else

// Keeps the target building and exiting with success when KOLM_HAVE_MQTT is off.
int main() {
  std::puts("service_broker_bench: built without libmosquitto; nothing to measure");
  return 0;
}

#endif
