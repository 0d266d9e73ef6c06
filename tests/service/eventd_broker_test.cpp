// SPDX-License-Identifier: LGPL-2.1-or-later
// Event brokers against a real MQTT broker: Debian's mosquitto on a
// loopback port, with mosquitto_sub as the consumer.
#include <gio/gio.h>

#include <map>

#include "kolm.h"
#include "tests/service/eventd_harness.h"
#include "tests/support/free_port.h"

namespace {

using namespace eventd_test;

#if KOLM_HAVE_MQTT

// An upper bound for a wait that should succeed; eventually() returns as soon as its condition
// holds, so a generous value costs time only on failure.
constexpr auto kWait = std::chrono::seconds(10);

bool have(const char *program) {
  gchar *path = g_find_program_in_path(program);
  g_free(path);
  return path != nullptr;
}

// Polls `done` every 20 ms on the calling thread. The condition is tested before the clock, so one
// that already holds succeeds at once. It may run many times; Mosquitto::subscribe relies on that
// to repeat its probe.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = kWait) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

GSubprocess *start_mosquitto(const std::string &config, const std::vector<unsigned> &ports) {
  const char *argv[] = {"mosquitto", "-c", config.c_str(), nullptr};
  GSubprocess *p = g_subprocess_newv(
      argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), nullptr);
  bool up = p && eventually([&] {
    for (unsigned port : ports) {
      GSocketClient *c = g_socket_client_new();
      GSocketConnection *conn = g_socket_client_connect_to_host(c, "127.0.0.1", port, nullptr, nullptr);
      g_object_unref(c);
      if (!conn) return false;
      g_object_unref(conn);
    }
    return true;
  });
  if (p && !up) {
    g_subprocess_send_signal(p, SIGTERM);
    g_subprocess_wait(p, nullptr, nullptr);
    g_clear_object(&p);
  }
  return p;
}

// A line of output of a program, read on a thread of its own.
class Lines {
 public:
  explicit Lines(std::vector<std::string> argv) {
    std::vector<const char *> args;
    // The pointers refer to the strings in `argv`, which outlive the spawn call; the list must end
    // with a null.
    for (const auto &a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    process_ = g_subprocess_newv(args.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                               G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                                 nullptr);
    // A program that could not be started leaves no reader thread, and running() then gives false.
    if (!process_) return;
    // Reading blocks, so it has its own thread. The loop ends when the program exits and its end
    // of the pipe closes, which is what stop() counts on.
    reader_ = std::thread([this] {
      GDataInputStream *in = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
      while (gchar *line = g_data_input_stream_read_line(in, nullptr, nullptr, nullptr)) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
        g_free(line);
      }
      g_object_unref(in);
    });
  }
  ~Lines() { stop(); }

  // The order matters: the signal ends the program, its exit ends the reader's loop, and the
  // process object is released only after the join, because the reader uses its stdout pipe. A
  // second call, such as the destructor's, finds null and returns.
  void stop() {
    if (!process_) return;
    g_subprocess_send_signal(process_, SIGTERM);
    g_subprocess_wait(process_, nullptr, nullptr);
    if (reader_.joinable()) reader_.join();
    g_object_unref(process_);
    process_ = nullptr;
  }
  bool running() const { return process_ != nullptr; }
  // Gives a copy taken under the lock, so callers can walk it while the reader goes on appending.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // The lines without those that contain `skip`.
  std::vector<std::string> lines_without(const std::string &skip) {
    std::vector<std::string> out;
    for (auto &l : lines())
      if (l.find(skip) == std::string::npos) out.push_back(l);
    return out;
  }
  // Searches everything received so far, not just new lines. The text must therefore tell the
  // awaited message from earlier ones, or the wait ends too soon.
  bool wait_for(const std::string &text) {
    return eventually([&] {
      for (const auto &l : lines())
        if (l.find(text) != std::string::npos) return true;
      return false;
    });
  }

 private:
  GSubprocess *process_ = nullptr;
  std::thread reader_;
  // Guards lines_, which the reader thread appends to while the test thread copies it.
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Debian's mosquitto on a loopback port, without persistence: a restart
// forgets every retained message.
class Mosquitto {
 public:
  // Port and configuration file are settled once here, so a stop() followed by start() brings the
  // broker back at the same address. BrokerGoesAwayAndComesBack needs that for the service to find
  // it again.
  Mosquitto() : port_(free_port()) {
    gchar *dir = g_dir_make_tmp("kolm-mqtt-XXXXXX", nullptr);
    dir_ = dir;
    g_free(dir);
    config_ = dir_ + "/mosquitto.conf";
    std::string text = "listener " + std::to_string(port_) + " 127.0.0.1\nallow_anonymous true\npersistence false\n";
    g_file_set_contents(config_.c_str(), text.c_str(), -1, nullptr);
  }
  // g_rmdir removes only an empty directory, so the configuration file has to go first.
  ~Mosquitto() {
    stop();
    g_unlink(config_.c_str());
    g_rmdir(dir_.c_str());
  }

  bool start() {
    process_ = start_mosquitto(config_, {port_});
    return process_ != nullptr;
  }
  void stop() {
    if (!process_) return;
    g_subprocess_send_signal(process_, SIGTERM);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
    process_ = nullptr;
  }

  std::string address() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
  // A subscriber printing "retained qos length topic payload" per message;
  // it is known to listen once it has seen a probe published to `probe`.
  std::unique_ptr<Lines> subscribe(const std::string &filter, const std::string &probe = "cam/probe") {
    // A broker delivers at the lower of the publisher's and the subscriber's QoS. Subscribing with
    // 2 makes the printed QoS the one the service published with.
    auto sub = std::make_unique<Lines>(std::vector<std::string>{"mosquitto_sub", "-h", "127.0.0.1", "-p",
                                                                std::to_string(port_), "-q", "2", "-t", filter,
                                                                "-F", "%r %q %l %t %p"});
    // A probe sent before the subscription is in place is lost, so a new one goes out on each
    // round until some line arrives. Several probe lines can therefore turn up, even later on, and
    // tests that compare whole lists filter them out. `probe` must match `filter`, or this waits
    // for the full limit.
    bool ready = eventually([&] {
      publish(probe, "probe");
      auto lines = sub->lines();
      return !lines.empty();
    });
    EXPECT_TRUE(ready) << "mosquitto_sub did not listen";
    return sub;
  }
  // mosquitto_pub sends with QoS 0 and without the retain flag unless told otherwise, so probes
  // leave no state behind for later subscribers. The wait keeps successive probes from piling up
  // as processes.
  void publish(const std::string &topic, const std::string &payload) {
    const std::string port = std::to_string(port_);
    const char *argv[] = {"mosquitto_pub", "-h", "127.0.0.1", "-p", port.c_str(), "-t", topic.c_str(),
                          "-m", payload.c_str(), nullptr};
    GSubprocess *p = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDERR_SILENCE, nullptr);
    if (p) {
      g_subprocess_wait(p, nullptr, nullptr);
      g_object_unref(p);
    }
  }

 private:
  unsigned port_;
  std::string dir_, config_;
  GSubprocess *process_ = nullptr;
};

// `more` is inserted as it stands after TopicPrefix; the tests use it for UserName, Password,
// PublishFilter and QoS, in that order.
std::string add_broker(const std::string &address, const std::string &prefix, const std::string &more = "") {
  return envelope("<tev:AddEventBroker><tev:EventBroker><tev:Address>" + address +
                  "</tev:Address><tev:TopicPrefix>" + prefix + "</tev:TopicPrefix>" + more +
                  "</tev:EventBroker></tev:AddEventBroker>");
}

// Without an address the Address element is left out, which asks for the whole list.
std::string get_brokers(const std::string &address = "") {
  return envelope("<tev:GetEventBrokers>" + (address.empty() ? "" : "<tev:Address>" + address + "</tev:Address>") +
                  "</tev:GetEventBrokers>");
}

std::string delete_broker(const std::string &address) {
  return envelope("<tev:DeleteEventBroker><tev:Address>" + address + "</tev:Address></tev:DeleteEventBroker>");
}

std::string publish_filter(const std::string &inner) { return "<tev:PublishFilter>" + inner + "</tev:PublishFilter>"; }

// "ter:InvalidArgVal" then "ter:InvalidAddress", nested as ONVIF writes them.
std::string subcodes(const std::string &outer, const std::string &inner) {
  // The text stops after the inner Value, with both Subcode elements still open, because it is
  // matched as a substring of the fault.
  return "<s:Subcode><s:Value>ter:" + outer + "</s:Value><s:Subcode><s:Value>ter:" + inner + "</s:Value>";
}

// A motion state as JSON for inject(). `source` is the video source token and names the property
// instance. Rule is written first here, yet the published topic ends in "&1/R" for source "1": the
// service puts the source items in catalogue order.
std::string property(const std::string &source, const std::string &value, bool deleted = false) {
  return R"({"topic":"tns1:RuleEngine/CellMotionDetector/Motion","property":true,)" +
         std::string(deleted ? R"("delete":true,)" : "") + R"("source":{"Rule":"R","VideoSourceConfigurationToken":")" +
         source + R"("},"data":{"IsMotion":")" + value + "\"}}";
}

// The service with a broker's Status at hand.
class BrokerService : public Eventd {
 protected:
  // A configuration's Status, or the whole answer when it has none.
  std::string status(const std::string &address) {
    Reply r = soap("/onvif/event_service", get_brokers(address));
    size_t a = r.body.find("<tev:Status>");
    if (a == std::string::npos) return r.body;
    a += 12;
    return r.body.substr(a, r.body.find('<', a) - a);
  }
};

class Broker : public BrokerService {
 protected:
  // A skip or a fatal failure in SetUp keeps the test body from running, so the tests can take a
  // running broker for granted.
  void SetUp() override {
    if (!have("mosquitto") || !have("mosquitto_sub") || !have("mosquitto_pub"))
      GTEST_SKIP() << "mosquitto and mosquitto-clients are not installed (scripts/deps installs them)";
    ASSERT_TRUE(mqtt_.start()) << "mosquitto did not start";
  }

  bool wait_status(const std::string &address, const std::string &want) {
    return eventually([&] { return status(address) == want; });
  }
  std::string brokers_json() { return get("/kolm/brokers").body; }

  // GoogleTest builds a new fixture for each test, so each one has its own broker, port and
  // retained messages.
  Mosquitto mqtt_;
};

TEST_F(Broker, CapabilitiesConfigurationsAndFaults) {
  start({"--max-event-brokers", "2"});
  Reply caps = soap("/onvif/event_service", envelope("<tev:GetServiceCapabilities/>"));
  EXPECT_TRUE(caps.has("EventBrokerProtocols=\"mqtt mqtts\" MaxEventBrokers=\"2\"")) << caps.body;
  Reply services = soap("/onvif/device_service",
                        envelope("<tds:GetServices xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">"
                                 "<tds:IncludeCapability>true</tds:IncludeCapability></tds:GetServices>"));
  EXPECT_TRUE(services.has("MaxEventBrokers=\"2\"")) << services.body;

  const std::string a = mqtt_.address();
  Reply added = soap("/onvif/event_service",
                     add_broker(a, "cam", "<tev:UserName>device</tev:UserName><tev:Password>s3cret-word</tev:Password>" +
                                              publish_filter(topic_expression(kMotion)) + "<tev:QoS>1</tev:QoS>"));
  ASSERT_EQ(added.status, 200u) << added.body;
  EXPECT_TRUE(added.has("<tev:AddEventBrokerResponse/>"));
  EXPECT_TRUE(added.has("<wsa:Action>http://www.onvif.org/ver10/events/wsdl/EventPortType/AddEventBrokerResponse"
                        "</wsa:Action>"))
      << added.body;
  EXPECT_TRUE(wait_status(a, "Connected")) << status(a);

  Reply one = soap("/onvif/event_service", get_brokers(a));
  EXPECT_TRUE(one.has("<tev:EventBroker><tev:Address>" + a + "</tev:Address><tev:TopicPrefix>cam</tev:TopicPrefix>"
                      "<tev:UserName>device</tev:UserName><tev:PublishFilter><wsnt:TopicExpression Dialect=\"" +
                      kConcreteSet + "\" xmlns:tns1=\"" + kTopicNs + "\">" + kMotion +
                      "</wsnt:TopicExpression></tev:PublishFilter><tev:QoS>1</tev:QoS>"
                      "<tev:Status>Connected</tev:Status></tev:EventBroker>"))
      << one.body;
  // The password is never given back, in SOAP or JSON.
  EXPECT_FALSE(one.has("s3cret") || one.has("Password"));
  EXPECT_FALSE(brokers_json().find("s3cret") != std::string::npos);

  // The same Address modifies; it does not count as another.
  ASSERT_EQ(soap("/onvif/event_service", add_broker(a, "cam", "<tev:QoS>2</tev:QoS>")).status, 200u);
  Reply all = soap("/onvif/event_service", get_brokers());
  EXPECT_EQ(count(all.body, "<tev:EventBroker>"), 1u) << all.body;
  EXPECT_TRUE(all.has("<tev:QoS>2</tev:QoS>") && !all.has("UserName") && !all.has("PublishFilter")) << all.body;

  const std::string other = "mqtt://127.0.0.1:1";  // not configured
  struct Case {
    std::string request, fault;
  } faults[] = {
      {add_broker("ws://127.0.0.1:8080/mqtt", "cam"), subcodes("InvalidArgVal", "InvalidProtocol")},
      {add_broker("wss://127.0.0.1:8081/mqtt", "cam"), subcodes("InvalidArgVal", "InvalidProtocol")},
      {add_broker("mqtt://127.0.0.1:0", "cam"), subcodes("InvalidArgVal", "InvalidAddress")},
      {add_broker("mqtt://192.0.2.1:1883", "cam"), subcodes("InvalidArgVal", "InvalidAddress")},
      {add_broker("mqtt://[::ffff:192.0.2.1]:1883", "cam"), subcodes("InvalidArgVal", "InvalidAddress")},
      {add_broker("not an address", "cam"), subcodes("InvalidArgVal", "InvalidAddress")},
      {add_broker("mqtt://127.0.0.1:1883/path", "cam"), subcodes("InvalidArgVal", "InvalidAddress")},
      {add_broker(other, "#"), "<s:Value>ter:InvalidArgVal</s:Value></s:Subcode>"},
      // An MQTT topic holds at most 65 535 bytes.
      {add_broker(other, std::string(65536, 'p')), "<s:Value>ter:InvalidArgVal</s:Value></s:Subcode>"},
      {add_broker(other, "cam", "<tev:QoS>3</tev:QoS>"), "<s:Value>ter:InvalidArgVal</s:Value></s:Subcode>"},
      {add_broker(other, "cam", publish_filter(topic_expression("tns1:RuleEngine/"))),
       subcodes("InvalidArgVal", "InvalidFilter")},
      {add_broker(other, "cam", publish_filter("<wsnt:ProducerProperties>x</wsnt:ProducerProperties>")),
       subcodes("InvalidArgVal", "InvalidFilter")},
      {delete_broker(other), subcodes("InvalidArgVal", "InvalidAddress")},
      {get_brokers(other), subcodes("InvalidArgVal", "InvalidAddress")},
  };
  for (const auto &c : faults) {
    Reply r = soap("/onvif/event_service", c.request);
    EXPECT_EQ(r.status, 400u) << c.request;
    EXPECT_TRUE(r.has("<s:Value>s:Sender</s:Value>") && r.has(c.fault)) << c.request << "\n" << r.body;
  }
  // The library's message and hint for a filter it refuses.
  Reply refused =
      soap("/onvif/event_service", add_broker(other, "cam", publish_filter(topic_expression("tns1:RuleEngine/"))));
  EXPECT_TRUE(refused.has("failed to parse topic expression") &&
              refused.has("<s:Detail><s:Text>a topic expression may not end in '/'"))
      << refused.body;

  // Another spelling of the same address is the same broker: it modifies,
  // and finds and deletes it.
  const std::string port = a.substr(a.rfind(':') + 1);
  for (const std::string &spelling : {"MQTT://127.0.0.1:" + port + "/", a + "/", "mqtt://127.0.0.1:0" + port}) {
    ASSERT_EQ(soap("/onvif/event_service", add_broker(spelling, "cam")).status, 200u) << spelling;
    EXPECT_EQ(count(soap("/onvif/event_service", get_brokers()).body, "<tev:EventBroker>"), 1u) << spelling;
    EXPECT_TRUE(soap("/onvif/event_service", get_brokers(spelling)).has("<tev:Address>" + spelling + "</tev:Address>"));
  }
  // A second broker fits; a third is one too many.
  ASSERT_EQ(soap("/onvif/event_service", add_broker("mqtt://localhost:" + port, "cam2")).status, 200u);
  Reply many = soap("/onvif/event_service", add_broker("mqtts://127.0.0.1:" + port, "cam3"));
  EXPECT_EQ(many.status, 500u);
  EXPECT_TRUE(many.has("<s:Value>s:Receiver</s:Value>") && many.has(subcodes("Action", "TooManyEventBrokers")))
      << many.body;

  EXPECT_TRUE(soap("/onvif/event_service", delete_broker("Mqtt://127.0.0.1:" + port)).has("<tev:DeleteEventBrokerResponse/>"));
  all = soap("/onvif/event_service", get_brokers());
  EXPECT_EQ(count(all.body, "<tev:EventBroker>"), 1u) << all.body;
  EXPECT_TRUE(all.has("<tev:Address>mqtt://localhost:" + port + "</tev:Address>"));
  // An IPv4 loopback address written as IPv6 is on this host, as for Notify.
  Reply mapped = soap("/onvif/event_service", add_broker("mqtt://[::ffff:127.0.0.1]:1", "cam3"));
  EXPECT_EQ(mapped.status, 200u) << mapped.body;
}

TEST_F(Broker, AccessIsCheckedBeforeArguments) {
  start({"--user", "admin", "--password", "s3cret-word"});
  Reply r = soap("/onvif/event_service", envelope("<tev:AddEventBroker/>"));
  EXPECT_TRUE(r.has("ter:NotAuthorized") && !r.has("needs an EventBroker")) << r.body;
}

TEST_F(Broker, RemoteBrokersOnlyWhenAllowed) {
  start({"--allow-remote-consumers"});
  // TEST-NET: accepted, and never connects.
  Reply r = soap("/onvif/event_service", add_broker("mqtt://192.0.2.1:1883", "cam"));
  // Without the option the same address is refused with InvalidAddress, as
  // CapabilitiesConfigurationsAndFaults checks.
  EXPECT_EQ(r.status, 200u) << r.body;
  EXPECT_NE(status("mqtt://192.0.2.1:1883"), "Connected");
}

TEST_F(Broker, PublishesMatchingEventsRetainedStateAndDeletes) {
  start();
  auto sub = mqtt_.subscribe("cam/#");
  // State before the broker is configured reaches it when it is added.
  inject(property("1", "false"));
  const std::string a = mqtt_.address();
  std::string filter = "<wsnt:TopicExpression Dialect=\"" + std::string(kConcreteSet) + "\" xmlns:tns1=\"" + kTopicNs +
                       "\" xmlns:tnsvelk=\"" KOLM_TOPIC_NAMESPACE_VENDOR "\">" + kMotion +
                       "|tns1:Device/tnsvelk:IO/Port</wsnt:TopicExpression>";
  ASSERT_EQ(soap("/onvif/event_service", add_broker(a, "cam", publish_filter(filter) + "<tev:QoS>1</tev:QoS>")).status,
            200u);
  ASSERT_TRUE(sub->wait_for("/&1/R")) << brokers_json();

  inject("[" + property("1", "true") + "," + property("2", "true") +
         R"(,{"topic":"tns1:VideoSource/SignalLoss","source":{"VideoSource":"1"},"data":{"State":"true"}})"
         R"(,{"topic":"tns1:Device/tnsvelk:IO/Port","source":{"Port":"a+1/b"},"data":{"Level":"high"}}])");
  inject(property("2", "true", true));
  ASSERT_TRUE(sub->wait_for(" 0 cam/onvif-ej/RuleEngine/CellMotionDetector/Motion/&2/R")) << brokers_json();

  // Strip the times: "retained qos length topic payload" with payload's
  // UtcTime cut out.
  auto untimed = [](std::string l) {
    size_t t = l.find("{\"UtcTime\":\"");
    if (t != std::string::npos) l.erase(t + 12, l.find('"', t + 12) - (t + 12));
    return l;
  };
  std::vector<std::string> got;
  for (const auto &l : sub->lines_without("cam/probe")) got.push_back(untimed(l));
  // Live deliveries carry retained 0 (MQTT 3.1.1 clears it); QoS 1 as
  // configured; the SignalLoss event is not matched; the port's topic keeps
  // its vendor prefix, its value's '/' and '+' escaped; the delete is an
  // empty payload.
  const std::string motion = "cam/onvif-ej/RuleEngine/CellMotionDetector/Motion/&";
  // The payload keeps the event's order (Rule first); the topic lists the
  // values as GetEventProperties orders them.
  auto payload = [](const char *source, const char *value) {
    return std::string(R"({"UtcTime":"","Source":{"Rule":"R","VideoSourceConfigurationToken":")") + source +
           R"("},"Data":{"IsMotion":")" + value + "\"}}";
  };
  std::vector<std::string> want = {
      "0 1 " + std::to_string(payload("1", "false").size() + 24) + " " + motion + "1/R " + payload("1", "false"),
      "0 1 " + std::to_string(payload("1", "true").size() + 24) + " " + motion + "1/R " + payload("1", "true"),
      "0 1 " + std::to_string(payload("2", "true").size() + 24) + " " + motion + "2/R " + payload("2", "true"),
      "0 1 " + std::to_string(std::string(R"({"UtcTime":"","Source":{"Port":"a+1/b"},"Data":{"Level":"high"}})").size() + 24) +
          " cam/onvif-ej/Device/tnsvelk:IO/tnsvelk:Port/&a%2B1%2Fb " + R"({"UtcTime":"","Source":{"Port":"a+1/b"},"Data":{"Level":"high"}})",
      "0 1 0 " + motion + "2/R ",
  };
  EXPECT_EQ(got, want);

  // SetSynchronizationPoint on a pull point republishes nothing.
  std::string path = subscribe();
  ASSERT_TRUE(soap(path, envelope("<tev:SetSynchronizationPoint/>")).has("SetSynchronizationPointResponse"));
  inject(property("3", "true"));
  ASSERT_TRUE(sub->wait_for(motion + "3/R"));
  EXPECT_EQ(sub->lines_without("cam/probe").size(), want.size() + 1);

  // A new subscriber gets the retained state: instances 1 and 3, not the
  // deleted 2, not the port's event.
  auto late = mqtt_.subscribe("cam/onvif-ej/#", "cam/onvif-ej/probe");
  ASSERT_TRUE(late->wait_for(motion + "3/R"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<std::string> retained;
  for (const auto &l : late->lines_without("probe")) retained.push_back(l.substr(0, l.find(" {")));
  std::sort(retained.begin(), retained.end());
  EXPECT_EQ(retained, (std::vector<std::string>{"1 1 " + std::to_string(payload("1", "true").size() + 24) + " " +
                                                    motion + "1/R",
                                                "1 1 " + std::to_string(payload("3", "true").size() + 24) + " " +
                                                    motion + "3/R"}));
}

TEST_F(Broker, BrokerGoesAwayAndComesBack) {
  start({"--queue", "3", "--broker-retry", "50"});
  const std::string a = mqtt_.address();
  ASSERT_EQ(soap("/onvif/event_service", add_broker(a, "cam", "<tev:QoS>1</tev:QoS>")).status, 200u);
  ASSERT_TRUE(wait_status(a, "Connected"));

  mqtt_.stop();
  // The service must have noticed the loss before the events are injected, as the counts below
  // hold only if all five go through the queue.
  ASSERT_TRUE(eventually([&] { return status(a) != "Connected"; })) << status(a);
  // Five property instances while offline: the queue keeps the newest three.
  for (int i = 1; i <= 5; ++i) inject(property(std::to_string(i), "true"));
  // Five events into a queue of three drop two, the oldest: instances 1 and 2.
  std::string json = brokers_json();
  EXPECT_TRUE(json.find("\"queued\" : 3") != std::string::npos && json.find("\"dropped\" : 2") != std::string::npos)
      << json;
  // An outage must leave its reason in last_error.
  EXPECT_TRUE(json.find("\"last_error\" : null") == std::string::npos) << json;

  // The new mosquitto process starts with no messages, so whatever a subscriber finds there was
  // sent by the service after it reconnected.
  ASSERT_TRUE(mqtt_.start());
  ASSERT_TRUE(wait_status(a, "Connected")) << status(a);
  // The restarted broker holds what the queue kept, retained.
  auto sub = mqtt_.subscribe("cam/#");
  ASSERT_TRUE(eventually([&] { return sub->lines_without("cam/probe").size() >= 3; })) << brokers_json();
  std::vector<std::string> topics;
  for (const auto &l : sub->lines_without("cam/probe")) {
    // Keeps the retained flag and the topic, leaving out QoS and length: a line "1 1 <length>
    // cam/.../&3/R {...}" becomes "1 cam/.../&3/R".
    size_t t = l.find("cam/");
    topics.push_back(l.substr(0, 2) + l.substr(t, l.find(' ', t) - t));
  }
  std::sort(topics.begin(), topics.end());
  const std::string motion = "cam/onvif-ej/RuleEngine/CellMotionDetector/Motion/&";
  EXPECT_EQ(topics, (std::vector<std::string>{"1 " + motion + "3/R", "1 " + motion + "4/R", "1 " + motion + "5/R"}));
  // And publishing goes on.
  inject(property("6", "true"));
  EXPECT_TRUE(sub->wait_for(motion + "6/R"));
  json = brokers_json();
  // Two connects are the one before the outage and the one after it; an empty queue shows that
  // event 6 and the kept ones have gone out.
  EXPECT_TRUE(json.find("\"queued\" : 0") != std::string::npos && json.find("\"connects\" : 2") != std::string::npos)
      << json;
}

TEST_F(Broker, NothingIsPublishedAfterDelete) {
  // A reconnect at once: one left behind by a deleted connection would run
  // on freed memory within the test.
  start({"--broker-retry", "1"});
  const std::string a = mqtt_.address();
  // Two configurations on one broker, told apart by prefix and address. The
  // name resolves to ::1 first, where nothing listens: its next address,
  // 127.0.0.1, is tried at once.
  const std::string by_name = "mqtt://localhost:" + a.substr(a.rfind(':') + 1);
  ASSERT_EQ(soap("/onvif/event_service", add_broker(a, "cam")).status, 200u);
  ASSERT_EQ(soap("/onvif/event_service", add_broker(by_name, "other", "<tev:QoS>2</tev:QoS>")).status, 200u);
  ASSERT_TRUE(wait_status(a, "Connected") && wait_status(by_name, "Connected")) << brokers_json();
  auto sub = mqtt_.subscribe("#", "probe");
  inject(R"({"topic":"tns1:Device/Trigger/Relay","source":{"RelayToken":"r"},"data":{"LogicalState":"active"}})");
  // QoS 0 when none is given, 2 as configured.
  ASSERT_TRUE(sub->wait_for("0 0 99 cam/onvif-ej/Device/Trigger/Relay/&r"));
  ASSERT_TRUE(sub->wait_for("0 2 99 other/onvif-ej/Device/Trigger/Relay/&r"));

  ASSERT_EQ(soap("/onvif/event_service", delete_broker(a)).status, 200u);
  inject(R"({"topic":"tns1:Device/Trigger/Relay","source":{"RelayToken":"s"},"data":{"LogicalState":"active"}})");
  ASSERT_TRUE(sub->wait_for("other/onvif-ej/Device/Trigger/Relay/&s"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const auto &l : sub->lines()) EXPECT_EQ(l.find("cam/onvif-ej/Device/Trigger/Relay/&s"), std::string::npos) << l;
}

// Runs a program to its end; false when it could not run or failed.
bool run(const std::vector<std::string> &argv, const std::string &dir) {
  std::vector<const char *> args;
  for (const auto &a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GSubprocessLauncher *l = g_subprocess_launcher_new(
      GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  g_subprocess_launcher_set_cwd(l, dir.c_str());
  GSubprocess *p = g_subprocess_launcher_spawnv(l, args.data(), nullptr);
  g_object_unref(l);
  bool ok = p && g_subprocess_wait_check(p, nullptr, nullptr);
  if (p) g_object_unref(p);
  return ok;
}

// CAs and certificates made with openssl in a temporary folder: a CA the
// service trusts and another one, and certificates it signs, each valid for
// the names given (or expired in 2020).
class Pki {
 public:
  Pki() {
    gchar *dir = g_dir_make_tmp("kolm-pki-XXXXXX", nullptr);
    dir_ = dir;
    g_free(dir);
    ok_ = make_ca("ca") && make_ca("other-ca");
  }
  ~Pki() {
    // Everything in it is the fixture's own.
    GDir *d = g_dir_open(dir_.c_str(), 0, nullptr);
    while (const gchar *name = d ? g_dir_read_name(d) : nullptr) g_unlink((dir_ + "/" + name).c_str());
    if (d) g_dir_close(d);
    g_rmdir(dir_.c_str());
  }
  bool ok() const { return ok_; }
  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  // mosquitto started as root reads its files as the user mosquitto.
  void share() const {
    g_chmod(dir_.c_str(), 0755);
    GDir *d = g_dir_open(dir_.c_str(), 0, nullptr);
    while (const gchar *name = d ? g_dir_read_name(d) : nullptr) g_chmod(path(name).c_str(), 0644);
    if (d) g_dir_close(d);
  }

  // NAME.pem and NAME.key, signed by CA, for the subjectAltName `san`.
  bool issue(const std::string &name, const std::string &ca, const std::string &san, bool expired = false) {
    std::string ext = "basicConstraints=CA:FALSE\nsubjectAltName=" + san + "\n";
    g_file_set_contents(path(name + ".ext").c_str(), ext.c_str(), -1, nullptr);
    if (!run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", name + ".key", "-subj", "/CN=" + name, "-out", name + ".csr"},
             dir_))
      return false;
    return run({"openssl", "ca", "-batch", "-notext", "-config", ca + ".cnf", "-in", name + ".csr", "-out",
                name + ".pem", "-extfile", name + ".ext", "-startdate", "20200101000000Z",
                "-enddate", expired ? "20200102000000Z" : "20991231000000Z"},
               dir_);
  }

 private:
  bool make_ca(const std::string &name) {
    std::string cnf = "[ca]\ndefault_ca = this\n[this]\ndir = .\ndatabase = " + name + ".index\nnew_certs_dir = .\n"
                      "serial = " + name + ".serial\ncertificate = " + name + ".pem\nprivate_key = " + name +
                      ".key\ndefault_md = sha256\npolicy = any\nunique_subject = no\n[any]\ncommonName = supplied\n";
    g_file_set_contents(path(name + ".cnf").c_str(), cnf.c_str(), -1, nullptr);
    g_file_set_contents(path(name + ".index").c_str(), "", -1, nullptr);
    g_file_set_contents(path(name + ".serial").c_str(), name == "ca" ? "1000\n" : "5000\n", -1, nullptr);
    return run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", name + ".key", "-out", name + ".pem", "-subj", "/CN=kolm test " + name, "-days", "2",
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
               dir_);
  }

  std::string dir_;
  bool ok_ = false;
};

// One mosquitto with a plain listener and TLS listeners on loopback, each
// with its own certificate and rules.
class TlsMosquitto {
 public:
  struct Listener {
    std::string name, cert;       // cert: the server's NAME.pem/.key in the Pki
    bool client_certificate = false;  // requires one signed by the service's CA
    bool password = false;            // "device" / "s3cret-word" only
    unsigned port = 0;
  };

  TlsMosquitto(Pki &pki, std::vector<Listener> listeners) : pki_(pki), listeners_(std::move(listeners)) {}
  ~TlsMosquitto() {
    if (!process_) return;
    g_subprocess_send_signal(process_, SIGTERM);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }

  // Stops or resumes the broker (SIGSTOP, SIGCONT): while it is stopped
  // what is sent to it fills the sockets.
  void pause(bool stop) {
    if (process_) g_subprocess_send_signal(process_, stop ? SIGSTOP : SIGCONT);
  }

  // A port found free may be taken again before mosquitto binds it (by
  // another test, or as the local port of a connection): fresh ports then.
  bool start() {
    if (!run({"mosquitto_passwd", "-b", "-c", pki_.path("passwords"), "device", "s3cret-word"}, "/"))
      return false;
    pki_.share();
    for (int attempt = 0; attempt < 3 && !process_; ++attempt) {
      configure();
      process_ = start_mosquitto(pki_.path("mosquitto.conf"), ports());
    }
    return process_ != nullptr;
  }

 private:
  void configure() {
    Pki &pki = pki_;
    plain_ = free_port();
    // Nothing is dropped for a subscriber that lags behind a burst.
    std::string conf = "per_listener_settings true\npersistence false\nmax_queued_messages 0\nlistener " +
                       std::to_string(plain_) +
                       " 127.0.0.1\nallow_anonymous true\n";
    for (auto &l : listeners_) {
      l.port = free_port();
      conf += "listener " + std::to_string(l.port) + " 127.0.0.1\ncertfile " + pki.path(l.cert + ".pem") +
              "\nkeyfile " + pki.path(l.cert + ".key") + "\n";
      if (l.client_certificate) conf += "cafile " + pki.path("ca.pem") + "\nrequire_certificate true\n";
      if (l.password) conf += "allow_anonymous false\npassword_file " + pki.path("passwords") + "\n";
      else conf += "allow_anonymous true\n";
    }
    g_file_set_contents(pki.path("mosquitto.conf").c_str(), conf.c_str(), -1, nullptr);
  }

 public:
  std::vector<unsigned> ports() const {
    std::vector<unsigned> out{plain_};
    for (const auto &l : listeners_) out.push_back(l.port);
    return out;
  }
  std::string plain() const { return "mqtt://127.0.0.1:" + std::to_string(plain_); }
  std::string tls(const std::string &name, const std::string &host = "127.0.0.1") const {
    for (const auto &l : listeners_)
      if (l.name == name) return "mqtts://" + host + ":" + std::to_string(l.port);
    return {};
  }
  // A subscriber to everything, over TLS on the listener `name` (the CA
  // checked by mosquitto_sub), printing "topic payload".
  std::unique_ptr<Lines> subscribe(const std::string &name) {
    std::string port = tls(name).substr(tls(name).rfind(':') + 1);
    auto sub = std::make_unique<Lines>(std::vector<std::string>{
        "mosquitto_sub", "-h", "127.0.0.1", "-p", port, "--cafile", pki_.path("ca.pem"), "-t", "#", "-v"});
    bool ready = eventually([&] {
      run({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(plain_), "-t", "probe", "-m", "p"}, "/");
      return !sub->lines().empty();
    });
    EXPECT_TRUE(ready) << "mosquitto_sub did not listen over TLS";
    return sub;
  }

 private:
  Pki &pki_;
  std::vector<Listener> listeners_;
  unsigned plain_ = 0;
  GSubprocess *process_ = nullptr;
};

class TlsBroker : public BrokerService {
 protected:
  void SetUp() override {
    if (!have("mosquitto") || !have("mosquitto_sub") || !have("mosquitto_passwd") || !have("openssl"))
      GTEST_SKIP() << "mosquitto, mosquitto-clients and openssl are not installed (scripts/deps installs them)";
    ASSERT_TRUE(pki_.ok()) << "openssl made no CA";
    const std::string here = "DNS:localhost,IP:127.0.0.1";
    ASSERT_TRUE(pki_.issue("server", "ca", here) && pki_.issue("stranger", "other-ca", here) &&
                pki_.issue("elsewhere", "ca", "DNS:broker.example") && pki_.issue("expired", "ca", here, true) &&
                pki_.issue("client", "ca", "DNS:kolm-eventd"));
    mqtt_ = std::make_unique<TlsMosquitto>(pki_, std::vector<TlsMosquitto::Listener>{
                                                     {"good", "server"},
                                                     {"other-ca", "stranger"},
                                                     {"other-name", "elsewhere"},
                                                     {"expired", "expired"},
                                                     {"client-cert", "server", true},
                                                     {"password", "server", false, true},
                                                 });
    ASSERT_TRUE(mqtt_->start()) << "mosquitto did not start";
  }

  std::string last_error(const std::string &address) {
    Reply r = soap("/onvif/event_service", get_brokers(address));
    size_t a = r.body.find("<kolm:LastError");
    if (a == std::string::npos) return {};
    a = r.body.find('>', a) + 1;
    return r.body.substr(a, r.body.find('<', a) - a);
  }
  bool add(const std::string &address, const std::string &prefix, const std::string &more = "") {
    Reply r = soap("/onvif/event_service", add_broker(address, prefix, more));
    EXPECT_EQ(r.status, 200u) << r.body;
    return r.status == 200u;
  }

  Pki pki_;
  std::unique_ptr<TlsMosquitto> mqtt_;
};

const char kRelay[] = R"({"topic":"tns1:Device/Trigger/Relay","source":{"RelayToken":"r"},"data":{"LogicalState":"active"}})";

TEST_F(TlsBroker, VerifiedBrokersGetEventsAndTheOthersSayWhichCheckFailed) {
  start({"--broker-ca-file", pki_.path("ca.pem"), "--broker-retry", "50"});
  auto sub = mqtt_->subscribe("good");
  struct Case {
    std::string address, prefix, error;  // error: empty for a broker that connects
  } cases[] = {
      {mqtt_->tls("good"), "ip", ""},
      // By name: its ::1 refuses, 127.0.0.1 verifies as localhost.
      {mqtt_->tls("good", "localhost"), "name", ""},
      {mqtt_->plain(), "plain", ""},
      {mqtt_->tls("other-ca"), "otherca", "TLS: the broker's certificate did not verify: unknown CA"},
      {mqtt_->tls("other-name"), "othername", "TLS: the broker's certificate did not verify: name mismatch"},
      {mqtt_->tls("expired"), "expired", "TLS: the broker's certificate did not verify: expired"},
      // Plain MQTT to a TLS listener never gets as far as a session.
      {"mqtt://127.0.0.1:" + mqtt_->tls("good").substr(mqtt_->tls("good").rfind(':') + 1), "cleartext", "?"},
  };
  for (const auto &c : cases) ASSERT_TRUE(add(c.address, c.prefix));
  for (const auto &c : cases) {
    if (!c.error.empty()) continue;
    EXPECT_TRUE(eventually([&] { return status(c.address) == "Connected"; })) << c.address << " " << status(c.address);
  }
  for (const auto &c : cases) {
    if (c.error.empty() || c.error == "?") continue;
    // Tried again and again, every time refused for the same reason.
    EXPECT_TRUE(eventually([&] { return last_error(c.address).rfind(c.error, 0) == 0; }))
        << c.address << ": " << last_error(c.address);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(status(c.address), "Connected") << c.address;
    EXPECT_EQ(last_error(c.address).rfind(c.error, 0), 0u) << c.address << ": " << last_error(c.address);
  }
  // /kolm/brokers and the dashboard show the same reasons.
  std::string json = get("/kolm/brokers").body;
  for (const char *why : {"unknown CA", "name mismatch", "expired"}) EXPECT_NE(json.find(why), std::string::npos) << json;

  inject(kRelay);
  ASSERT_TRUE(sub->wait_for("plain/onvif-ej/Device/Trigger/Relay/&r"));
  ASSERT_TRUE(sub->wait_for("ip/onvif-ej/Device/Trigger/Relay/&r"));
  ASSERT_TRUE(sub->wait_for("name/onvif-ej/Device/Trigger/Relay/&r"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const auto &l : sub->lines_without("probe"))
    EXPECT_TRUE(l.rfind("plain/", 0) == 0 || l.rfind("ip/", 0) == 0 || l.rfind("name/", 0) == 0) << l;
}

TEST_F(TlsBroker, ClientCertificateAndPassword) {
  start({"--broker-ca-file", pki_.path("ca.pem"), "--broker-cert", pki_.path("client.pem"), "--broker-key",
         pki_.path("client.key"), "--broker-retry", "50"});
  auto sub = mqtt_->subscribe("good");
  ASSERT_TRUE(add(mqtt_->tls("client-cert"), "cert"));
  const std::string login = "<tev:UserName>device</tev:UserName><tev:Password>s3cret-word</tev:Password>";
  ASSERT_TRUE(add(mqtt_->tls("password"), "login", login));
  const std::string wrong = "mqtts://localhost:" + mqtt_->tls("password").substr(mqtt_->tls("password").rfind(':') + 1);
  ASSERT_TRUE(add(wrong, "wrong", "<tev:UserName>device</tev:UserName><tev:Password>guess-word</tev:Password>"));
  EXPECT_TRUE(eventually([&] { return status(mqtt_->tls("client-cert")) == "Connected"; }));
  EXPECT_TRUE(eventually([&] { return status(mqtt_->tls("password")) == "Connected"; }));
  EXPECT_TRUE(eventually([&] { return last_error(wrong).find("authori") != std::string::npos; })) << last_error(wrong);
  EXPECT_NE(status(wrong), "Connected");

  inject(kRelay);
  ASSERT_TRUE(sub->wait_for("cert/onvif-ej/Device/Trigger/Relay/&r"));
  ASSERT_TRUE(sub->wait_for("login/onvif-ej/Device/Trigger/Relay/&r"));
  // The passwords are never given back.
  for (const std::string &text : {soap("/onvif/event_service", get_brokers()).body, get("/kolm/brokers").body,
                                  get("/kolm/state").body}) {
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("guess-word"), std::string::npos);
  }
}

// A burst written in one pass of the service's loop to a broker that is
// not reading, so that TLS writes fill the socket and wait for it, reaches
// the broker at QoS 0 and 1 whole, in order, and byte for byte what the
// plain broker gets, once it reads again.
TEST_F(TlsBroker, ABurstArrivesWholeAndInOrder) {
  start({"--broker-ca-file", pki_.path("ca.pem"), "--broker-retry", "50"});
  auto sub = mqtt_->subscribe("good");
  const std::string q0 = mqtt_->tls("good"), q1 = mqtt_->tls("good", "localhost");
  ASSERT_TRUE(add(mqtt_->plain(), "plain"));
  ASSERT_TRUE(add(q0, "q0"));
  ASSERT_TRUE(add(q1, "q1", "<tev:QoS>1</tev:QoS>"));
  for (const auto &a : {mqtt_->plain(), q0, q1})
    ASSERT_TRUE(eventually([&] { return status(a) == "Connected"; })) << a << " " << status(a);
  // 4.5 MB to each broker, more than a loopback connection holds while its
  // reader sleeps, in requests within the service's body limit.
  constexpr int kEvents = 100, kPerRequest = 20;
  mqtt_->pause(true);
  for (int first = 0; first < kEvents; first += kPerRequest) {
    std::string batch = "[";
    for (int i = first; i < first + kPerRequest; ++i)
      batch += std::string(i > first ? "," : "") + R"({"topic":"tns1:Device/Trigger/Relay","source":{"RelayToken":"r)" +
               std::to_string(i) + R"("},"data":{"LogicalState":")" + std::string(45000, char('a' + i % 26)) +
               R"("}})";
    Reply r = inject(batch + "]");
    EXPECT_EQ(r.status, 200u) << r.body;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  mqtt_->pause(false);
  // "topic payload" lines by prefix, the prefix taken off.
  auto of = [&](const std::string &prefix) {
    std::vector<std::string> out;
    for (const auto &l : sub->lines())
      if (l.rfind(prefix + "/", 0) == 0) out.push_back(l.substr(prefix.size()));
    return out;
  };
  EXPECT_TRUE(eventually([&] {
    return of("plain").size() >= kEvents && of("q0").size() >= kEvents && of("q1").size() >= kEvents;
  })) << of("plain").size() << " " << of("q0").size() << " " << of("q1").size() << " " << get("/kolm/brokers").body;
  const auto plain = of("plain");
  ASSERT_EQ(plain.size(), size_t{kEvents});
  for (int i = 0; i < kEvents; ++i)
    ASSERT_EQ(plain[i].find("/onvif-ej/Device/Trigger/Relay/&r" + std::to_string(i) + " "), 0u) << i << ": " << plain[i];
  EXPECT_EQ(of("q0"), plain);
  EXPECT_EQ(of("q1"), plain);
}

TEST_F(TlsBroker, WithoutTheClientCertificateTheBrokerRefuses) {
  start({"--broker-ca-file", pki_.path("ca.pem"), "--broker-retry", "50"});
  const std::string a = mqtt_->tls("client-cert");
  ASSERT_TRUE(add(a, "cert"));
  EXPECT_TRUE(eventually([&] { return last_error(a).rfind("TLS: ", 0) == 0; })) << last_error(a);
  EXPECT_NE(status(a), "Connected");
}

TEST_F(Eventd, BrokerTlsFilesAreCheckedAtStart) {
  const char *argv[] = {KOLM_EVENTD, "--port", "0", "--broker-ca-file", "/nonexistent/ca.pem", nullptr};
  GSubprocess *p = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDERR_PIPE, nullptr);
  ASSERT_TRUE(p);
  gchar *err = nullptr;
  g_subprocess_communicate_utf8(p, nullptr, nullptr, nullptr, &err, nullptr);
  EXPECT_TRUE(g_subprocess_get_if_exited(p) && g_subprocess_get_exit_status(p) == 2);
  EXPECT_NE(std::string(err ? err : "").find("/nonexistent/ca.pem"), std::string::npos) << err;
  g_free(err);
  g_object_unref(p);
}

// A password inside a broker address is refused with the address, and never
// written back.
TEST_F(Eventd, ABrokerAddressPasswordIsNeverShown) {
  start();
  Reply added = soap("/onvif/event_service", add_broker("mqtt://cam:hunter2@127.0.0.1:1883", "cam"));
  EXPECT_TRUE(added.has("InvalidAddress") && added.has("mqtt://cam:***@127.0.0.1:1883")) << added.body;
  Reply deleted = soap("/onvif/event_service", delete_broker("mqtt://cam:hunter2@127.0.0.1:1883"));
  EXPECT_NE(deleted.status, 200u);
  for (const Reply &r : {added, deleted, get("/kolm/brokers"), get("/kolm/state")})
    EXPECT_FALSE(r.has("hunter2")) << r.body;
}

// --version exits at once: with the broker's files given too, it exits 0
// (under LeakSanitizer a leaked option string would make it non-zero).
TEST_F(Eventd, VersionWithBrokerFilesExitsCleanly) {
  const char *argv[] = {KOLM_EVENTD,         "--broker-ca-file", "ca.pem", "--broker-cert", "cert.pem",
                        "--broker-key",      "key.pem",          "--version", nullptr};
  GSubprocess *p = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_SILENCE, nullptr);
  ASSERT_TRUE(p);
  ASSERT_TRUE(g_subprocess_wait(p, nullptr, nullptr));
  EXPECT_TRUE(g_subprocess_get_if_exited(p) && g_subprocess_get_exit_status(p) == 0);
  g_object_unref(p);
}

#else

// Runs on the plain Eventd fixture, because Broker and its mosquitto helpers are compiled only
// with MQTT support.
TEST_F(Eventd, WithoutLibmosquittoTheOperationsAreNotSupported) {
  start();
  Reply r = soap("/onvif/event_service",
                 envelope("<tev:AddEventBroker><tev:EventBroker><tev:Address>mqtt://127.0.0.1:1883</tev:Address>"
                          "<tev:TopicPrefix>cam</tev:TopicPrefix></tev:EventBroker></tev:AddEventBroker>"));
  EXPECT_TRUE(r.has("ter:ActionNotSupported")) << r.body;
  // The capabilities must agree with the fault: a client that reads them first finds no broker
  // protocol offered.
  EXPECT_FALSE(soap("/onvif/event_service", envelope("<tev:GetServiceCapabilities/>")).has("EventBrokerProtocols"));
}

#endif

}  // namespace
