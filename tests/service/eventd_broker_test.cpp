// SPDX-License-Identifier: LGPL-2.1-or-later
// Event brokers against a real MQTT broker: Debian's mosquitto on a
// loopback port, with mosquitto_sub as the consumer.
#include <gio/gio.h>

#include <map>

#include "kolm.h"
#include "tests/service/eventd_harness.h"

namespace {

using namespace eventd_test;

#if KOLM_HAVE_MQTT

constexpr auto kWait = std::chrono::seconds(10);

bool have(const char *program) {
  gchar *path = g_find_program_in_path(program);
  g_free(path);
  return path != nullptr;
}

unsigned free_port() {
  GSocket *s = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  GInetAddress *lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress *a = g_inet_socket_address_new(lo, 0);
  g_socket_bind(s, a, TRUE, nullptr);
  GSocketAddress *bound = g_socket_get_local_address(s, nullptr);
  unsigned port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(a);
  g_object_unref(lo);
  g_object_unref(s);
  return port;
}

template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = kWait) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A line of output of a program, read on a thread of its own.
class Lines {
 public:
  explicit Lines(std::vector<std::string> argv) {
    std::vector<const char *> args;
    for (const auto &a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    process_ = g_subprocess_newv(args.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                               G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                                 nullptr);
    if (!process_) return;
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

  void stop() {
    if (!process_) return;
    g_subprocess_send_signal(process_, SIGTERM);
    g_subprocess_wait(process_, nullptr, nullptr);
    if (reader_.joinable()) reader_.join();
    g_object_unref(process_);
    process_ = nullptr;
  }
  bool running() const { return process_ != nullptr; }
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
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Debian's mosquitto on a loopback port, without persistence: a restart
// forgets every retained message.
class Mosquitto {
 public:
  Mosquitto() : port_(free_port()) {
    gchar *dir = g_dir_make_tmp("kolm-mqtt-XXXXXX", nullptr);
    dir_ = dir;
    g_free(dir);
    config_ = dir_ + "/mosquitto.conf";
    std::string text = "listener " + std::to_string(port_) + " 127.0.0.1\nallow_anonymous true\npersistence false\n";
    g_file_set_contents(config_.c_str(), text.c_str(), -1, nullptr);
  }
  ~Mosquitto() {
    stop();
    g_unlink(config_.c_str());
    g_rmdir(dir_.c_str());
  }

  bool start() {
    const char *argv[] = {"mosquitto", "-c", config_.c_str(), nullptr};
    process_ = g_subprocess_newv(argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                        G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                                 nullptr);
    if (!process_) return false;
    return eventually([&] {
      GSocketClient *c = g_socket_client_new();
      GSocketConnection *conn = g_socket_client_connect_to_host(c, "127.0.0.1", port_, nullptr, nullptr);
      if (conn) g_object_unref(conn);
      g_object_unref(c);
      return conn != nullptr;
    });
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
    auto sub = std::make_unique<Lines>(std::vector<std::string>{"mosquitto_sub", "-h", "127.0.0.1", "-p",
                                                                std::to_string(port_), "-q", "2", "-t", filter,
                                                                "-F", "%r %q %l %t %p"});
    bool ready = eventually([&] {
      publish(probe, "probe");
      auto lines = sub->lines();
      return !lines.empty();
    });
    EXPECT_TRUE(ready) << "mosquitto_sub did not listen";
    return sub;
  }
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

std::string add_broker(const std::string &address, const std::string &prefix, const std::string &more = "") {
  return envelope("<tev:AddEventBroker><tev:EventBroker><tev:Address>" + address +
                  "</tev:Address><tev:TopicPrefix>" + prefix + "</tev:TopicPrefix>" + more +
                  "</tev:EventBroker></tev:AddEventBroker>");
}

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
  return "<s:Subcode><s:Value>ter:" + outer + "</s:Value><s:Subcode><s:Value>ter:" + inner + "</s:Value>";
}

std::string property(const std::string &source, const std::string &value, bool deleted = false) {
  return R"({"topic":"tns1:RuleEngine/CellMotionDetector/Motion","property":true,)" +
         std::string(deleted ? R"("delete":true,)" : "") + R"("source":{"Rule":"R","VideoSourceConfigurationToken":")" +
         source + R"("},"data":{"IsMotion":")" + value + "\"}}";
}

class Broker : public Eventd {
 protected:
  void SetUp() override {
    if (!have("mosquitto") || !have("mosquitto_sub") || !have("mosquitto_pub"))
      GTEST_SKIP() << "mosquitto and mosquitto-clients are not installed (scripts/deps installs them)";
    ASSERT_TRUE(mqtt_.start()) << "mosquitto did not start";
  }

  std::string status(const std::string &address) {
    Reply r = soap("/onvif/event_service", get_brokers(address));
    size_t a = r.body.find("<tev:Status>");
    if (a == std::string::npos) return r.body;
    a += 12;
    return r.body.substr(a, r.body.find('<', a) - a);
  }
  bool wait_status(const std::string &address, const std::string &want) {
    return eventually([&] { return status(address) == want; });
  }
  std::string brokers_json() { return get("/kolm/brokers").body; }

  Mosquitto mqtt_;
};

TEST_F(Broker, CapabilitiesConfigurationsAndFaults) {
  start({"--max-event-brokers", "2"});
  Reply caps = soap("/onvif/event_service", envelope("<tev:GetServiceCapabilities/>"));
  EXPECT_TRUE(caps.has("EventBrokerProtocols=\"mqtt\" MaxEventBrokers=\"2\"")) << caps.body;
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
      {add_broker("mqtts://127.0.0.1:8883", "cam"), subcodes("InvalidArgVal", "InvalidProtocol")},
      {add_broker("ws://127.0.0.1:8080/mqtt", "cam"), subcodes("InvalidArgVal", "InvalidProtocol")},
      {add_broker("mqtt://192.0.2.1:1883", "cam"), subcodes("InvalidArgVal", "InvalidAddress")},
      {add_broker("mqtt://[::ffff:192.0.2.1]:1883", "cam"), subcodes("InvalidArgVal", "InvalidAddress")},
      {add_broker("not an address", "cam"), subcodes("InvalidArgVal", "InvalidAddress")},
      {add_broker("mqtt://127.0.0.1:1883/path", "cam"), subcodes("InvalidArgVal", "InvalidAddress")},
      {add_broker(other, "#"), "<s:Value>ter:InvalidArgVal</s:Value></s:Subcode>"},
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

  // A second broker fits; a third is one too many.
  ASSERT_EQ(soap("/onvif/event_service", add_broker(a + "/", "cam2")).status, 200u);
  Reply many = soap("/onvif/event_service", add_broker("mqtt://localhost:1", "cam3"));
  EXPECT_EQ(many.status, 500u);
  EXPECT_TRUE(many.has("<s:Value>s:Receiver</s:Value>") && many.has(subcodes("Action", "TooManyEventBrokers")))
      << many.body;

  EXPECT_TRUE(soap("/onvif/event_service", delete_broker(a)).has("<tev:DeleteEventBrokerResponse/>"));
  all = soap("/onvif/event_service", get_brokers());
  EXPECT_EQ(count(all.body, "<tev:EventBroker>"), 1u) << all.body;
  EXPECT_TRUE(all.has("<tev:Address>" + a + "/</tev:Address>"));
  // An IPv4 loopback address written as IPv6 is on this host, as for Notify.
  Reply mapped = soap("/onvif/event_service", add_broker("mqtt://[::ffff:127.0.0.1]:1", "cam3"));
  EXPECT_EQ(mapped.status, 200u) << mapped.body;
}

TEST_F(Broker, RemoteBrokersOnlyWhenAllowed) {
  start({"--allow-remote-consumers"});
  // TEST-NET: accepted, and never connects.
  Reply r = soap("/onvif/event_service", add_broker("mqtt://192.0.2.1:1883", "cam"));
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
         R"(,{"topic":"tns1:Device/tnsvelk:IO/Port","source":{"Port":"a+1"},"data":{"Level":"high"}}])");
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
  // its vendor prefix and loses the '+'; the delete is an empty payload.
  const std::string motion = "cam/onvif-ej/RuleEngine/CellMotionDetector/Motion/&";
  auto payload = [](const char *source, const char *value) {
    return std::string(R"({"UtcTime":"","Source":{"VideoSourceConfigurationToken":")") + source +
           R"(","Rule":"R"},"Data":{"IsMotion":")" + value + "\"}}";
  };
  std::vector<std::string> want = {
      "0 1 " + std::to_string(payload("1", "false").size() + 24) + " " + motion + "1/R " + payload("1", "false"),
      "0 1 " + std::to_string(payload("1", "true").size() + 24) + " " + motion + "1/R " + payload("1", "true"),
      "0 1 " + std::to_string(payload("2", "true").size() + 24) + " " + motion + "2/R " + payload("2", "true"),
      "0 1 " + std::to_string(std::string(R"({"UtcTime":"","Source":{"Port":"a+1"},"Data":{"Level":"high"}})").size() + 24) +
          " cam/onvif-ej/Device/tnsvelk:IO/tnsvelk:Port/&a1 " + R"({"UtcTime":"","Source":{"Port":"a+1"},"Data":{"Level":"high"}})",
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
  ASSERT_TRUE(eventually([&] { return status(a) != "Connected"; })) << status(a);
  // Five property instances while offline: the queue keeps the newest three.
  for (int i = 1; i <= 5; ++i) inject(property(std::to_string(i), "true"));
  std::string json = brokers_json();
  EXPECT_TRUE(json.find("\"queued\" : 3") != std::string::npos && json.find("\"dropped\" : 2") != std::string::npos)
      << json;
  EXPECT_TRUE(json.find("\"last_error\" : null") == std::string::npos) << json;

  ASSERT_TRUE(mqtt_.start());
  ASSERT_TRUE(wait_status(a, "Connected")) << status(a);
  // The restarted broker holds what the queue kept, retained.
  auto sub = mqtt_.subscribe("cam/#");
  ASSERT_TRUE(eventually([&] { return sub->lines_without("cam/probe").size() >= 3; })) << brokers_json();
  std::vector<std::string> topics;
  for (const auto &l : sub->lines_without("cam/probe")) {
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
  EXPECT_TRUE(json.find("\"queued\" : 0") != std::string::npos && json.find("\"connects\" : 2") != std::string::npos)
      << json;
}

TEST_F(Broker, NothingIsPublishedAfterDelete) {
  // A reconnect at once: one left behind by a deleted connection would run
  // on freed memory within the test.
  start({"--broker-retry", "1"});
  const std::string a = mqtt_.address();
  // Two configurations on one broker, told apart by prefix and address.
  ASSERT_EQ(soap("/onvif/event_service", add_broker(a, "cam")).status, 200u);
  ASSERT_EQ(soap("/onvif/event_service", add_broker(a + "/", "other", "<tev:QoS>2</tev:QoS>")).status, 200u);
  ASSERT_TRUE(wait_status(a, "Connected") && wait_status(a + "/", "Connected"));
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

#else

TEST_F(Eventd, WithoutLibmosquittoTheOperationsAreNotSupported) {
  start();
  Reply r = soap("/onvif/event_service",
                 envelope("<tev:AddEventBroker><tev:EventBroker><tev:Address>mqtt://127.0.0.1:1883</tev:Address>"
                          "<tev:TopicPrefix>cam</tev:TopicPrefix></tev:EventBroker></tev:AddEventBroker>"));
  EXPECT_TRUE(r.has("ter:ActionNotSupported")) << r.body;
  EXPECT_FALSE(soap("/onvif/event_service", envelope("<tev:GetServiceCapabilities/>")).has("EventBrokerProtocols"));
}

#endif

}  // namespace
