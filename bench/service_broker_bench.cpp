// SPDX-License-Identifier: LGPL-2.1-or-later
// Events published to event brokers, against real mosquitto processes on
// loopback ports that the benchmark starts (Debian's mosquitto package),
// each with a plain listener and a TLS one (a certificate openssl makes for
// the run).
//
//   Publish/B/T:     B brokers configured without a PublishFilter, each
//                    publishing every event (QoS 0, not retained), T = 1
//                    over TLS: events per second through dispatch, the
//                    topic and JSON written once, and each broker's socket
//                    until mosquitto took it.
//   PublishQos1/B/T: the same at QoS 1: until mosquitto acknowledged.
//   Bare/Q/T/C/B:    the floor: libmosquitto alone, publishing the same
//                    message with the bridge's own calls (TCP_NODELAY, the
//                    same TLS context, at most 100 in flight, its socket
//                    polled), at QoS Q, to B brokers from one thread (each
//                    message to every one of them in turn, as the bridge
//                    does); C = 1 corks the sockets while a burst is
//                    written, as the bridge does.
//   Message:         the topic and JSON payload of one event alone.
//   NoMatch/B:       B brokers whose filter matches none of the events:
//                    the cost a broker adds to an event it does not take
//                    (compare service_bench's DispatchNoMatch per
//                    subscription and Evaluate).
//
// At the end each bridge figure is printed as a ratio of the bare
// publisher's messages per second at the same QoS, transport and number of
// brokers, plain and corked, with the spread of the runs made side by side,
// and how busy the mosquitto processes were in each (broker_cpu, in cores:
// a broker at 1.0 a process is what bounds the figure, not the publisher).
// It runs five interleaved repetitions unless --benchmark_repetitions says
// otherwise. Run it pinned, e.g.
//   KOLM_BENCH_BROKER_CPUS=9-11 taskset -c 8 build/bench/service_broker_bench
// KOLM_BENCH_BROKER_CPUS lists the CPUs for mosquitto, apart from the
// benchmark's own: one mosquitto process is started on each (at most
// ten), and the brokers 127.0.0.1 to 127.0.0.10 are spread over them in
// turn, so that ten brokers are not one mosquitto doing ten times the
// work. Without it one mosquitto serves them all, unpinned.
// The pull-point figures to set these beside are service_bench's
// Dispatch/N.
#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <glib/gstdio.h>

#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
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
// brokers and the bare publisher trust. `cpu`: the CPU it is pinned to, or
// empty.
class Mosquitto {
 public:
  Mosquitto(const std::string &dir, const std::string &cpu) : port_(free_port()), tls_port_(free_port()) {
    const std::string name = "mosquitto-" + std::to_string(port_) + ".conf";
    config_ = dir + "/" + name;
    // The broker answers at once (no Nagle on its PUBACKs), so that what is
    // measured is the publisher, bridge or bare.
    std::string text = "persistence false\nmax_queued_messages 0\nset_tcp_nodelay true\nallow_anonymous true\nlistener " +
                       std::to_string(port_) + "\nlistener " + std::to_string(tls_port_) + "\ncertfile " + dir +
                       "/cert.pem\nkeyfile " + dir + "/key.pem\n";
    g_file_set_contents(config_.c_str(), text.c_str(), -1, nullptr);
    std::vector<const char *> argv;
    if (!cpu.empty()) argv.insert(argv.end(), {"taskset", "-c", cpu.c_str()});
    argv.insert(argv.end(), {"mosquitto", "-c", config_.c_str(), nullptr});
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
    g_unlink(config_.c_str());
  }
  Mosquitto(const Mosquitto &) = delete;
  Mosquitto &operator=(const Mosquitto &) = delete;

  bool ready() const { return ready_; }
  unsigned port(bool tls) const { return tls ? tls_port_ : port_; }
  // Its CPU time so far, in seconds (taskset runs it in its own process).
  double cpu_seconds() const {
    const char *id = process_ ? g_subprocess_get_identifier(process_) : nullptr;
    gchar *text = nullptr;
    if (!id || !g_file_get_contents(("/proc/" + std::string(id) + "/stat").c_str(), &text, nullptr, nullptr))
      return 0;
    // The fields after the command's closing parenthesis: utime is the
    // 12th of them, stime the 13th.
    const char *p = strrchr(text, ')');
    double ticks = 0;
    for (int field = 0; p && *p && field < 13; ++field) {
      p = strchr(p + 1, ' ');
      if (p && field >= 11) ticks += g_ascii_strtod(p + 1, nullptr);
    }
    g_free(text);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

 private:
  unsigned port_, tls_port_;
  std::string config_;
  GSubprocess *process_ = nullptr;
  bool ready_ = false;
};

// One mosquitto per CPU of KOLM_BENCH_BROKER_CPUS (taskset's list: "9",
// "9-11", "9,11"), at most ten, or one unpinned; broker N (127.0.0.N) is
// served by process (N - 1) modulo their number.
class Brokerfarm {
 public:
  Brokerfarm() {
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
    std::vector<std::string> cpus = cpu_list(g_getenv("KOLM_BENCH_BROKER_CPUS"));
    if (cpus.empty()) cpus.emplace_back();
    if (cpus.size() > 10) cpus.resize(10);
    for (const auto &cpu : cpus) {
      processes_.push_back(std::make_unique<Mosquitto>(dir_, cpu));
      if (!processes_.back()->ready()) return;
    }
    ready_ = true;
  }
  ~Brokerfarm() {
    processes_.clear();
    for (const char *name : {"cert.pem", "key.pem"}) g_unlink(path(name).c_str());
    g_rmdir(dir_.c_str());
  }
  bool ready() const { return ready_; }
  // Broker n (1 to 10): its host, its process's port.
  std::string host(int n) const { return "127.0.0." + std::to_string(n); }
  unsigned port(int n, bool tls) const { return of(n).port(tls); }
  std::string address(int n, bool tls) const {
    return std::string(tls ? "mqtts" : "mqtt") + "://" + host(n) + ":" + std::to_string(port(n, tls));
  }
  std::string ca_file() const { return path("cert.pem"); }
  // The CPU time of every mosquitto so far, in seconds.
  double cpu_seconds() const {
    double t = 0;
    for (const auto &p : processes_) t += p->cpu_seconds();
    return t;
  }

 private:
  const Mosquitto &of(int n) const { return *processes_[static_cast<size_t>(n - 1) % processes_.size()]; }
  std::string path(const char *name) const { return dir_ + "/" + name; }
  // "9-11,13" -> {"9", "10", "11", "13"}.
  static std::vector<std::string> cpu_list(const char *text) {
    std::vector<std::string> out;
    if (!text) return out;
    gchar **parts = g_strsplit(text, ",", -1);
    for (gchar **p = parts; *p; ++p) {
      unsigned first = 0, last = 0;
      if (sscanf(*p, "%u-%u", &first, &last) == 2) {
        for (unsigned c = first; c <= last && out.size() < 64; ++c) out.push_back(std::to_string(c));
      } else if (**p) {
        out.emplace_back(*p);
      }
    }
    g_strfreev(parts);
    return out;
  }

  std::string dir_;
  std::vector<std::unique_ptr<Mosquitto>> processes_;
  bool ready_ = false;
};

// Started by the first benchmark that needs it, stopped at exit.
Brokerfarm &mosquitto() {
  static Brokerfarm m;
  return m;
}

// How busy the mosquitto processes were over a benchmark's loop, in cores.
class BrokerCpu {
 public:
  BrokerCpu() : cpu_(mosquitto().cpu_seconds()), since_(g_get_monotonic_time()) {}
  double cores() const {
    double wall = static_cast<double>(g_get_monotonic_time() - since_) / 1e6;
    return wall > 0 ? (mosquitto().cpu_seconds() - cpu_) / wall : 0;
  }

 private:
  double cpu_;
  int64_t since_;
};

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
  BrokerCpu broker_cpu;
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
  state.counters["broker_cpu"] = broker_cpu.cores();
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

// libmosquitto alone, as the bridge drives it: each client's socket polled,
// written when it wants, at most kWindow messages unconfirmed per client,
// every message to each client in turn from one thread.
class BarePublisher {
 public:
  static constexpr int kWindow = 100;

  // `cork`: each socket corked while a burst is written and uncorked
  // before each wait, as the bridge does.
  BarePublisher(bool tls, int qos, bool cork, int brokers) : qos_(qos), cork_(cork) {
    for (int n = 1; n <= brokers; ++n) {
      clients_.push_back(std::make_unique<Client>());
      Client &c = *clients_.back();
      c.mosq = mosquitto_new(nullptr, true, &c);
      mosquitto_int_option(c.mosq, MOSQ_OPT_TCP_NODELAY, 1);
      mosquitto_int_option(c.mosq, MOSQ_OPT_SEND_MAXIMUM, kWindow);
      mosquitto_connect_callback_set(c.mosq, [](struct mosquitto *, void *p, int rc) {
        static_cast<Client *>(p)->connected = rc == 0;
      });
      mosquitto_publish_callback_set(c.mosq, [](struct mosquitto *, void *p, int) {
        auto *self = static_cast<Client *>(p);
        --self->in_flight;
        ++self->confirmed;
      });
      if (tls) {
        c.tls = BrokerTls::make({mosquitto().ca_file(), "", ""}, mosquitto().host(n), nullptr);
        if (!c.tls) return;
        mosquitto_int_option(c.mosq, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
        mosquitto_void_option(c.mosq, MOSQ_OPT_SSL_CTX, c.tls->context());
      }
      if (mosquitto_connect_async(c.mosq, mosquitto().host(n).c_str(), static_cast<int>(mosquitto().port(n, tls)),
                                  30) != MOSQ_ERR_SUCCESS)
        return;
    }
    int64_t until = g_get_monotonic_time() + int64_t{10} * 1000000;
    while (!connected() && g_get_monotonic_time() < until)
      if (!step(100)) return;
  }
  ~BarePublisher() {
    for (auto &c : clients_) mosquitto_destroy(c->mosq);
  }
  bool connected() const {
    for (const auto &c : clients_)
      if (!c->connected) return false;
    return !clients_.empty();
  }

  // Publishes n messages to every client and waits until each is confirmed.
  bool publish(const std::string &topic, const std::string &payload, int n) {
    for (auto &c : clients_) {
      c->target = c->confirmed + static_cast<uint64_t>(n);
      c->sent = 0;
    }
    int64_t until = g_get_monotonic_time() + int64_t{20} * 1000000;
    for (;;) {
      // A message to each client that has room, in turn, as the bridge
      // hands an event to each broker.
      for (bool more = true; more;) {
        more = false;
        for (auto &c : clients_) {
          if (c->sent >= n || c->in_flight >= kWindow) continue;
          if (cork_ && !c->corked) set_cork(*c, 1);
          ++c->in_flight;
          ++c->sent;
          if (mosquitto_publish(c->mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                                qos_, false) != MOSQ_ERR_SUCCESS)
            return false;
          more = true;
        }
      }
      bool done = true;
      for (const auto &c : clients_) done = done && c->confirmed >= c->target;
      if (done) return true;
      if (g_get_monotonic_time() > until || !step(1000)) return false;
    }
  }

 private:
  struct Client {
    struct mosquitto *mosq = nullptr;
    std::unique_ptr<BrokerTls> tls;
    bool connected = false, corked = false;
    int in_flight = 0, sent = 0;
    uint64_t confirmed = 0, target = 0;
  };

  static void set_cork(Client &c, int on) {
    c.corked = on != 0;
    setsockopt(mosquitto_socket(c.mosq), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
  }
  bool step(int timeout_ms) {
    std::vector<pollfd> fds;
    for (auto &c : clients_) {
      if (c->corked) set_cork(*c, 0);
      fds.push_back({mosquitto_socket(c->mosq), short(POLLIN | (mosquitto_want_write(c->mosq) ? POLLOUT : 0)), 0});
    }
    if (poll(fds.data(), fds.size(), timeout_ms) < 0) return false;
    for (size_t i = 0; i < clients_.size(); ++i) {
      struct mosquitto *m = clients_[i]->mosq;
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && mosquitto_loop_read(m, 64) != MOSQ_ERR_SUCCESS)
        return false;
      if (mosquitto_want_write(m) && mosquitto_loop_write(m, 64) != MOSQ_ERR_SUCCESS) return false;
    }
    return true;
  }

  int qos_;
  bool cork_;
  std::vector<std::unique_ptr<Client>> clients_;
};

void Bare(benchmark::State &state) {
  if (!mosquitto().ready()) return state.SkipWithError("mosquitto is not installed or did not start");
  int qos = static_cast<int>(state.range(0));
  int brokers = static_cast<int>(state.range(3));
  BarePublisher publisher(state.range(1) != 0, qos, state.range(2) != 0, brokers);
  if (!publisher.connected()) return state.SkipWithError("the bare publisher did not connect");
  // The message the bridge writes for the relay event.
  Event *e = relay_event();
  BrokerMessage m = broker_message_for_event(e, 1);
  event_free(e);
  const std::string topic = "bare" + m.tail;
  BrokerCpu broker_cpu;
  for (auto _ : state)
    if (!publisher.publish(topic, m.payload, kBatch)) {
      state.SkipWithError("the bare publisher stopped");
      break;
    }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["messages_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBatch * brokers,
                                                             benchmark::Counter::kIsRate);
  state.counters["broker_cpu"] = broker_cpu.cores();
}
BENCHMARK(Bare)->ArgsProduct({{0, 1}, {0, 1}, {0, 1}, {1, 10}})->Unit(benchmark::kMillisecond)->UseRealTime();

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
  std::printf("\nbridge / bare libmosquitto to as many brokers, messages per second, medians; [lowest-highest] of\n"
              "the runs side by side; mosquitto: its processes' CPU in cores, bridge / bare / corked bare\n"
              "(goal: >= 0.9x QoS 0, >= 0.8x QoS 1)\n");
  for (const auto &[name, rate] : rates) {
    int qos = name.rfind("PublishQos1/", 0) == 0 ? 1 : name.rfind("Publish/", 0) == 0 ? 0 : -1;
    if (qos < 0) continue;
    // "Publish/10/1" -> brokers "10", tls "1".
    const size_t last = name.rfind('/'), first = name.rfind('/', last - 1);
    const std::string tls = name.substr(last + 1), brokers = name.substr(first + 1, last - first - 1);
    const std::string bare = "Bare/" + std::to_string(qos) + "/" + tls + "/0/" + brokers;
    const std::string corked = "Bare/" + std::to_string(qos) + "/" + tls + "/1/" + brokers;
    if (!rates.count(bare) || !rates.count(corked)) continue;
    auto busy = [&](const std::string &n) { return reporter.counter_of(n + "/real_time", "broker_cpu"); };
    std::printf("  %-18s %7.0f / %7.0f = %.2fx %-11s corked bare %7.0f: %.2fx %-11s mosquitto %.2f / %.2f / %.2f\n",
                name.c_str(), rate, rates[bare], rate / rates[bare], reporter.spread(name, bare).c_str(),
                rates[corked], rate / rates[corked], reporter.spread(name, corked).c_str(), busy(name), busy(bare),
                busy(corked));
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

// Keeps the target building and exiting with success when KOLM_HAVE_MQTT is off.
int main() {
  std::puts("service_broker_bench: built without libmosquitto; nothing to measure");
  return 0;
}

#endif
