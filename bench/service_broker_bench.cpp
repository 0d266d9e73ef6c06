// SPDX-License-Identifier: LGPL-2.1-or-later
// Events published to event brokers, against a real mosquitto on loopback
// ports that the benchmark starts (Debian's mosquitto package), with a
// plain listener and a TLS one (a certificate openssl makes for the run).
//
//   Publish/B/T:     B brokers configured without a PublishFilter, each
//                    publishing every event (QoS 0, not retained), T = 1
//                    over TLS: events per second through dispatch, the
//                    topic and JSON written once, and each broker's socket
//                    until mosquitto took it.
//   PublishQos1/B/T: the same at QoS 1: until mosquitto acknowledged.
//   Bare/Q/T/C:      the floor: libmosquitto alone, publishing the same
//                    message with the bridge's own calls (TCP_NODELAY, the
//                    same TLS context, at most 100 in flight, its socket
//                    polled), at QoS Q; C = 1 corks the socket while a
//                    burst is written, as the bridge does.
//   Message:         the topic and JSON payload of one event alone.
//   NoMatch/B:       B brokers whose filter matches none of the events:
//                    the cost a broker adds to an event it does not take
//                    (compare service_bench's DispatchNoMatch per
//                    subscription and Evaluate).
//
// At the end each bridge figure is printed as a ratio of the bare
// publisher's messages per second at the same QoS and transport, plain
// and corked, with the spread of the runs made side by side. It runs five
// interleaved repetitions unless --benchmark_repetitions says otherwise.
// Run it pinned, e.g.
//   KOLM_BENCH_BROKER_CPUS=3 taskset -c 2 build/bench/service_broker_bench
// (mosquitto on a core of its own).
// The pull-point figures to set these beside are service_bench's
// Dispatch/N.
#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <glib/gstdio.h>

#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <cstdio>
#include <map>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "service/broker.h"
#include "service/broker_tls.h"
#include "service/broker_topic.h"
#include "service/store.h"
#include "standin.h"
#include "support/free_port.h"
#include "support/ratio_reporter.h"

using namespace kolm::service;

#if KOLM_HAVE_MQTT

namespace {

constexpr char kConcreteSet[] = "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet";
constexpr int kBatch = 1000;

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

bool run_quietly(const std::vector<std::string> &argv) {
  std::vector<const char *> args;
  for (const auto &a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GSubprocess *p = g_subprocess_newv(
      args.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), nullptr);
  bool ok = p && g_subprocess_wait_check(p, nullptr, nullptr);
  if (p) g_object_unref(p);
  return ok;
}

// mosquitto on all loopback addresses of two ports the system chose, so
// that 127.0.0.N give the configurations distinct addresses: one plain, one
// TLS with a self-signed certificate for 127.0.0.1 to 127.0.0.10, which the
// brokers and the bare publisher trust.
class Mosquitto {
 public:
  Mosquitto() : port_(free_port()), tls_port_(free_port()) {
    gchar *dir = g_dir_make_tmp("kolm-bench-XXXXXX", nullptr);
    dir_ = dir;
    g_free(dir);
    std::string san = "subjectAltName=IP:127.0.0.1";
    for (int i = 2; i <= 10; ++i) san += ",IP:127.0.0." + std::to_string(i);
    if (!run_quietly({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                      "-nodes", "-keyout", path("key.pem"), "-out", path("cert.pem"), "-subj", "/CN=kolm bench",
                      "-days", "2", "-addext", san}))
      return;
    // mosquitto started as root reads its files as the user mosquitto.
    g_chmod(dir_.c_str(), 0755);
    g_chmod(path("key.pem").c_str(), 0644);
    // The broker answers at once (no Nagle on its PUBACKs), so that what is
    // measured is the publisher, bridge or bare.
    std::string text = "persistence false\nmax_queued_messages 0\nset_tcp_nodelay true\nallow_anonymous true\nlistener " +
                       std::to_string(port_) + "\nlistener " + std::to_string(tls_port_) + "\ncertfile " +
                       path("cert.pem") + "\nkeyfile " + path("key.pem") + "\n";
    g_file_set_contents(path("mosquitto.conf").c_str(), text.c_str(), -1, nullptr);
    const std::string config = path("mosquitto.conf");
    // KOLM_BENCH_BROKER_CPUS: the CPUs mosquitto runs on (taskset's list),
    // apart from the benchmark's own.
    const char *cpus = g_getenv("KOLM_BENCH_BROKER_CPUS");
    std::vector<const char *> argv;
    if (cpus) argv.insert(argv.end(), {"taskset", "-c", cpus});
    argv.insert(argv.end(), {"mosquitto", "-c", config.c_str(), nullptr});
    process_ = g_subprocess_newv(argv.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                        G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                                 nullptr);
    for (int i = 0; process_ && i < 250 && !ready_; ++i) {
      ready_ = true;
      for (unsigned port : {port_, tls_port_}) {
        GSocketClient *c = g_socket_client_new();
        GSocketConnection *conn = g_socket_client_connect_to_host(c, "127.0.0.1", port, nullptr, nullptr);
        g_object_unref(c);
        if (conn) g_object_unref(conn);
        else ready_ = false;
      }
      if (!ready_) g_usleep(20000);
    }
  }
  ~Mosquitto() {
    if (process_) {
      g_subprocess_send_signal(process_, SIGTERM);
      g_subprocess_wait(process_, nullptr, nullptr);
      g_object_unref(process_);
    }
    for (const char *name : {"mosquitto.conf", "cert.pem", "key.pem"}) g_unlink(path(name).c_str());
    g_rmdir(dir_.c_str());
  }
  bool ready() const { return ready_; }
  unsigned port(bool tls) const { return tls ? tls_port_ : port_; }
  std::string address(int n, bool tls) const {
    return std::string(tls ? "mqtts" : "mqtt") + "://127.0.0." + std::to_string(n) + ":" +
           std::to_string(port(tls));
  }
  std::string ca_file() const { return path("cert.pem"); }

 private:
  std::string path(const char *name) const { return dir_ + "/" + name; }

  unsigned port_, tls_port_;
  std::string dir_;
  GSubprocess *process_ = nullptr;
  bool ready_ = false;
};

// Started by the first benchmark that needs it, stopped at exit.
Mosquitto &mosquitto() {
  static Mosquitto m;
  return m;
}

template <typename F>
bool pump_until(F done) {
  int64_t until = g_get_monotonic_time() + int64_t{20} * 1000000;
  while (!done()) {
    if (g_get_monotonic_time() > until) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

uint64_t published(const Brokers &b) {
  uint64_t n = 0;
  for (const auto &s : b.list()) n += s.published;
  return n;
}

bool connect_all(benchmark::State &state, Brokers &brokers, const Store &store, int n, int qos,
                 const char *filter, bool tls = false) {
  if (!mosquitto().ready()) {
    state.SkipWithError("mosquitto is not installed or did not start");
    return false;
  }
  std::vector<TopicRecord> topics;
  if (filter) topics.push_back(TopicRecord{kConcreteSet, filter, "tns1", std::nullopt});
  for (int i = 1; i <= n; ++i) {
    EventBrokerRecord r;
    r.address = mosquitto().address(i, tls);
    r.topic_prefix = "bench" + std::to_string(i);
    r.qos = qos;
    r.publish_filter = filter != nullptr;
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
  s.queue = 100000;
  s.tls.ca_file = mosquitto().ca_file();
  return s;
}

void run_publish(benchmark::State &state, int qos) {
  int n = static_cast<int>(state.range(0));
  bool tls = state.range(1) != 0;
  Store store(StoreLimits{});
  Brokers brokers(settings());
  if (!connect_all(state, brokers, store, n, qos, nullptr, tls)) return;
  Event *e = relay_event();
  uint64_t target = published(brokers);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) brokers.dispatch(e, 1);
    target += static_cast<uint64_t>(kBatch) * n;
    if (!pump_until([&] { return published(brokers) >= target; })) {
      state.SkipWithError("the brokers stopped publishing");
      break;
    }
  }
  uint64_t dropped = 0;
  for (const auto &s : brokers.list()) dropped += s.dropped;
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["messages_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBatch * n, benchmark::Counter::kIsRate);
  state.counters["dropped"] = static_cast<double>(dropped);
  event_free(e);
}

void Publish(benchmark::State &state) { run_publish(state, 0); }
BENCHMARK(Publish)->ArgsProduct({{1, 10}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

void PublishQos1(benchmark::State &state) { run_publish(state, 1); }
BENCHMARK(PublishQos1)->ArgsProduct({{1, 10}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

// The bridge's own work per event before libmosquitto: the topic and the
// JSON payload.
void Message(benchmark::State &state) {
  Event *e = relay_event();
  for (auto _ : state) benchmark::DoNotOptimize(broker_message_for_event(e, 1));
  event_free(e);
}
BENCHMARK(Message);

// libmosquitto alone, as the bridge drives it: its socket polled, written
// when it wants, at most kWindow messages unconfirmed.
class BarePublisher {
 public:
  static constexpr int kWindow = 100;

  // `cork`: the socket corked while a burst is written and uncorked
  // before each wait, as the bridge does.
  BarePublisher(bool tls, int qos, bool cork) : qos_(qos), cork_(cork) {
    client_ = mosquitto_new(nullptr, true, this);
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_int_option(client_, MOSQ_OPT_SEND_MAXIMUM, kWindow);
    mosquitto_connect_callback_set(client_, [](struct mosquitto *, void *p, int rc) {
      static_cast<BarePublisher *>(p)->connected_ = rc == 0;
    });
    mosquitto_publish_callback_set(client_, [](struct mosquitto *, void *p, int) {
      auto *self = static_cast<BarePublisher *>(p);
      --self->in_flight_;
      ++self->confirmed_;
    });
    if (tls) {
      tls_ = BrokerTls::make({mosquitto().ca_file(), "", ""}, "127.0.0.1", nullptr);
      if (!tls_) return;
      mosquitto_int_option(client_, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
      mosquitto_void_option(client_, MOSQ_OPT_SSL_CTX, tls_->context());
    }
    if (mosquitto_connect_async(client_, "127.0.0.1", static_cast<int>(mosquitto().port(tls)), 30) != MOSQ_ERR_SUCCESS)
      return;
    int64_t until = g_get_monotonic_time() + int64_t{10} * 1000000;
    while (!connected_ && g_get_monotonic_time() < until)
      if (!step(100)) return;
  }
  ~BarePublisher() {
    mosquitto_destroy(client_);
  }
  bool connected() const { return connected_; }

  // Publishes n messages and waits until every one is confirmed.
  bool publish(const std::string &topic, const std::string &payload, int n) {
    uint64_t target = confirmed_ + static_cast<uint64_t>(n);
    int sent = 0;
    int64_t until = g_get_monotonic_time() + int64_t{20} * 1000000;
    while (confirmed_ < target) {
      if (cork_ && sent < n && in_flight_ < kWindow) set_cork(1);
      while (sent < n && in_flight_ < kWindow) {
        ++in_flight_;
        ++sent;
        if (mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos_,
                              false) != MOSQ_ERR_SUCCESS)
          return false;
      }
      if (confirmed_ >= target) break;
      if (g_get_monotonic_time() > until || !step(1000)) return false;
    }
    return true;
  }

 private:
  void set_cork(int on) {
    setsockopt(mosquitto_socket(client_), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
  }
  bool step(int timeout_ms) {
    if (cork_) set_cork(0);
    pollfd p{mosquitto_socket(client_), short(POLLIN | (mosquitto_want_write(client_) ? POLLOUT : 0)), 0};
    if (poll(&p, 1, timeout_ms) < 0) return false;
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) && mosquitto_loop_read(client_, 64) != MOSQ_ERR_SUCCESS) return false;
    if (mosquitto_want_write(client_) && mosquitto_loop_write(client_, 64) != MOSQ_ERR_SUCCESS) return false;
    return true;
  }

  int qos_;
  bool cork_;
  struct mosquitto *client_ = nullptr;
  std::unique_ptr<BrokerTls> tls_;
  bool connected_ = false;
  int in_flight_ = 0;
  uint64_t confirmed_ = 0;
};

void Bare(benchmark::State &state) {
  if (!mosquitto().ready()) return state.SkipWithError("mosquitto is not installed or did not start");
  int qos = static_cast<int>(state.range(0));
  BarePublisher publisher(state.range(1) != 0, qos, state.range(2) != 0);
  if (!publisher.connected()) return state.SkipWithError("the bare publisher did not connect");
  // The message the bridge writes for the relay event.
  Event *e = relay_event();
  BrokerMessage m = broker_message_for_event(e, 1);
  event_free(e);
  const std::string topic = "bare" + m.tail;
  for (auto _ : state)
    if (!publisher.publish(topic, m.payload, kBatch)) {
      state.SkipWithError("the bare publisher stopped");
      break;
    }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["messages_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBatch, benchmark::Counter::kIsRate);
}
BENCHMARK(Bare)->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

void NoMatch(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  Store store(StoreLimits{});
  Brokers brokers(settings());
  if (!connect_all(state, brokers, store, n, 0, "tns1:RuleEngine//.")) return;
  Event *e = relay_event();
  for (auto _ : state) brokers.dispatch(e, 1);
  state.SetItemsProcessed(state.iterations());
  state.counters["ns_per_broker"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (published(brokers) != 0) state.SkipWithError("a broker published an event it did not match");
  event_free(e);
}
BENCHMARK(NoMatch)->Arg(1)->Arg(10);

// The console's table with only the aggregates of repeated runs, keeping
// besides each run's messages per second by repetition.
class BrokerReporter : public kolm::test::RatioReporter {
 public:
  BrokerReporter() : RatioReporter("median") {}

  void ReportRuns(const std::vector<Run> &runs) override {
    std::vector<Run> shown;
    for (const auto &r : runs) {
      if (r.run_type == Run::RT_Aggregate || r.repetitions <= 1) shown.push_back(r);
      if (r.error_occurred || r.run_type == Run::RT_Aggregate) continue;
      auto it = r.counters.find("messages_per_second");
      if (it == r.counters.end()) continue;
      auto &rates = runs_[name_of(r.run_name.str())];
      size_t i = r.repetition_index < 0 ? 0 : static_cast<size_t>(r.repetition_index);
      if (rates.size() <= i) rates.resize(i + 1, 0);
      rates[i] = it->second;
    }
    if (!shown.empty()) RatioReporter::ReportRuns(shown);
  }

  static std::string name_of(std::string name) {
    if (size_t rt = name.find("/real_time"); rt != std::string::npos) name.erase(rt);
    return name;
  }

  // "[lowest-highest]" of a's rate over b's in the repetitions that ran side
  // by side (the same index, interleaved); empty for a single run.
  std::string spread(const std::string &a, const std::string &b) const {
    auto x = runs_.find(a), y = runs_.find(b);
    if (x == runs_.end() || y == runs_.end() || x->second.size() < 2) return "";
    double lo = 0, hi = 0;
    bool any = false;
    for (size_t i = 0; i < x->second.size() && i < y->second.size(); ++i) {
      if (x->second[i] <= 0 || y->second[i] <= 0) continue;
      double r = x->second[i] / y->second[i];
      lo = any ? std::min(lo, r) : r;
      hi = any ? std::max(hi, r) : r;
      any = true;
    }
    if (!any) return "";
    char text[32];
    std::snprintf(text, sizeof text, "[%.2f-%.2f]", lo, hi);
    return text;
  }

 private:
  std::map<std::string, std::vector<double>> runs_;
};

// Each bridge figure's messages per second over the bare publisher's at
// the same QoS and transport, after the console's table: the ratio of the
// medians, and the spread of the ratios of the repetitions side by side.
void print_ratios(const BrokerReporter &reporter) {
  std::map<std::string, double> rates;
  for (const std::string &name : reporter.names()) {
    double rate = reporter.counter_of(name, "messages_per_second");
    if (rate > 0) rates[BrokerReporter::name_of(name)] = rate;
  }
  std::printf("\nbridge / bare libmosquitto, messages per second, medians; [lowest-highest] of the runs side by side\n"
              "(goal: >= 0.9x QoS 0, >= 0.8x QoS 1)\n");
  for (const auto &[name, rate] : rates) {
    int qos = name.rfind("PublishQos1/", 0) == 0 ? 1 : name.rfind("Publish/", 0) == 0 ? 0 : -1;
    if (qos < 0) continue;
    const std::string tls = name.substr(name.rfind('/') + 1);
    const std::string bare = "Bare/" + std::to_string(qos) + "/" + tls + "/0";
    const std::string corked = "Bare/" + std::to_string(qos) + "/" + tls + "/1";
    if (!rates.count(bare) || !rates.count(corked)) continue;
    std::printf("  %-18s %7.0f / %7.0f = %.2fx %s   corked bare %7.0f: %.2fx %s\n", name.c_str(), rate,
                rates[bare], rate / rates[bare], reporter.spread(name, bare).c_str(), rates[corked],
                rate / rates[corked], reporter.spread(name, corked).c_str());
  }
}

}  // namespace

int main(int argc, char **argv) {
  // Five interleaved repetitions unless told otherwise: one run of each
  // swings with the machine's load more than the ratios it is read for.
  std::vector<char *> args(argv, argv + argc);
  bool repetitions = false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with("--benchmark_repetitions")) repetitions = true;
  char five[] = "--benchmark_repetitions=5", interleave[] = "--benchmark_enable_random_interleaving=true";
  if (!repetitions) {
    args.push_back(five);
    args.push_back(interleave);
  }
  args.push_back(nullptr);
  argc = static_cast<int>(args.size()) - 1;
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  BrokerReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}

#else

int main() {
  std::puts("service_broker_bench: built without libmosquitto; nothing to measure");
  return 0;
}

#endif
