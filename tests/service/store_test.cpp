// SPDX-License-Identifier: LGPL-2.1-or-later
// The subscription store without the server: which events are one property
// instance, the bound on the instances it keeps, and the verdicts each
// subscription is given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/event_json.h"
#include "service/store.h"
#include "standin.h"

namespace kolm::service {
namespace {

EventPtr from_json(const std::string &json) {
  std::vector<EventPtr> events;
  std::string message;
  EXPECT_TRUE(events_from_json(json.data(), json.size(), events, message)) << message;
  return events.empty() ? nullptr : std::move(events[0]);
}

// The store's instance identity agrees with the library's serializer: the
// second event of each row is the same instance exactly when a serializer
// that saw the first says Changed (or Ignore) rather than Initialized.
TEST(Store, InstanceIdentityAgreesWithTheSerializer) {
  const std::string motion = R"("topic":"tns1:RuleEngine/CellMotionDetector/Motion","property":true)";
  struct {
    const char *name;
    std::string first, second;
  } rows[] = {
      {"other data value", "{" + motion + R"(,"source":{"S":"1"},"data":{"IsMotion":"true"}})",
       "{" + motion + R"(,"source":{"S":"1"},"data":{"IsMotion":"false"}})"},
      {"other source value", "{" + motion + R"(,"source":{"S":"1"},"data":{"IsMotion":"true"}})",
       "{" + motion + R"(,"source":{"S":"2"},"data":{"IsMotion":"true"}})"},
      {"other key value", "{" + motion + R"(,"key":{"K":"1"}})", "{" + motion + R"(,"key":{"K":"2"}})"},
      {"other topic", R"({"topic":"tns1:A/B","property":true,"data":{"D":"1"}})",
       R"({"topic":"tns1:A/C","property":true,"data":{"D":"1"}})"},
      {"other topic prefix", R"({"topic":"tns1:A","property":true})", R"({"topic":"tnsvelk:A","property":true})"},
      {"item moved from data to source", "{" + motion + R"(,"data":{"X":"1"}})", "{" + motion + R"(,"source":{"X":"1"}})"},
      {"one more item", "{" + motion + R"(,"data":{"X":"1"}})", "{" + motion + R"(,"data":{"X":"1","Y":"2"}})"},
      {"items in another order", "{" + motion + R"(,"source":{"A":"1","B":"2"}})",
       "{" + motion + R"(,"source":{"B":"2","A":"1"}})"},
  };
  for (const auto &row : rows) {
    EventPtr a = from_json(row.first), b = from_json(row.second);
    KolmEventSerializer *s = kolm_event_serializer_new();
    ASSERT_EQ(kolm_event_serializer_handle_property(s, a.get()), KOLM_PROPERTY_INITIALIZED);
    bool serializer_same = kolm_event_serializer_handle_property(s, b.get()) != KOLM_PROPERTY_INITIALIZED;
    kolm_event_serializer_free(s);
    EXPECT_EQ(property_instance_key(a.get()) == property_instance_key(b.get()), serializer_same) << row.name;
  }
}

TEST(Store, KeepsBoundedPropertyInstances) {
  StoreLimits limits;
  limits.max_instances = 2;
  Store store(limits);
  auto event = [](int n, bool deleting = false) {
    return from_json(R"({"topic":"tns1:A","property":true,"source":{"S":")" + std::to_string(n) + "\"}" +
                     (deleting ? ",\"delete\":true" : "") + "}");
  };
  EXPECT_EQ(store.dispatch(event(1).get(), 1), 0);
  EXPECT_EQ(store.dispatch(event(2).get(), 1), 0);
  EXPECT_EQ(store.dispatch(event(3).get(), 1), -1);
  // Known instances and non-property events still pass.
  EXPECT_EQ(store.dispatch(event(1).get(), 1), 0);
  EXPECT_EQ(store.dispatch(from_json(R"({"topic":"tns1:B"})").get(), 1), 0);
  // A deletion frees a place.
  EXPECT_EQ(store.dispatch(event(2, true).get(), 1), 0);
  EXPECT_EQ(store.dispatch(event(3).get(), 1), 0);

  // A subscription made now gets the two current states.
  auto made = store.create(DeliveryMode::Pull, {}, {}, std::nullopt, g_get_real_time());
  ASSERT_TRUE(std::holds_alternative<Subscription *>(made));
  Subscription *s = std::get<Subscription *>(made);
  EXPECT_EQ(s->queue.size(), 2u);
  EXPECT_NE(s->queue[0]->find("Value=\"1\""), std::string::npos);
  EXPECT_NE(s->queue[1]->find("Value=\"3\""), std::string::npos);
}

// Each subscription's verdict follows what it was told of the instance:
// Changed where it knew the state, Initialized where it did not (a filter
// that never matched it, a new subscription in the place of one that went,
// an instance deleted and begun again).
TEST(Store, VerdictsFollowWhatEachSubscriptionWasTold) {
  Store store(StoreLimits{});
  auto event = [](const char *motion, bool deleting = false) {
    return from_json(std::string(R"({"topic":"tns1:A","property":true,"source":{"S":"1"},"data":{"IsMotion":")") +
                     motion + "\"}" + (deleting ? ",\"delete\":true" : "") + "}");
  };
  auto make = [&store](bool only_true) {
    std::vector<ContentRecord> contents;
    if (only_true)
      contents.push_back({KOLM_DIALECT_ITEM_FILTER, R"(boolean(//SimpleItem[@Name="IsMotion" and @Value="true"]))"});
    auto made = store.create(DeliveryMode::Pull, {}, contents, std::nullopt, g_get_real_time());
    EXPECT_TRUE(std::holds_alternative<Subscription *>(made));
    return std::get<Subscription *>(made);
  };
  // The PropertyOperation of each queued message, which the store then forgets.
  auto operations = [&store](Subscription *s) {
    std::string out;
    for (const auto &m : store.take(*s, SIZE_MAX)) {
      size_t at = m->find("PropertyOperation=\"");
      out += (out.empty() ? "" : " ") + m->substr(at + 19, m->find('"', at + 19) - at - 19);
    }
    return out;
  };
  Subscription *all = make(false), *first = make(true);
  store.dispatch(event("false").get(), 1);
  EXPECT_EQ(operations(all), "Initialized");
  EXPECT_EQ(operations(first), "");
  store.dispatch(event("true").get(), 1);
  EXPECT_EQ(operations(all), "Changed");
  EXPECT_EQ(operations(first), "Initialized");
  store.dispatch(event("false").get(), 1);  // told, not matched: its state moves
  store.dispatch(event("true").get(), 1);
  EXPECT_EQ(operations(first), "Changed");

  // The newcomer takes the place of the one that went, not what it knew.
  store.dispatch(event("false").get(), 1);
  store.remove(first->id);
  Subscription *second = make(true);
  EXPECT_EQ(operations(second), "");
  store.dispatch(event("true").get(), 1);
  EXPECT_EQ(operations(second), "Initialized");
  EXPECT_EQ(operations(all), "Changed Changed Changed Changed");

  // Deleted to those told, and begun again for all.
  store.dispatch(event("true", true).get(), 1);
  store.dispatch(event("true").get(), 1);
  EXPECT_EQ(operations(all), "Deleted Initialized");
  EXPECT_EQ(operations(second), "Deleted Initialized");
  // No change: nothing.
  EXPECT_EQ(store.dispatch(event("true").get(), 1), 0);
}

// json-glib recurses per nesting level: deep input is refused before it
// parses, whatever the depth, while real events (three levels) pass.
TEST(EventJson, DeepNestingIsRefusedBeforeParsing) {
  struct {
    const char *name;
    std::string json;
    bool accepted;
  } rows[] = {
      {"an event", R"([{"topic":"tns1:A","source":{"S":"1"},"data":{"D":"[{\"x\""}}])", true},
      {"100000 arrays", std::string(100000, '['), false},
      {"objects nine deep", R"({"a":{"a":{"a":{"a":{"a":{"a":{"a":{"a":{"a":1}}}}}}}}})", false},
      {"brackets in a string", R"({"topic":"tns1:A","data":{"D":"[[[[[[[[[[[["}})", true},
  };
  for (const auto &row : rows) {
    std::vector<EventPtr> events;
    std::string message;
    bool ok = events_from_json(row.json.data(), row.json.size(), events, message);
    EXPECT_EQ(ok, row.accepted) << row.name << ": " << message;
    if (!row.accepted) {
      EXPECT_NE(message.find("nested"), std::string::npos) << row.name << ": " << message;
    }
  }
}

}  // namespace
}  // namespace kolm::service
