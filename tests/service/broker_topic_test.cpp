// SPDX-License-Identifier: LGPL-2.1-or-later
// MQTT topics and JSON payloads of published events, on strings and on
// stand-in events.
#include <gtest/gtest.h>

#include "service/broker_topic.h"
#include "standin.h"
#include "support/motion_event.h"

namespace {

using namespace kolm::service;

// An expected topic has no "tns1:" on any level, while another prefix is written out again on each
// level it governs. In "tns1:Device/tnsvelk:IO/Port" the bare "Port" inherits tnsvelk and so gains
// a prefix. A later "tns1:" ends that reach, as in "tnsvelk:Camera/tns1:Status".
TEST(BrokerTopic, LocalTopicDropsTheOnvifPrefixAndKeepsOthersPerLevel) {
  struct Case {
    const char *onvif, *local;
  } cases[] = {
      {"tns1:Device/HardwareFailure/StorageFailure", "Device/HardwareFailure/StorageFailure"},
      {"tns1:Device/HardwareFailure/acme:LensFailure", "Device/HardwareFailure/acme:LensFailure"},
      // A prefix holds for the levels after it until another one comes.
      {"tns1:Device/tnsvelk:IO/Port", "Device/tnsvelk:IO/tnsvelk:Port"},
      {"tnsvelk:Camera/tns1:Status", "tnsvelk:Camera/Status"},
      {"tns1:Motion", "Motion"},
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(broker_local_topic(c.onvif), c.local) << c.onvif;
}

TEST(BrokerTopic, TailCarriesEachValueAsOneLevelWithoutWildcards) {
  struct Case {
    std::vector<std::string> values;
    const char *tail;
  } cases[] = {
      {{"1", "2", "MyImportantFence1"}, "/onvif-ej/A/B/&1/2/MyImportantFence1"},
      {{}, "/onvif-ej/A/B"},
      // A value never splits into levels nor becomes a wildcard, and the
      // escape itself is escaped, so a subscriber can read each value back.
      {{"e/f", "ab"}, "/onvif-ej/A/B/&e%2Ff/ab"},
      {{"x#y", "+", "50%2F"}, "/onvif-ej/A/B/&x%23y/%2B/50%252F"},
      {{"", "/"}, "/onvif-ej/A/B/&/%2F"},
  };
  for (const auto &c : cases) EXPECT_EQ(broker_topic_tail("A/B", c.values), c.tail) << c.tail;
  EXPECT_EQ(broker_topic_text("site/#/cam+1"), "site//cam1");
}

TEST(BrokerTopic, PayloadHasUtcTimeSourceAndDataInOrder) {
  BrokerPayloadFields f;
  // The int64_t matters: the seconds times 1000000 would overflow a 32-bit int. The 321000
  // microseconds come out as ".321".
  f.utc_time_us = int64_t{1223641497} * 1000000 + 321000;  // 2008-10-10T12:24:57.321Z
  f.source = {{"VideoSource", "1"}, {"AnalyticsConfiguration", "2"}, {"Rule", "MyImportantFence1"}};
  f.data = {{"ObjectId", "15"}};
  EXPECT_EQ(broker_payload(f),
            R"({"UtcTime":"2008-10-10T12:24:57.321Z","Source":{"VideoSource":"1","AnalyticsConfiguration":"2",)"
            R"("Rule":"MyImportantFence1"},"Data":{"ObjectId":"15"}})");
  // Source is always there, Key only when the event has one, Data when it
  // has items; text is escaped as JSON.
  BrokerPayloadFields g;
  // No time is set here, so the epoch in the expected text also pins the default of utc_time_us.
  g.key = {{"Id", "a\"b\\c\n"}};
  EXPECT_EQ(broker_payload(g), R"({"UtcTime":"1970-01-01T00:00:00.000Z","Source":{},"Key":{"Id":"a\"b\\c\n"}})");
}

TEST(BrokerTopic, UtcTimeIsWrittenToTheMillisecond) {
  struct Case {
    int64_t us;
    bool ms;
    const char *text;
  } cases[] = {
      {0, true, "1970-01-01T00:00:00.000Z"},
      {int64_t{1709164800} * 1000000 + 7000, true, "2024-02-29T00:00:00.007Z"},
      {int64_t{253402300799} * 1000000 + 999999, true, "9999-12-31T23:59:59.999Z"},
      {int64_t{1223641497} * 1000000 + 321000, false, "2008-10-10T12:24:57Z"},
      // Beyond year 9999: the epoch, as for any time that cannot be written.
      {int64_t{253402300800} * 1000000, false, "1970-01-01T00:00:00Z"},
  };
  for (const auto &c : cases) EXPECT_EQ(format_utc(c.us, c.ms), c.text) << c.us;
}

TEST(BrokerTopic, SourceFollowsTheCatalogueOrder) {
  auto catalogue = catalogue_parse("tns1:A/B\tproperty\tSource:First Source:Second Data:D\n");
  SimpleItems source = {{"Extra", "x"}, {"Second", "2"}, {"First", "1"}};
  EXPECT_EQ(broker_source_order("tns1:A/B", source, catalogue),
            (SimpleItems{{"First", "1"}, {"Second", "2"}, {"Extra", "x"}}));
  // Topics the catalogue does not hold keep the event's order.
  EXPECT_EQ(broker_source_order("tns1:A/C", source, catalogue), source);
  // The path is in the catalogue but under tns1, so the lookup has to compare prefixes as well.
  EXPECT_EQ(broker_source_order("tnsvelk:A/B", source, catalogue), source);
}

struct EventFree {
  void operator()(Event *e) const { event_free(e); }
};

std::unique_ptr<Event, EventFree> motion(bool property, bool deleted) {
  // The sources not in the order GetEventProperties lists them.
  return std::unique_ptr<Event, EventFree>(kolm::test::motion_event({.rule = "R",
                                                                     .video_source = "1",
                                                                     .video_analytics = "2",
                                                                     .rule_first = true,
                                                                     .property = property,
                                                                     .deleted = deleted}));
}

TEST(BrokerTopic, MessageForAnEvent) {
  const int64_t t = int64_t{1767225600} * 1000000;  // 2026-01-01T00:00:00Z
  BrokerMessage m = broker_message_for_event(motion(true, false).get(), t);
  // The topic's values in the order GetEventProperties lists them, the
  // payload's items in the event's.
  EXPECT_EQ(m.tail, "/onvif-ej/RuleEngine/CellMotionDetector/Motion/&1/2/R");
  EXPECT_EQ(m.payload,
            R"({"UtcTime":"2026-01-01T00:00:00.000Z","Source":{"Rule":"R","VideoSourceConfigurationToken":"1",)"
            R"("VideoAnalyticsConfigurationToken":"2"},"Data":{"IsMotion":"true"}})");
  EXPECT_TRUE(m.retain);

  BrokerMessage deleted = broker_message_for_event(motion(true, true).get(), t);
  EXPECT_EQ(deleted.tail, m.tail);
  EXPECT_TRUE(deleted.payload.empty());
  EXPECT_TRUE(deleted.retain);

  BrokerMessage event = broker_message_for_event(motion(false, false).get(), t);
  EXPECT_FALSE(event.retain);
  EXPECT_EQ(event.payload, m.payload);
}

// The topic comes from the items the walk visits: it must be the library's
// topic string whatever order, gaps or repeats the levels come in.
TEST(BrokerTopic, MessageTopicIsTheEventsTopic) {
  struct Level {
    const char *key, *value, *ns;
  };
  const std::vector<std::vector<Level>> cases = {
      {{"topic0", "Device", "tns1"}, {"topic1", "IO", "tnsvelk"}, {"topic2", "Port", "tnsvelk"}},
      // Out of order, a gap (topic3 missing ends it), a repeat (the first
      // counts), a key no level lookup asks for.
      {{"topic2", "C", "tns1"}, {"topic0", "A", "tns1"}, {"topic1", "B", "acme"}, {"topic1", "X", "tns1"},
       {"topic4", "E", "tns1"}, {"topic01", "Y", "tns1"}},
      // A level without a namespace keeps the one before.
      {{"topic0", "A", "acme"}, {"topic1", "B", nullptr}, {"topic2", "C", "tns1"}},
      {{"topic1", "B", "tns1"}},
      {},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    std::unique_ptr<Event, EventFree> e(event_new());
    for (const auto &l : cases[c]) event_add_item(e.get(), l.key, l.value, l.ns);
    event_add_item(e.get(), "State", "on", nullptr);
    gchar *topic = kolm_event_get_topic(e.get());
    EXPECT_EQ(broker_message_for_event(e.get(), 0).tail, "/onvif-ej/" + broker_local_topic(topic)) << c;
    g_free(topic);
  }
}

// Messages of one shape share a payload tree whose strings are set in place:
// each must still read as if written alone.
TEST(BrokerTopic, PayloadsOfOneShapeKeepTheirOwnValues) {
  BrokerPayloadFields f;
  f.source = {{"Token", "a"}};
  f.data = {{"State", "on"}, {"Level", "1"}};
  EXPECT_EQ(broker_payload(f), R"({"UtcTime":"1970-01-01T00:00:00.000Z","Source":{"Token":"a"},)"
                               R"("Data":{"State":"on","Level":"1"}})");
  f.utc_time_us = 1000;
  f.source = {{"Token", "\"quoted\""}};
  f.data = {{"State", ""}, {"Level", "2"}};
  EXPECT_EQ(broker_payload(f), R"({"UtcTime":"1970-01-01T00:00:00.001Z","Source":{"Token":"\"quoted\""},)"
                               R"("Data":{"State":"","Level":"2"}})");
  // The same names in another section, and one name given twice (one
  // member, the last value), are shapes of their own.
  BrokerPayloadFields g;
  g.source = {{"Token", "a"}};
  g.key = {{"State", "on"}, {"Level", "1"}};
  EXPECT_EQ(broker_payload(g), R"({"UtcTime":"1970-01-01T00:00:00.000Z","Source":{"Token":"a"},)"
                               R"("Key":{"State":"on","Level":"1"}})");
  BrokerPayloadFields h;
  h.data = {{"Level", "1"}, {"Level", "2"}};
  EXPECT_EQ(broker_payload(h), R"({"UtcTime":"1970-01-01T00:00:00.000Z","Source":{},"Data":{"Level":"2"}})");
  h.data = {{"Level", "3"}, {"Level", "4"}};
  EXPECT_EQ(broker_payload(h), R"({"UtcTime":"1970-01-01T00:00:00.000Z","Source":{},"Data":{"Level":"4"}})");
}

}  // namespace
