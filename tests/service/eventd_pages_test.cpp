// SPDX-License-Identifier: LGPL-2.1-or-later
// The JSON behind kolm-eventd's pages: the history of recent events with
// the PropertyOperation each subscription gave, the subscriptions' calls
// and normal form, a refused URL-form filter's error, hint and place, and
// what / answers whom. The pages themselves are
// tested in a browser (tests/clients/pages.test.js).
#include <json-glib/json-glib.h>

#include <cstring>

#include "eventd_harness.h"

namespace eventd_test {
namespace {

// Parses a reply and owns the parser. Objects, arrays and strings taken from it are borrowed, so
// the Json has to stay in scope for as long as they are used.
struct Json {
  JsonParser *parser = json_parser_new();
  explicit Json(const std::string &text) {
    EXPECT_TRUE(json_parser_load_from_data(parser, text.c_str(), -1, nullptr)) << text;
  }
  ~Json() { g_object_unref(parser); }
  // For replies whose root is an object. A reply that is a list, such as /kolm/brokers, is read
  // from the parser with json_node_get_array instead.
  JsonObject *root() const { return json_node_get_object(json_parser_get_root(parser)); }
};

class Pages : public Eventd {};

// Two subscriptions, of which one matches motion, let the test tell an event's place in the
// history from its delivery: the repeated event is kept but reaches nobody.
TEST_F(Pages, HistoryIsNewestFirstWithEachSubscriptionsOperationAndBounded) {
  start();
  std::string motion = subscribe(topic_expression(kMotion));
  subscribe(topic_expression("tns1:Device//."));  // does not get motion
  ASSERT_EQ(inject(motion_event("true")).status, 200u);
  ASSERT_EQ(inject(motion_event("true")).status, 200u);  // a repeat: no subscription is told
  ASSERT_EQ(inject(motion_event("false")).status, 200u);
  Json state(get("/kolm/state").body);
  // The motion subscription's id, by its address.
  std::string motion_id;
  // The id is looked up by address rather than by position. The suffix test allows the listed
  // address to have more in front of what subscribe returned.
  JsonArray *subs = json_object_get_array_member(state.root(), "subscriptions");
  for (guint i = 0; i < json_array_get_length(subs); ++i) {
    JsonObject *s = json_array_get_object_element(subs, i);
    if (g_str_has_suffix(json_object_get_string_member(s, "address"), motion.c_str()))
      motion_id = json_object_get_string_member(s, "id");
  }
  // Without this check a failed lookup would show up only later, as a puzzling mismatch of the
  // operations' subscription.
  ASSERT_FALSE(motion_id.empty());
  JsonArray *events = json_object_get_array_member(state.root(), "events");
  ASSERT_EQ(json_array_get_length(events), 3u);
  // Injected as true, true, false and read newest first: index 0 is the change to false, index 1
  // the repeat, index 2 the first value, which the subscription gets as Initialized.
  const struct {
    const char *is_motion;
    int delivered;
    const char *operation;  // to the motion subscription, or nullptr for none
  } expected[] = {{"false", 1, "Changed"}, {"true", 0, nullptr}, {"true", 1, "Initialized"}};
  for (guint i = 0; i < 3; ++i) {
    JsonObject *e = json_array_get_object_element(events, i);
    EXPECT_STREQ(json_object_get_string_member(e, "topic"), kMotion);
    EXPECT_TRUE(json_object_get_boolean_member(e, "property"));
    // At most 1 although there are two subscriptions, since the Device one does not match the
    // motion topic.
    EXPECT_EQ(json_object_get_int_member(e, "delivered"), expected[i].delivered) << i;
    JsonArray *items = json_object_get_array_member(e, "items");
    ASSERT_EQ(json_array_get_length(items), 2u);
    // The motion event has two items and IsMotion is the second, so index 1 is read here.
    JsonObject *data = json_array_get_object_element(items, 1);
    EXPECT_STREQ(json_object_get_string_member(data, "role"), "Data");
    EXPECT_STREQ(json_object_get_string_member(data, "name"), "IsMotion");
    EXPECT_STREQ(json_object_get_string_member(data, "value"), expected[i].is_motion);
    // An operation is listed per subscription that was told, so the repeat has an empty array
    // rather than an entry without a name.
    JsonArray *ops = json_object_get_array_member(e, "operations");
    ASSERT_EQ(json_array_get_length(ops), expected[i].operation ? 1u : 0u) << i;
    if (expected[i].operation) {
      JsonObject *op = json_array_get_object_element(ops, 0);
      EXPECT_STREQ(json_object_get_string_member(op, "operation"), expected[i].operation);
      EXPECT_EQ(motion_id, json_object_get_string_member(op, "subscription"));
    }
  }

  // The history keeps the last 50, newest first.
  std::string many = "[";
  // Sixty events numbered 0 to 59 go in as one JSON array. With the three motion events before
  // them that makes 63, more than the history holds.
  for (int i = 0; i < 60; ++i)
    many += (i ? "," : "") +
            std::string("{\"topic\":\"tns1:RuleEngine/LineDetector/Crossed\",\"data\":{\"ObjectId\":\"") +
            std::to_string(i) + "\"}}";
  ASSERT_EQ(inject(many + "]").status, 200u);
  Json after(get("/kolm/state").body);
  // events now points into the new reply. The lambda below captures it by reference and so reads
  // this list, not the earlier one.
  events = json_object_get_array_member(after.root(), "events");
  ASSERT_EQ(json_array_get_length(events), 50u);
  auto object_id = [&](guint i) {
    JsonArray *items = json_object_get_array_member(json_array_get_object_element(events, i), "items");
    return std::string(json_object_get_string_member(json_array_get_object_element(items, 0), "value"));
  };
  // Newest first, index 0 is 59 and index 49 is 59 - 49 = 10. Ids 0 to 9 and the three motion
  // events have dropped out.
  EXPECT_EQ(object_id(0), "59");
  EXPECT_EQ(object_id(49), "10");
}

// Follows one filter through each form the page shows: the client's text, the stored text, the
// calls that built it, the normal form and the URL form.
TEST_F(Pages, SubscriptionsShowCallsNormalFormAndTheirRecords) {
  start();
  // Two topics joined by | and a content condition. In the normal form below the condition on Rule
  // is repeated in both alternatives. RuleEngine//. constrains topic0 alone, while the exact path
  // VideoSource/MotionAlarm constrains topic0 and topic1 and adds a clause on topic2.
  subscribe(topic_expression("tns1:RuleEngine//.|tns1:VideoSource/MotionAlarm") +
            message_content("not(boolean(//SimpleItem[@Name=\"Rule\"]))"));
  Json state(get("/kolm/state").body);
  JsonObject *s = json_array_get_object_element(json_object_get_array_member(state.root(), "subscriptions"), 0);
  EXPECT_STREQ(json_object_get_string_member(s, "kind"), "pull-point");
  // The library's normal form, with its namespace names.
  EXPECT_STREQ(json_object_get_string_member(s, "normal_form"),
               "or(and('Rule' != '(null)' != '(null)', 'topic0' == 'RuleEngine' == 'onvif'), "
               "and('Rule' != '(null)' != '(null)', 'topic0' == 'VideoSource' == 'onvif', "
               "'topic1' == 'MotionAlarm' == 'onvif', 'topic2' != '(null)' != '(null)'))");
  // Both the number of calls and the place of the empty or() are pinned, so a change in how the
  // filter is built shows up here even if the normal form stays the same.
  JsonArray *calls = json_object_get_array_member(s, "calls");
  ASSERT_EQ(json_array_get_length(calls), 10u);
  EXPECT_STREQ(json_array_get_string_element(calls, 3), "or()");
  // One record per filter part: the topic expression comes first and the message content second.
  // The | inside the topic expression does not split it into two records.
  JsonArray *records = json_object_get_array_member(s, "records");
  ASSERT_EQ(json_array_get_length(records), 2u);
  EXPECT_STREQ(json_object_get_string_member(json_array_get_object_element(records, 0), "text"),
               "tns1:RuleEngine//.|tns1:VideoSource/MotionAlarm");
  // As the library stored it: the client's prefix rewritten.
  EXPECT_STREQ(json_object_get_string_member(json_array_get_object_element(records, 0), "stored"),
               "onvif:RuleEngine//.|onvif:VideoSource/MotionAlarm");
  EXPECT_STREQ(json_object_get_string_member(json_array_get_object_element(records, 1), "kind"), "message content");
  // The content is percent-encoded, so "(" becomes %28 and "/" becomes %2F, while the topic part
  // keeps its ":", "/" and "|" as they are.
  EXPECT_STREQ(json_object_get_string_member(s, "url"),
               "eventtopic=onvif:RuleEngine//.|onvif:VideoSource/MotionAlarm&eventcontent="
               "not%28boolean%28%2F%2FSimpleItem%5B%40Name%3D%22Rule%22%5D%29%29");
}

// /kolm/subscriptions and the dashboard's /kolm/state list a subscription
// alike: the same members, its id a string (as the pages' scripts take it)
// and the records both as sent and as stored.
TEST_F(Pages, BothListsShowASubscriptionInOneShape) {
  // The two subscriptions differ in their filter parts, so the comparison covers a list with one
  // record and a list with two.
  start();
  subscribe(topic_expression(kMotion));
  subscribe(topic_expression("tns1:Device//.") + message_content("boolean(//SimpleItem[@Name=\"State\"])"));
  Json state(get("/kolm/state").body);
  // The root of this reply is an array, so the parser is used directly instead of through Json and
  // has to be released by hand at the end.
  JsonParser *listed = json_parser_new();
  ASSERT_TRUE(json_parser_load_from_data(listed, get("/kolm/subscriptions").body.c_str(), -1, nullptr));
  JsonNode *list = json_parser_get_root(listed);
  // Compares the two trees in depth, so a member present in one list and absent from the other
  // fails here, as does a different order of the subscriptions.
  EXPECT_TRUE(json_node_equal(list, json_object_get_member(state.root(), "subscriptions")));
  JsonArray *subs = json_node_get_array(list);
  ASSERT_EQ(json_array_get_length(subs), 2u);
  for (guint i = 0; i < 2; ++i) {
    JsonObject *s = json_array_get_object_element(subs, i);
    EXPECT_EQ(json_node_get_value_type(json_object_get_member(s, "id")), G_TYPE_STRING);
    EXPECT_EQ(json_array_get_length(json_object_get_array_member(s, "topic_expressions")), 1u);
    // i + 1 relies on the list being in order of creation: the first subscription has a topic
    // alone and so one record, the second a topic and a content filter and so two.
    EXPECT_EQ(json_array_get_length(json_object_get_array_member(s, "records")), i + 1);
  }
  g_object_unref(listed);
}

// The brokers in /kolm/state, as /kolm/brokers lists them, with what the
// library made of the PublishFilter and the events each took; a broker
// need not be reachable for it (port 1 on loopback refuses), and the
// password never shows.
TEST_F(Pages, StateListsEventBrokersWithTheirFilterTheirEventsAndNoPassword) {
  // The bound of 3 is read back from the state below. In a build without MQTT the same option is
  // accepted, but the bound then reads 0.
  start({"--max-event-brokers", "3"});
#if KOLM_HAVE_MQTT
  Reply added = soap("/onvif/event_service",
                     envelope("<tev:AddEventBroker><tev:EventBroker><tev:Address>mqtt://127.0.0.1:1</tev:Address>"
                              "<tev:TopicPrefix>cam</tev:TopicPrefix><tev:UserName>device</tev:UserName>"
                              "<tev:Password>s3cret-word</tev:Password><tev:PublishFilter>" +
                              topic_expression(kMotion) + "</tev:PublishFilter><tev:QoS>1</tev:QoS>"
                              "</tev:EventBroker></tev:AddEventBroker>"));
  ASSERT_EQ(added.status, 200u) << added.body;
  std::string text = get("/kolm/state").body;
  // The whole reply is searched, not just the broker's members, and for a part of the password, so
  // that a shortened copy would be found too.
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  Json state(text);
  JsonObject *bounds = json_object_get_object_member(json_object_get_object_member(state.root(), "device"), "bounds");
  EXPECT_EQ(json_object_get_int_member(bounds, "max_event_brokers"), 3);
  JsonArray *brokers = json_object_get_array_member(state.root(), "brokers");
  ASSERT_EQ(json_array_get_length(brokers), 1u);
  JsonObject *b = json_array_get_object_element(brokers, 0);
  EXPECT_STREQ(json_object_get_string_member(b, "kind"), "broker");
  EXPECT_STREQ(json_object_get_string_member(b, "address"), "mqtt://127.0.0.1:1");
  EXPECT_STREQ(json_object_get_string_member(b, "topic_prefix"), "cam");
  EXPECT_EQ(json_object_get_int_member(b, "qos"), 1);
  // The attempt to connect runs beside the test, so the state may be read before or after it has
  // failed. Both answers are right.
  std::string status = json_object_get_string_member(b, "status");
  EXPECT_TRUE(status == "Connecting" || status == "Offline") << status;
  JsonArray *records = json_object_get_array_member(b, "records");
  ASSERT_EQ(json_array_get_length(records), 1u);
  // text is what the client sent, with its own prefix tns1, and stored is the same topic under the
  // prefix onvif, which the URL form below uses as well.
  JsonObject *r = json_array_get_object_element(records, 0);
  EXPECT_STREQ(json_object_get_string_member(r, "text"), kMotion);
  EXPECT_STREQ(json_object_get_string_member(r, "stored"), "onvif:RuleEngine/CellMotionDetector/Motion");
  EXPECT_STREQ(json_object_get_string_member(b, "url"), "eventtopic=onvif:RuleEngine/CellMotionDetector/Motion");
  EXPECT_NE(std::strstr(json_object_get_string_member(b, "normal_form"), "'topic2' == 'Motion' == 'onvif'"), nullptr);
  EXPECT_GT(json_array_get_length(json_object_get_array_member(b, "calls")), 0u);
  // Just their presence is checked, not their values.
  for (const char *counter : {"queued", "published", "dropped"})
    EXPECT_TRUE(json_object_has_member(b, counter)) << counter;
  // The same list, built by the same code.
  EXPECT_NE(get("/kolm/brokers").body.find("\"normal_form\""), std::string::npos);

  // Each recent event names the brokers it went to, with the MQTT topic,
  // beside the subscriptions it reached (none here).
  ASSERT_EQ(inject("[" + motion_event("true") + ",{\"topic\":\"tns1:Device/Trigger/Relay\"}]").status, 200u);
  // Both events went in as one array with the relay last, so the relay is at index 0. The broker's
  // filter takes motion alone, which is why the relay's published list is empty.
  Json after(get("/kolm/state").body);
  JsonArray *events = json_object_get_array_member(after.root(), "events");
  ASSERT_EQ(json_array_get_length(events), 2u);
  EXPECT_EQ(json_array_get_length(json_object_get_array_member(json_array_get_object_element(events, 0), "published")),
            0u);
  JsonObject *motion = json_array_get_object_element(events, 1);
  // delivered counts subscriptions and not brokers: it stays 0 although the broker is named under
  // published.
  EXPECT_EQ(json_object_get_int_member(motion, "delivered"), 0);
  JsonArray *published = json_object_get_array_member(motion, "published");
  ASSERT_EQ(json_array_get_length(published), 1u);
  JsonObject *p = json_array_get_object_element(published, 0);
  EXPECT_STREQ(json_object_get_string_member(p, "broker"), "mqtt://127.0.0.1:1");
  // The MQTT topic starts with the broker's prefix, then onvif-ej, then the event's topic without
  // tns1. The rest of it is left open, hence the prefix test.
  EXPECT_TRUE(g_str_has_prefix(json_object_get_string_member(p, "topic"), "cam/onvif-ej/RuleEngine/CellMotionDetector/Motion"))
      << json_object_get_string_member(p, "topic");
#else
  // Built without MQTT there are no brokers to list, but both members must still be there for the
  // pages to read.
  Json state(get("/kolm/state").body);
  EXPECT_EQ(json_array_get_length(json_object_get_array_member(state.root(), "brokers")), 0u);
  JsonObject *bounds = json_object_get_object_member(json_object_get_object_member(state.root(), "device"), "bounds");
  EXPECT_EQ(json_object_get_int_member(bounds, "max_event_brokers"), 0);
#endif
}

#if KOLM_HAVE_MQTT
// The s:Text of a fault's Reason or Detail, its XML escapes undone.
std::string fault_text(const std::string &xml, const std::string &parent) {
  size_t a = xml.find(parent);
  // Takes the first s:Text after the parent element. If either is missing the result is empty,
  // which the caller below relies on for faults that have no hint.
  if (a == std::string::npos || (a = xml.find("<s:Text", a)) == std::string::npos) return {};
  // The s:Text tag may carry attributes, so the text starts after the next '>' and not at a fixed
  // distance.
  a = xml.find('>', a) + 1;
  std::string text = xml.substr(a, xml.find("</s:Text>", a) - a);
  // &amp; has to be undone last. Done first it would turn "&amp;lt;" into "&lt;" and then into
  // "<", although the text meant was "&lt;". Moving on by the length of the replacement keeps the
  // search from reading its own output again.
  for (auto [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}})
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += std::strlen(to))
      text.replace(at, std::strlen(from), to);
  return text;
}

// A free function cannot reach the fixture's members, so the session and base address are passed
// in. It sends the body as it is, which lets the malformed ones below through.
Reply post_broker(SoupSession *session, const std::string &base, const std::string &json) {
  return Eventd::send(session, "POST", base + "/kolm/brokers", json, "application/json");
}

// POST and DELETE on /kolm/brokers are AddEventBroker and DeleteEventBroker
// for scripts: each broker SOAP refuses is refused here with the same
// Reason, subcodes and hint, and what is added is listed without its
// password.
TEST_F(Pages, BrokersAreAddedAndDeletedAsJsonWithAddEventBrokersFaults) {
  // A limit of 2 leaves room for the two brokers added further down and makes the third one fail.
  start({"--max-event-brokers", "2"});
  // Each row writes one broker twice, as SOAP and as JSON. The two must describe the same broker,
  // because the SOAP answer is what the JSON answer is measured against.
  const struct {
    const char *name;
    std::string soap;  // the EventBroker's children
    std::string json;
  } refused[] = {
      {"protocol", "<tev:Address>ws://127.0.0.1:1/mqtt</tev:Address><tev:TopicPrefix>cam</tev:TopicPrefix>",
       R"({"address": "ws://127.0.0.1:1/mqtt", "topic_prefix": "cam"})"},
      {"remote", "<tev:Address>mqtt://192.0.2.1:1883</tev:Address><tev:TopicPrefix>cam</tev:TopicPrefix>",
       R"({"address": "mqtt://192.0.2.1:1883", "topic_prefix": "cam"})"},
      {"prefix", "<tev:Address>mqtt://127.0.0.1:1</tev:Address><tev:TopicPrefix>#</tev:TopicPrefix>",
       R"({"address": "mqtt://127.0.0.1:1", "topic_prefix": "#"})"},
      {"qos", "<tev:Address>mqtt://127.0.0.1:1</tev:Address><tev:TopicPrefix>cam</tev:TopicPrefix><tev:QoS>3</tev:QoS>",
       R"({"address": "mqtt://127.0.0.1:1", "topic_prefix": "cam", "qos": 3})"},
      {"filter",
       "<tev:Address>mqtt://127.0.0.1:1</tev:Address><tev:TopicPrefix>cam</tev:TopicPrefix><tev:PublishFilter>" +
           topic_expression("tns1:RuleEngine/") + "</tev:PublishFilter>",
       std::string(R"({"address": "mqtt://127.0.0.1:1", "topic_prefix": "cam", "topic_expressions": [)") +
           R"({"dialect": ")" + kConcreteSet + R"(", "expression": "tns1:RuleEngine/", "onvif_prefix": "tns1"}]})"},
  };
  // No message text is written down here: the expected error, codes and hint are taken from the
  // SOAP fault, so rewording a message in both places needs no change in this test.
  for (const auto &row : refused) {
    Reply soap_fault = soap("/onvif/event_service",
                            envelope("<tev:AddEventBroker><tev:EventBroker>" + row.soap +
                                     "</tev:EventBroker></tev:AddEventBroker>"));
    ASSERT_EQ(soap_fault.status, 400u) << row.name << ": " << soap_fault.body;
    Reply r = post_broker(session_, base_, row.json);
    EXPECT_EQ(r.status, 400u) << row.name << ": " << r.body;
    Json j(r.body);
    EXPECT_EQ(json_object_get_string_member(j.root(), "error"),
              fault_text(soap_fault.body, "<s:Reason>"))
        << row.name;
    // The JSON gives the fault's name without the ter: prefix, so it is put back before searching
    // the SOAP body.
    EXPECT_NE(soap_fault.body.find(std::string("ter:") + json_object_get_string_member(j.root(), "fault")),
              std::string::npos)
        << row.name << ": " << r.body;
    // A fault may come without a subcode. The default is then nullptr and there is nothing to look
    // up in the SOAP fault.
    const char *subcode = json_object_get_string_member_with_default(j.root(), "subcode", nullptr);
    if (subcode) {
      EXPECT_NE(soap_fault.body.find(std::string("ter:") + subcode), std::string::npos) << row.name;
    }
    // With no hint in the JSON this is "", and fault_text gives the same for a fault without a
    // Detail, so both sides have to agree on whether there is a hint.
    EXPECT_EQ(json_object_get_string_member_with_default(j.root(), "hint", ""),
              fault_text(soap_fault.body, "<s:Detail>"))
        << row.name;
  }
  // Neither the SOAP nor the JSON requests refused above may have left a broker behind.
  EXPECT_EQ(get("/kolm/brokers").body, "[]\n");

  // Malformed bodies are refused before anything is checked.
  for (const char *bad : {"", "[]", "{\"address\": 1}", "{\"address\": \"mqtt://127.0.0.1:1\", \"Password\": \"x\"}",
                          "{\"address\": \"mqtt://127.0.0.1:1\", \"topic_expressions\": [\"tns1:A\"]}",
                          "{\"address\": \"mqtt://127.0.0.1:1\", \"qos\": \"1\"}", "[[[[[[[[[[[[]]]]]]]]]]]]"}) {
    // The bodies cover an empty one, a root that is no object, members of the wrong type, an
    // unknown member (Password with a capital P), a topic expression given as a plain string, and
    // deep nesting. They share one fault, InvalidArgVal.
    Reply r = post_broker(session_, base_, bad);
    EXPECT_EQ(r.status, 400u) << bad << ": " << r.body;
    EXPECT_TRUE(r.has("\"fault\" : \"InvalidArgVal\"")) << bad << ": " << r.body;
  }

  // Added: answered with the list, as GET gives it, never the password.
  Reply added = post_broker(session_, base_,
                            std::string(R"({"address": "mqtt://127.0.0.1:1", "topic_prefix": "cam", "user_name": "device",)") +
                                R"("password": "s3cret-word", "qos": 1, "topic_expressions": [{"dialect": ")" +
                                kConcreteSet + R"(", "expression": ")" + kMotion + R"(", "onvif_prefix": "tns1"}]})");
  ASSERT_EQ(added.status, 200u) << added.body;
  EXPECT_EQ(added.body.find("s3cret"), std::string::npos);
  Json list(added.body);
  // The answer to a POST is the list itself, so its root is an array and root() does not fit.
  JsonArray *brokers = json_node_get_array(json_parser_get_root(list.parser));
  ASSERT_EQ(json_array_get_length(brokers), 1u);
  JsonObject *b = json_array_get_object_element(brokers, 0);
  EXPECT_STREQ(json_object_get_string_member(b, "address"), "mqtt://127.0.0.1:1");
  EXPECT_STREQ(json_object_get_string_member(b, "user_name"), "device");
  // The listing says that a password is set without giving it, so a script can tell a broker with
  // credentials from one without.
  EXPECT_TRUE(json_object_get_boolean_member(b, "password_set"));
  EXPECT_EQ(json_object_get_int_member(b, "qos"), 1);
  EXPECT_STREQ(json_object_get_string_member(b, "url"), "eventtopic=onvif:RuleEngine/CellMotionDetector/Motion");
  // Compared as text, so POST and GET must give the same members in the same order and layout.
  EXPECT_EQ(get("/kolm/brokers").body, added.body);
  // SOAP sees it as AddEventBroker had added it.
  Reply listed = soap("/onvif/event_service", envelope("<tev:GetEventBrokers/>"));
  EXPECT_TRUE(listed.has("<tev:Address>mqtt://127.0.0.1:1</tev:Address><tev:TopicPrefix>cam</tev:TopicPrefix>"))
      << listed.body;
  EXPECT_FALSE(listed.has("s3cret"));

  // The second fits, a third is the service's limit: 503 with its fault.
  ASSERT_EQ(post_broker(session_, base_, R"({"address": "mqtt://127.0.0.1:2", "topic_prefix": "two"})").status, 200u);
  // This broker is as valid as the two before it, so the refusal can come only from the limit of
  // 2. It is a 503 and not the 400 that a wrong broker gets.
  Reply many = post_broker(session_, base_, R"({"address": "mqtt://127.0.0.1:3", "topic_prefix": "three"})");
  EXPECT_EQ(many.status, 503u);
  EXPECT_TRUE(many.has("\"subcode\" : \"TooManyEventBrokers\"")) << many.body;

  // Deleted by its address, as DeleteEventBroker; an unknown one is refused.
  Reply gone = send(session_, "DELETE", base_ + "/kolm/brokers?address=mqtt%3A%2F%2F127.0.0.1%3A1", "", nullptr);
  EXPECT_EQ(gone.status, 200u) << gone.body;
  EXPECT_EQ(gone.body.find("127.0.0.1:1\""), std::string::npos) << gone.body;
  EXPECT_NE(gone.body.find("mqtt://127.0.0.1:2"), std::string::npos) << gone.body;
  // The same request as before, but its broker is gone now, so deleting twice is an error and not
  // a silent success.
  Reply unknown = send(session_, "DELETE", base_ + "/kolm/brokers?address=mqtt%3A%2F%2F127.0.0.1%3A1", "", nullptr);
  EXPECT_EQ(unknown.status, 400u);
  EXPECT_TRUE(unknown.has("\"subcode\" : \"InvalidAddress\"")) << unknown.body;
  // Without an address the request is refused. It must not be taken as a wish to delete the whole
  // list.
  EXPECT_EQ(send(session_, "DELETE", base_ + "/kolm/brokers", "", nullptr).status, 400u);
}
#endif

// Without brokers, POST and DELETE answer what AddEventBroker and
// DeleteEventBroker answer, and GET an empty list.
TEST_F(Pages, BrokersOffRefuseJsonAddAndDelete) {
  // This test stands outside the MQTT condition: with a limit of 0 the answers have to be the same
  // whether or not MQTT is built in.
  start({"--max-event-brokers", "0"});
  Reply r = send(session_, "POST", base_ + "/kolm/brokers", R"({"address": "mqtt://127.0.0.1:1", "topic_prefix": "a"})",
                 "application/json");
  EXPECT_EQ(r.status, 503u);
  EXPECT_TRUE(r.has("\"fault\" : \"ActionNotSupported\"")) << r.body;
  // The address "a" is no broker's address, yet the answer is 503 and not 400: that brokers are
  // off is reported ahead of anything wrong with the argument.
  EXPECT_EQ(send(session_, "DELETE", base_ + "/kolm/brokers?address=a", "", nullptr).status, 503u);
  EXPECT_EQ(get("/kolm/brokers").body, "[]\n");
}

// Each row is asked twice, once of /kolm/explain and once of /kolm/stream, and the second answer
// is held against the first.
TEST_F(Pages, ExplainAndRefusedStreamsGiveTheUrlFormsOwnErrorHintAndPlace) {
  start();
  const struct {
    const char *query;
    int code;
    const char *hint;    // a part of it
    const char *marked;  // the text the mark is in, and where
    int start, end;
  } rows[] = {
      // A client's own prefix is not one of the URL form's: the hint says so
      // in the URL form's words.
      {"eventtopic=tns1:RuleEngine", 2, "not one of the URL form's prefixes, onvif and velk", "tns1:RuleEngine", 0,
       15},
      {"eventtopic=onvif:Device,onvif:RuleEngine/*", 2, "wildcard", "onvif:Device,onvif:RuleEngine/*", 30, 31},
      // In the decoded content.
      {"eventcontent=boolean%28%2F%2FSimpleItem%5B%40Name%3D%27a%27%5D%29", 3, "single quotes",
       "boolean(//SimpleItem[@Name='a'])", 27, 28},
  };
  for (const auto &row : rows) {
    Json x(get(std::string("/kolm/explain?") + row.query).body);
    // explain reports a bad filter inside its answer, with ok false and an error object, whereas
    // the stream below reports it by its status 400.
    EXPECT_FALSE(json_object_get_boolean_member(x.root(), "ok")) << row.query;
    JsonObject *error = json_object_get_object_member(x.root(), "error");
    ASSERT_TRUE(error) << row.query;
    EXPECT_EQ(json_object_get_int_member(error, "code"), row.code) << row.query;
    const char *hint = json_object_get_string_member(error, "hint");
    // The hint may be absent, so the pointer is tested before strstr and again when the failure
    // message is built.
    EXPECT_TRUE(hint && std::strstr(hint, row.hint)) << row.query << ": " << (hint ? hint : "no hint");
    JsonObject *mark = json_object_get_object_member(error, "mark");
    ASSERT_TRUE(mark) << row.query;
    EXPECT_STREQ(json_object_get_string_member(mark, "text"), row.marked) << row.query;
    EXPECT_EQ(json_object_get_int_member(mark, "start"), row.start) << row.query;
    EXPECT_EQ(json_object_get_int_member(mark, "end"), row.end) << row.query;

    // A stream refused for the same filter says the same: the message as
    // "error", beside the code, fault, hint and mark.
    Reply refused = get(std::string("/kolm/stream?") + row.query);
    EXPECT_EQ(refused.status, 400u) << row.query;
    Json s(refused.body);
    EXPECT_STREQ(json_object_get_string_member(s.root(), "error"), json_object_get_string_member(error, "message"));
    // These are compared as whole nodes, so for mark this includes its text, start and end.
    for (const char *member : {"code", "fault", "hint", "mark"})
      EXPECT_TRUE(json_node_equal(json_object_get_member(s.root(), member), json_object_get_member(error, member)))
          << row.query << ": " << member << " in " << refused.body;
  }
}

TEST_F(Pages, RootAnswersBrowsersWithTheDashboardAndOthersWithJson) {
  start();
  SoupMessage *msg = soup_message_new("GET", (base_ + "/").c_str());
  // The Accept header is what makes this request a browser's, so the message is built by hand
  // here, while get further down shows what other clients are given.
  soup_message_headers_replace(soup_message_get_request_headers(msg), "Accept", "text/html,application/xhtml+xml");
  GBytes *body = soup_session_send_and_read(session_, msg, nullptr, nullptr);
  ASSERT_TRUE(body);
  // The bytes are not terminated by a zero, so the length has to be passed along.
  std::string html(static_cast<const char *>(g_bytes_get_data(body, nullptr)), g_bytes_get_size(body));
  g_bytes_unref(body);
  EXPECT_EQ(soup_message_get_status(msg), 200u);
  EXPECT_NE(html.find("<title>kolm-eventd</title>"), std::string::npos);
  // The pages run only their own scripts.
  const char *policy = soup_message_headers_get_one(soup_message_get_response_headers(msg), "Content-Security-Policy");
  // policy points into the message's headers, which is why the message is released only after the
  // check that reads it.
  ASSERT_TRUE(policy);
  EXPECT_NE(std::string(policy).find("script-src 'self'"), std::string::npos);
  g_object_unref(msg);

  Reply json = get("/");
  EXPECT_EQ(json.status, 200u);
  // The address in the answer starts with the base the client used, so it can be called as it
  // stands.
  EXPECT_TRUE(json.has("\"device_service\" : \"" + base_ + "/onvif/device_service\"")) << json.body;
  EXPECT_EQ(get("/pages/nothing.js").status, 404u);
  // /filter is a known page, so the wrong method gives 405, while the unknown script above gives
  // 404.
  EXPECT_EQ(send(session_, "POST", base_ + "/filter", "x", "text/plain").status, 405u);
}

// A known path asked with a method it does not take is answered 405 with
// the methods it does take; an unknown path stays 404.
TEST_F(Pages, WrongMethodsAreAnswered405WithAllow) {
  start();
  // allow is nullptr where no Allow header may be present, as for a request that succeeds or a
  // path that is unknown. EXPECT_STREQ takes two null pointers as equal, so one comparison serves
  // every row.
  struct Case {
    const char *method, *path;
    guint status;
    const char *allow;
  } cases[] = {
      {"POST", "/kolm/subscriptions", 405, "GET"},
      {"DELETE", "/kolm/state", 405, "GET"},
      {"GET", "/onvif/event_service", 405, "POST"},
      {"GET", "/onvif/subscription/none", 405, "POST"},
      {"PUT", "/kolm/scenario", 405, "GET, POST, DELETE"},
      {"PUT", "/kolm/brokers", 405, "GET, POST, DELETE"},
      {"POST", "/pages/app.css", 405, "GET, HEAD"},
      {"HEAD", "/pages/app.css", 200, nullptr},
      {"POST", "/kolm/nothing", 404, nullptr},
  };
  // The row for /onvif/subscription/none names no subscription that was made, yet expects 405 and
  // not 404: the method is judged by the kind of path, before the subscription matters.
  for (const Case &c : cases) {
    SoupMessage *msg = soup_message_new(c.method, (base_ + c.path).c_str());
    GBytes *body = soup_session_send_and_read(session_, msg, nullptr, nullptr);
    if (body) g_bytes_unref(body);
    EXPECT_EQ(soup_message_get_status(msg), c.status) << c.method << " " << c.path;
    // The header text belongs to the message, so the message is released after the comparison.
    const char *allow = soup_message_headers_get_one(soup_message_get_response_headers(msg), "Allow");
    EXPECT_STREQ(allow, c.allow) << c.method << " " << c.path;
    g_object_unref(msg);
  }
}

}  // namespace
}  // namespace eventd_test
