// SPDX-License-Identifier: LGPL-2.1-or-later
// Serializers and topic strings through kolm.h, on stand-in events and
// notifications shaped like the device's.
#include <gtest/gtest.h>
#include <kolm.h>

#include <string>
#include <vector>

#include "standin.h"

namespace {

// These tests check the topic strings built from events and notifications, and the verdicts the
// two serializers give on properties. Each topic row is fed as the same items to an event and to a
// notification, and both getters must return the same text. The event serializer remembers the
// properties it has seen, so its steps share one serializer and their order decides each verdict.
// The notification rows also share one serializer, but each verdict there follows from two flags
// of the notification.
struct Level {
  const char *key;
  const char *value;
  const char *ns;
};

// Takes ownership of the string: it is copied and then freed, so the caller must not use the
// pointer again. A null result becomes "(absent)", which keeps it apart from an empty topic; the
// rows that expect "" therefore also require a non-null string.
std::string take(gchar *s) {
  std::string out = s ? s : "(absent)";
  g_free(s);
  return out;
}

TEST(TopicString, EventsAndNotifications) {
  struct Row {
    std::vector<Level> levels;
    const char *topic;
  };
  // A prefix is written only where a level's namespace is non-empty and differs from the last one
  // written. In tns1:Device/tnsvelk:IO/Port the Port level shares tnsvelk with IO and goes bare,
  // while going back to tns1 after tnsvelk writes tns1 again. A null or empty namespace adds no
  // prefix and does not reset the last one, hence tns1:A/B/C.
  const Row rows[] = {
      {{{"topic0", "Device", "tns1"}, {"topic1", "Trigger", "tns1"}, {"topic2", "Relay", "tns1"}},
       "tns1:Device/Trigger/Relay"},
      {{{"topic0", "Device", "tns1"}, {"topic1", "IO", "tnsvelk"}, {"topic2", "Port", "tnsvelk"}},
       "tns1:Device/tnsvelk:IO/Port"},
      {{{"topic0", "A", "tns1"}, {"topic1", "B", nullptr}, {"topic2", "C", "tns1"}}, "tns1:A/B/C"},
      {{{"topic0", "A", "tns1"}, {"topic1", "B", ""}, {"topic2", "C", "tns1"}}, "tns1:A/B/C"},
      {{{"topic0", "A", "tns1"}, {"topic1", "B", "tnsvelk"}, {"topic2", "C", "tns1"}},
       "tns1:A/tnsvelk:B/tns1:C"},
      {{{"topic0", "A", nullptr}, {"topic1", "B", "tns1"}}, "A/tns1:B"},
      {{{"topic0", "A", ""}, {"topic1", "B", ""}}, "A/B"},
      // Levels are found by key, wherever the item sits.
      {{{"Source", "x", nullptr}, {"topic1", "B", "tns1"}, {"topic0", "A", "tns1"}}, "tns1:A/B"},
      // The walk stops at the first missing level or level without value.
      {{{"topic0", "A", "tns1"}, {"topic2", "C", "tns1"}}, "tns1:A"},
      {{{"topic0", "A", "tns1"}, {"topic1", nullptr, "tns1"}, {"topic2", "C", "tns1"}}, "tns1:A"},
      {{{"topic1", "B", "tns1"}}, ""},
      {{}, ""},
      // An empty value is still a level.
      {{{"topic0", "A", "tns1"}, {"topic1", "", nullptr}, {"topic2", "C", nullptr}}, "tns1:A//C"},
      {{{"topic0", "a b/c:d", "n s"}}, "n s:a b/c:d"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.topic);
    Event *event = event_new();
    Notification *notification = notification_new();
    // Items go in with the row's order kept, which is what lets a row put topic1 ahead of topic0.
    for (const Level &l : row.levels) {
      event_add_item(event, l.key, l.value, l.ns);
      notification_add_item(notification, l.key, l.value, l.ns);
    }
    EXPECT_EQ(take(kolm_event_get_topic(event)), row.topic);
    EXPECT_EQ(take(kolm_notification_get_topic(notification)), row.topic);
    event_free(event);
    notification_free(notification);
  }
}

TEST(TopicString, ReadsOneHundredLevelsAtMost) {
  Event *event = event_new();
  std::string expected;
  // The loop adds 101 levels, topic0 to topic100, one more than may be read.
  for (int n = 0; n <= 100; ++n) {
    std::string key = "topic" + std::to_string(n);
    std::string value = "L" + std::to_string(n);
    event_add_item(event, key.c_str(), value.c_str(), "tns1");
    // Only L0 to L99 are expected. All levels share tns1, so the prefix stands once, at the start:
    // tns1:L0/L1/L2 and so on.
    if (n < 100) expected += (n ? "/" : "tns1:") + value;
  }
  EXPECT_EQ(take(kolm_event_get_topic(event)), expected);
  event_free(event);
}

// A relay of the device as the event platform reports it.
Event *relay_event(const char *token, const char *state, guint64 id) {
  Event *e = event_new();
  event_add_item(e, "topic0", "Device", "tns1");
  event_add_item(e, "topic1", "Trigger", "tns1");
  event_add_item(e, "topic2", "Relay", "tns1");
  // The inner call's result identifies the new item, so the tag lands on that item and not on the
  // event. The token is tagged as source and the state as data: events with the same token are one
  // property, and the state is its value.
  event_add_item_tag(e, event_add_item(e, "RelayToken", token, nullptr), "onvif-source");
  event_add_item_tag(e, event_add_item(e, "LogicalState", state, nullptr), "onvif-data");
  event_set_property(e, TRUE);
  event_set_payload(e, state);
  // The identifier differs even between events of equal content, so a repeated state can be told
  // from a repeated event.
  event_set_global_id(e, id);
  return e;
}

TEST(EventSerializer, PropertyLifecycle) {
  g_autoptr(KolmEventSerializer) serializer = kolm_event_serializer_new();
  Event *r1 = relay_event("relay1", "active", 1);
  Event *r1_again = relay_event("relay1", "active", 2);
  Event *r1_off = relay_event("relay1", "inactive", 3);
  Event *r2 = relay_event("relay2", "active", 4);
  Event *r1_gone = relay_event("relay1", "inactive", 5);
  // Still a property, with the delete tag added on top of an ordinary relay1 event.
  event_add_tag(r1_gone, "onvif-delete");
  Event *plain = relay_event("relay1", "inactive", 6);
  // Undoes the flag relay_event set; the items still look like those of relay1.
  event_set_property(plain, FALSE);

  struct Step {
    Event *event;
    KolmProperty verdict;
  };
  // relay1 starts active, so event 2 with the same state is ignored despite its new identifier,
  // and event 3 turns it inactive and counts as a change. Deleting relay1 forgets it: a second
  // delete finds nothing, and event 1 initializes it anew. relay2 is untouched by all this, so its
  // repeat at the end is ignored.
  const Step steps[] = {
      {r1, KOLM_PROPERTY_INITIALIZED}, {r1_again, KOLM_PROPERTY_IGNORE},
      {r2, KOLM_PROPERTY_INITIALIZED}, {r1_off, KOLM_PROPERTY_CHANGED},
      {r1_off, KOLM_PROPERTY_IGNORE},  {plain, KOLM_PROPERTY_NOT_PROPERTY},
      {r1_gone, KOLM_PROPERTY_DELETED}, {r1_gone, KOLM_PROPERTY_IGNORE},
      {r1, KOLM_PROPERTY_INITIALIZED}, {r2, KOLM_PROPERTY_IGNORE},
  };
  int n = 0;
  for (const Step &step : steps) {
    SCOPED_TRACE("step " + std::to_string(++n));
    EXPECT_EQ(kolm_event_serializer_handle_property(serializer, step.event), step.verdict);
  }

  // Removed by global identifier: relay2's copy came from event 4.
  kolm_event_serializer_remove_from_list(serializer, r2);
  // The last step above ignored this same event, so a fresh start here shows that the removal took
  // effect.
  EXPECT_EQ(kolm_event_serializer_handle_property(serializer, r2), KOLM_PROPERTY_INITIALIZED);
  // Both relays are known at this point; after the reset both must start over.
  kolm_event_serializer_reset_properties(serializer);
  EXPECT_EQ(kolm_event_serializer_handle_property(serializer, r1), KOLM_PROPERTY_INITIALIZED);
  EXPECT_EQ(kolm_event_serializer_handle_property(serializer, r2), KOLM_PROPERTY_INITIALIZED);

  for (Event *e : {r1, r1_again, r1_off, r2, r1_gone, plain}) event_free(e);
}

TEST(NotificationSerializer, Verdicts) {
  g_autoptr(KolmNotificationSerializer) serializer = kolm_notification_serializer_new();
  struct Row {
    gboolean internal;
    gboolean deleted;
    KolmProperty verdict;
  };
  // All four combinations of the flags: only a deletion that is not internal gets a verdict other
  // than ignore.
  const Row rows[] = {
      {FALSE, FALSE, KOLM_PROPERTY_IGNORE},
      {FALSE, TRUE, KOLM_PROPERTY_DELETED},
      {TRUE, TRUE, KOLM_PROPERTY_IGNORE},
      {TRUE, FALSE, KOLM_PROPERTY_IGNORE},
  };
  for (const Row &row : rows) {
    Notification *n = notification_new();
    notification_set_internal(n, row.internal);
    notification_set_type_deleted(n, row.deleted);
    EXPECT_EQ(kolm_notification_serializer_handle_property(serializer, n), row.verdict)
        << "internal " << row.internal << ", deleted " << row.deleted;
    notification_free(n);
  }
  kolm_notification_serializer_reset_properties(serializer);
}

}  // namespace
