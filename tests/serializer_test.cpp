// SPDX-License-Identifier: LGPL-2.1-or-later
// The event serializer against stand-in events: the instance test, verdicts
// and store order, the index under long random streams (against a plain
// walk written here), and the producer reference read from test files.
#include <dirent.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "serializer/serializer.h"
#include "standin.h"
#include "support/serializer_inspect.h"

namespace {

// The deleter lets unique_ptr release an event through event_free() instead of delete, so a failed
// ASSERT that returns early still frees it.
struct EventFree {
  void operator()(Event *e) const { event_free(e); }
};
using EventPtr = std::unique_ptr<Event, EventFree>;

// One item: tags is a string of letters, d = "onvif-data", k = "onvif-key",
// s = "onvif-source", o = some other tag.
struct Item {
  const char *key;
  const char *value;
  // Null means no namespace at all, which the instance test tells apart from the empty string.
  const char *ns = nullptr;
  const char *tags = "";
};

// A plain description from which build() makes a real event. Initialisers rely on the member
// order: Ev{{}, "a", 1} sets no items, payload "a" and id 1. The strings are only pointed to, so
// they must outlive the Ev; the callers here pass literals.
struct Ev {
  std::vector<Item> items;
  const char *payload = "p";
  guint64 id = 0;
  bool del = false;
  bool internal = false;
  bool property = true;
};

// Every letter without its own case, 'o' included, gives the tag "other", which the instance test
// does not compare.
const char *tag_name(char c) {
  switch (c) {
    case 'd':
      return kolm::kTagData;
    case 'k':
      return kolm::kTagKey;
    case 's':
      return kolm::kTagSource;
    default:
      return "other";
  }
}

// Items are added in vector order, which matters when a key repeats, because lookups by key find
// the first one. The caller owns the result.
EventPtr build(const Ev &ev) {
  Event *e = event_new();
  for (const Item &item : ev.items) {
    guint i = event_add_item(e, item.key, item.value, item.ns);
    // Each letter adds one tag to the item just added, so "dk" tags item i as both data and key.
    for (const char *t = item.tags; *t; ++t) event_add_item_tag(e, i, tag_name(*t));
  }
  // Deletion is marked by a tag on the event itself, not on one of its items.
  if (ev.del) event_add_tag(e, kolm::kTagDelete);
  event_set_internal(e, ev.internal);
  event_set_property(e, ev.property);
  event_set_payload(e, ev.payload);
  event_set_global_id(e, ev.id);
  return EventPtr(e);
}

struct SerializerFree {
  void operator()(KolmEventSerializer *s) const { kolm_event_serializer_free(s); }
};
using SerializerPtr = std::unique_ptr<KolmEventSerializer, SerializerFree>;

// Keeps the order of the store and any repeated identifiers, so the result shows both which copies
// are held and where they stand.
std::vector<guint64> stored_ids(KolmEventSerializer *s) {
  std::vector<guint64> ids;
  for (Event *e : kolm::test::event_serializer_stored(s)) ids.push_back(event_get_global_id(e));
  return ids;
}

// ---- Topic-level keys ----

TEST(TopicLevelKey, MatchesThePatternExactly) {
  struct Row {
    const char *key;
    bool level;
  };
  const Row rows[] = {
      {"topic0", true},     {"topic9", true},      {"topic10", true},    {"topic99", true},
      {"topic01", true},    {"topic1\n", true},    {"topic100", false},  {"topic", false},
      {"topic\n", false},   {"Topic1", false},     {"xtopic1", false},   {"topic1a", false},
      {"topic-1", false},   {"topic 1", false},    {"topic1\n\n", false},
      {"", false},          {"topic１", false},   {"topic1\r\n", true},  {"topic1\r", true},
      {"topic1\f", true},   {"topic1\xc2\x85", true}, {"topic1\xe2\x80\xa8", true},
      {"topic1\x85", false}, {"topic1\n\r", false}, {"topic1\t", false},
  };
  // The same rows are checked against the regular expression, so the table and the hand-written
  // test cannot drift apart unnoticed. In GRegex, "$" also matches before one final line ending,
  // and by default that covers CR, LF, CRLF, form feed and the Unicode line ends. Hence
  // "topic1\r\n" is a level, while "topic1\n\r" ends in two line endings and is not.
  GRegex *regex = g_regex_new("^topic[0-9][0-9]?$", GRegexCompileFlags(0), GRegexMatchFlags(0),
                              nullptr);
  ASSERT_NE(regex, nullptr);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(kolm::is_topic_level_key(row.key), row.level);
    // A string that is not valid UTF-8 makes the match fail, which agrees with the false expected
    // for the lone byte \x85.
    EXPECT_EQ(static_cast<bool>(g_regex_match(regex, row.key, GRegexMatchFlags(0), nullptr)),
              row.level);
  }
  g_regex_unref(regex);
  // Null is tried on the function alone, since g_regex_match() requires a string.
  EXPECT_FALSE(kolm::is_topic_level_key(nullptr));
}

// ---- Same property instance ----

// Two events are the same instance when (1) they hold as many items, (2)
// every key of the event is found in stored (its first item of that key),
// (3) the two items have the same namespace and the same data, key and
// source tags, and (4) where the item identifies the instance (a topic
// level, or tagged key or source) the values are equal.
TEST(SamePropertyInstance, ComparesItemByItem) {
  struct Row {
    const char *name;
    std::vector<Item> event;
    std::vector<Item> stored;
    bool same;
  };
  const Row rows[] = {
      {"no items on either", {}, {}, true},
      {"equal", {{"topic0", "A", "tns1"}, {"S", "1", nullptr, "s"}}, {{"topic0", "A", "tns1"}, {"S", "1", nullptr, "s"}}, true},
      {"item order does not matter", {{"a", "1"}, {"b", "2"}}, {{"b", "2"}, {"a", "1"}}, true},
      {"more items in stored", {{"a", "1"}}, {{"a", "1"}, {"b", "2"}}, false},
      {"key missing in stored", {{"a", "1"}}, {{"b", "1"}}, false},
      {"namespaces differ", {{"a", "1", "tns1"}}, {{"a", "1", "tnsvelk"}}, false},
      {"absent and empty namespace differ", {{"a", "1", nullptr}}, {{"a", "1", ""}}, false},
      {"data tag on one side", {{"a", "1", nullptr, "d"}}, {{"a", "1"}}, false},
      {"key tag on one side", {{"a", "1"}}, {{"a", "1", nullptr, "k"}}, false},
      {"source tag on one side", {{"a", "1", nullptr, "s"}}, {{"a", "1"}}, false},
      {"other tags are not compared", {{"a", "1", nullptr, "o"}}, {{"a", "1"}}, true},
      {"topic level value differs", {{"topic3", "A"}}, {{"topic3", "B"}}, false},
      {"topic level with final newline", {{"topic3\n", "A"}}, {{"topic3\n", "B"}}, false},
      {"topic100 is not a level", {{"topic100", "A"}}, {{"topic100", "B"}}, true},
      {"key-tagged value differs", {{"a", "1", nullptr, "k"}}, {{"a", "2", nullptr, "k"}}, false},
      {"source-tagged value differs", {{"a", "1", nullptr, "s"}}, {{"a", "2", nullptr, "s"}}, false},
      {"identity value absent on one side", {{"a", nullptr, nullptr, "s"}}, {{"a", "", nullptr, "s"}}, false},
      {"identity values both absent", {{"a", nullptr, nullptr, "k"}}, {{"a", nullptr, nullptr, "k"}}, true},
      {"data value differs", {{"a", "1", nullptr, "d"}}, {{"a", "2", nullptr, "d"}}, true},
      {"data and key tag: value compared", {{"a", "1", nullptr, "dk"}}, {{"a", "2", nullptr, "dk"}}, false},
      {"untagged value differs", {{"a", "1"}}, {{"a", nullptr}}, true},
      // Each key of the event is looked up in stored, which may leave an
      // item of stored unvisited.
      {"repeated key in the event", {{"a", "1"}, {"a", "2"}}, {{"a", "1"}, {"c", "3"}}, true},
      {"repeated key in stored", {{"a", "1"}, {"c", "3"}}, {{"a", "1"}, {"a", "2"}}, false},
      {"repeated key looks at the first", {{"a", "x", nullptr, "s"}, {"b", "1"}}, {{"b", "1"}, {"a", "x", nullptr, "s"}}, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // The inner braces fill only Ev::items; payload, id and flags keep their defaults, so the rows
    // differ in nothing but their items.
    EventPtr event = build({row.event});
    EventPtr stored = build({row.stored});
    // The argument order matters, because the test is not symmetric. With {a, a} as the event and
    // {a, c} stored, both lookups find a and the answer is true; the other way round, c is not
    // found and the answer is false.
    EXPECT_EQ(kolm::test::same_property_instance(event.get(), stored.get()), row.same);
  }
}

// ---- Verdicts and store order ----

// A relay of the device: three topic levels, a source and its state. id is
// the global identifier, used here to tell stored copies apart.
Ev relay(guint64 id, const char *token = "r1", const char *state = "active",
         const char *payload = "active") {
  // The scenarios change items by position: items[0] and items[2] are topic levels and items[4] is
  // the state, so reordering this list would change what they test. The state and the payload are
  // separate arguments because only a different payload makes a known instance count as changed.
  return Ev{{{"topic0", "Device", "tns1"},
             {"topic1", "Trigger", "tns1"},
             {"topic2", "Relay", "tns1"},
             {"RelayToken", token, nullptr, "s"},
             {"LogicalState", state, nullptr, "d"}},
            payload,
            id};
}

// The event is taken by value, so the change touches a copy. The plain function pointer accepts
// only lambdas without captures.
Ev with(Ev ev, void (*change)(Ev &)) {
  change(ev);
  return ev;
}

// One event to feed in, with the verdict and the whole store expected right after it. After an
// ignored repeat the list still shows the identifier of the older copy.
struct Step {
  Ev event;
  KolmProperty verdict;
  std::vector<guint64> stored;  // ids, newest first, after the step
};

// The steps share one serializer, so each expectation depends on the steps before it.
struct Scenario {
  const char *name;
  std::vector<Step> steps;
};

TEST(EventSerializer, VerdictsAndStoreOrder) {
  // Example of the order: after ids 1, 2 and 3 for r1, r2 and r3 the store is {3, 2, 1}. Id 4
  // changes r1, so copy 1 goes and 4 is put in front, giving {4, 3, 2}. Id 5 repeats r2 and copy 2
  // stays where it is. In the last scenario, event {a, a} matches both stored copies, and the
  // newer one, id 2, is replaced.
  const Scenario scenarios[] = {
      {"first event, then a repeat",
       {{relay(1), KOLM_PROPERTY_INITIALIZED, {1}}, {relay(2), KOLM_PROPERTY_IGNORE, {1}}}},
      {"a change replaces the copy",
       {{relay(1), KOLM_PROPERTY_INITIALIZED, {1}},
        {relay(2, "r1", "inactive", "inactive"), KOLM_PROPERTY_CHANGED, {2}},
        {relay(3, "r1", "inactive", "inactive"), KOLM_PROPERTY_IGNORE, {2}}}},
      {"a changed instance moves to the head, a repeat stays",
       {{relay(1, "r1"), KOLM_PROPERTY_INITIALIZED, {1}},
        {relay(2, "r2"), KOLM_PROPERTY_INITIALIZED, {2, 1}},
        {relay(3, "r3"), KOLM_PROPERTY_INITIALIZED, {3, 2, 1}},
        {relay(4, "r1", "x", "x"), KOLM_PROPERTY_CHANGED, {4, 3, 2}},
        {relay(5, "r2"), KOLM_PROPERTY_IGNORE, {4, 3, 2}}}},
      {"the payload decides, not the data item",
       {{relay(1), KOLM_PROPERTY_INITIALIZED, {1}},
        {relay(2, "r1", "inactive", "active"), KOLM_PROPERTY_IGNORE, {1}},
        {relay(3, "r1", "active", "other"), KOLM_PROPERTY_CHANGED, {3}}}},
      {"a topic level value makes another instance",
       {{relay(1), KOLM_PROPERTY_INITIALIZED, {1}},
        {with(relay(2), [](Ev &e) { e.items[2].value = "Relay2"; }), KOLM_PROPERTY_INITIALIZED, {2, 1}}}},
      {"an onvif-key value makes another instance",
       {{with(relay(1), [](Ev &e) { e.items.push_back({"Port", "1", nullptr, "k"}); }), KOLM_PROPERTY_INITIALIZED, {1}},
        {with(relay(2), [](Ev &e) { e.items.push_back({"Port", "2", nullptr, "k"}); }), KOLM_PROPERTY_INITIALIZED, {2, 1}}}},
      {"an untagged item is state",
       {{with(relay(1), [](Ev &e) { e.items.push_back({"Note", "a"}); }), KOLM_PROPERTY_INITIALIZED, {1}},
        {with(relay(2), [](Ev &e) { e.items.push_back({"Note", "b"}); }), KOLM_PROPERTY_IGNORE, {1}},
        {with(relay(3, "r1", "active", "q"), [](Ev &e) { e.items.push_back({"Note", "b"}); }), KOLM_PROPERTY_CHANGED, {3}}}},
      {"another shape is another instance",
       {{relay(1), KOLM_PROPERTY_INITIALIZED, {1}},
        {with(relay(2), [](Ev &e) { e.items.pop_back(); }), KOLM_PROPERTY_INITIALIZED, {2, 1}},
        {with(relay(3), [](Ev &e) { e.items[0].ns = "tnsvelk"; }), KOLM_PROPERTY_INITIALIZED, {3, 2, 1}},
        {with(relay(4), [](Ev &e) { e.items[4].tags = ""; }), KOLM_PROPERTY_INITIALIZED, {4, 3, 2, 1}}}},
      {"deletion, then the same deletion again",
       {{relay(1), KOLM_PROPERTY_INITIALIZED, {1}},
        {relay(2, "r2"), KOLM_PROPERTY_INITIALIZED, {2, 1}},
        {with(relay(3), [](Ev &e) { e.del = true; }), KOLM_PROPERTY_DELETED, {2}},
        {with(relay(4), [](Ev &e) { e.del = true; }), KOLM_PROPERTY_IGNORE, {2}},
        {relay(5), KOLM_PROPERTY_INITIALIZED, {5, 2}}}},
      {"deletion on an empty store",
       {{with(relay(1), [](Ev &e) { e.del = true; }), KOLM_PROPERTY_IGNORE, {}}}},
      {"internal and non-property events leave the store",
       {{with(relay(1), [](Ev &e) { e.internal = true; }), KOLM_PROPERTY_IGNORE, {}},
        {with(relay(2), [](Ev &e) { e.property = false; }), KOLM_PROPERTY_NOT_PROPERTY, {}},
        {relay(3), KOLM_PROPERTY_INITIALIZED, {3}},
        {with(relay(4, "r1", "x", "x"), [](Ev &e) { e.internal = true; }), KOLM_PROPERTY_IGNORE, {3}},
        {with(relay(5, "r1", "x", "x"), [](Ev &e) { e.property = false; }), KOLM_PROPERTY_NOT_PROPERTY, {3}},
        {with(relay(6), [](Ev &e) { e.internal = true; e.del = true; }), KOLM_PROPERTY_IGNORE, {3}}}},
      {"events without items are one instance",
       {{Ev{{}, "a", 1}, KOLM_PROPERTY_INITIALIZED, {1}},
        {Ev{{}, "a", 2}, KOLM_PROPERTY_IGNORE, {1}},
        {Ev{{}, "b", 3}, KOLM_PROPERTY_CHANGED, {3}}}},
      {"a repeated key matches a copy the walk finds first",
       {{Ev{{{"a", "1"}, {"c", "3"}}, "p", 1}, KOLM_PROPERTY_INITIALIZED, {1}},
        {Ev{{{"a", "1"}, {"b", "3"}}, "p", 2}, KOLM_PROPERTY_INITIALIZED, {2, 1}},
        {Ev{{{"a", "1"}, {"a", "9"}}, "q", 3}, KOLM_PROPERTY_CHANGED, {3, 1}},
        {Ev{{{"a", "1"}, {"c", "3"}}, "p", 4}, KOLM_PROPERTY_IGNORE, {3, 1}}}},
  };
  for (const Scenario &scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    // A new serializer for each scenario keeps copies from one out of the expectations of the
    // next.
    SerializerPtr s(kolm_event_serializer_new());
    int n = 0;
    for (const Step &step : scenario.steps) {
      SCOPED_TRACE("step " + std::to_string(++n));
      // The event is freed at the end of each step, so what later steps find in the store has to
      // be the serializer's own copy.
      EventPtr event = build(step.event);
      EXPECT_EQ(kolm_event_serializer_handle_property(s.get(), event.get()), step.verdict);
      EXPECT_EQ(stored_ids(s.get()), step.stored);
      // Checked after every step, because an index that has drifted from the list may still give
      // the right verdict for a while.
      EXPECT_TRUE(kolm::test::event_serializer_index_is_consistent(s.get()));
    }
  }
}

TEST(EventSerializer, RemoveFromListAndReset) {
  SerializerPtr s(kolm_event_serializer_new());
  // The first two events share identifier 7 but are different instances, so after all three are
  // handled the store reads r3, r2, r1 with ids 8, 7, 7.
  EventPtr a = build(relay(7, "r1"));
  EventPtr b = build(relay(7, "r2"));
  EventPtr c = build(relay(8, "r3"));
  // These are ASSERTs because the rest of the test only makes sense with all three copies stored.
  for (Event *e : {a.get(), b.get(), c.get()})
    ASSERT_EQ(kolm_event_serializer_handle_property(s.get(), e), KOLM_PROPERTY_INITIALIZED);

  // Only the newer of the two copies with identifier 7 goes; the removal
  // looks at nothing but the identifier.
  EventPtr by_id = build(Ev{{}, "", 7, /*del=*/false, /*internal=*/true, /*property=*/false});
  kolm_event_serializer_remove_from_list(s.get(), by_id.get());
  EXPECT_EQ(kolm::test::event_serializer_stored(s.get()).size(), 2u);
  // Identifiers cannot tell the two copies apart, so the verdicts do: a is ignored because its
  // copy is still there, and b is new because its copy was removed. Handling b also puts it back
  // at the head.
  EXPECT_EQ(kolm_event_serializer_handle_property(s.get(), a.get()), KOLM_PROPERTY_IGNORE);
  EXPECT_EQ(kolm_event_serializer_handle_property(s.get(), b.get()), KOLM_PROPERTY_INITIALIZED);
  EXPECT_TRUE(kolm::test::event_serializer_index_is_consistent(s.get()));

  // No copy carries identifier 99, so the removal must leave the store as it was: b, c, a, with
  // ids 7, 8, 7.
  EventPtr absent = build(Ev{{}, "", 99});
  kolm_event_serializer_remove_from_list(s.get(), absent.get());
  EXPECT_EQ(stored_ids(s.get()), (std::vector<guint64>{7, 8, 7}));

  kolm_event_serializer_reset_properties(s.get());
  EXPECT_TRUE(kolm::test::event_serializer_stored(s.get()).empty());
  EXPECT_TRUE(kolm::test::event_serializer_index_is_consistent(s.get()));
  // The serializer must stay usable after a reset: the same event is new once more, and then a
  // repeat.
  EXPECT_EQ(kolm_event_serializer_handle_property(s.get(), a.get()), KOLM_PROPERTY_INITIALIZED);
  EXPECT_EQ(kolm_event_serializer_handle_property(s.get(), a.get()), KOLM_PROPERTY_IGNORE);
}

// ---- The index against a plain walk ----

// The walk as written down: the list newest first, the instance test item
// by item with a regular expression for topic levels.
class WalkSerializer {
 public:
  // The expression is compiled once here and used by same() for every walk.
  WalkSerializer()
      : topic_level_(g_regex_new("^topic[0-9][0-9]?$", GRegexCompileFlags(0), GRegexMatchFlags(0),
                                 nullptr)) {}
  ~WalkSerializer() {
    reset();
    g_regex_unref(topic_level_);
  }

  // The event is only read, and stored as a copy, so the caller keeps it. The internal check comes
  // first: an event that is both internal and not a property gives IGNORE, not NOT_PROPERTY.
  // Neither kind reaches the list.
  KolmProperty handle(Event *e) {
    if (event_is_internal(e)) return KOLM_PROPERTY_IGNORE;
    if (!event_is_property(e)) return KOLM_PROPERTY_NOT_PROPERTY;
    // The walk stops at the first match. With repeated keys an event can match several copies, and
    // the newest must win for the verdict and the removal to be well defined.
    GList *found = nullptr;
    for (GList *l = properties_; l; l = l->next)
      if (same(e, static_cast<Event *>(l->data))) {
        found = l;
        break;
      }
    bool del = event_has_tag(e, "onvif-delete");
    if (found) {
      Event *s = static_cast<Event *>(found->data);
      // A deletion drops the copy whatever its payload is, so this comes before the payload
      // comparison.
      if (del) {
        unlink(found);
        return KOLM_PROPERTY_DELETED;
      }
      // Only the payload object is compared. A data item that differs under an equal payload is
      // still a repeat, and the old copy keeps its place and its identifier.
      if (inspectable_is_equal(event_get_inspectable(e), event_get_inspectable(s)))
        return KOLM_PROPERTY_IGNORE;
      // This frees the old copy, so the comparison above has to be done by now. The new copy goes
      // to the head, not to the old position.
      unlink(found);
      properties_ = g_list_prepend(properties_, event_copy(e));
      return KOLM_PROPERTY_CHANGED;
    }
    // A deletion without a matching copy has nothing to remove and must not be stored itself.
    if (del) return KOLM_PROPERTY_IGNORE;
    properties_ = g_list_prepend(properties_, event_copy(e));
    return KOLM_PROPERTY_INITIALIZED;
  }

  // Removes the first copy with the same identifier, which is the newest one, and looks at neither
  // items nor flags.
  void remove(Event *e) {
    for (GList *l = properties_; l; l = l->next)
      if (event_get_global_id(static_cast<Event *>(l->data)) == event_get_global_id(e)) {
        // The link is freed here, so the loop must not go on to read l->next; hence the return.
        unlink(l);
        return;
      }
  }

  void reset() {
    g_list_free_full(properties_, [](gpointer e) { event_free(static_cast<Event *>(e)); });
    // Without this the list pointer would dangle, and the next handle() or the destructor would
    // use freed links.
    properties_ = nullptr;
  }

  // The pointers still belong to the list and hold only until a later handle(), remove() or
  // reset() frees their copies.
  std::vector<Event *> stored() const {
    std::vector<Event *> out;
    for (GList *l = properties_; l; l = l->next) out.push_back(static_cast<Event *>(l->data));
    return out;
  }

 private:
  // Walks the items of e and looks each key up in s. Equal counts are required first, since an
  // extra item in s would otherwise go unnoticed.
  bool same(Event *e, Event *s) {
    guint n = event_get_key_count(e);
    if (n != event_get_key_count(s)) return false;
    if (n == 0) return true;
    for (guint i = 0; i < n; ++i) {
      const gchar *k = event_get_key_at(e, i);
      gint j = event_get_index(s, k);
      if (j == -1) return false;
      // g_strcmp0() accepts null: two nulls are equal, and null differs from the empty string.
      if (g_strcmp0(event_get_name_space_at(e, i), event_get_name_space_at(s, j)) != 0) return false;
      // The negations reduce both results to 0 or 1, so two different non-zero values still count
      // as equal. The literals must spell the same tags as the constants used by build(), or the
      // walk would not see them.
      for (const char *tag : {"onvif-data", "onvif-key", "onvif-source"})
        if (!event_has_tag_at(e, i, tag) != !event_has_tag_at(s, j, tag)) return false;
      // Asking e alone is enough, because the tags were just found equal on both sides and the
      // keys are the same. Items with no key or source tag and no topic level key are state, and
      // their values are not compared.
      if (event_has_tag_at(e, i, "onvif-key") || event_has_tag_at(e, i, "onvif-source") ||
          g_regex_match(topic_level_, k, GRegexMatchFlags(0), nullptr)) {
        if (g_strcmp0(event_get_value_at(e, i), event_get_value_at(s, j)) != 0) return false;
      }
    }
    return true;
  }

  // g_list_delete_link() frees the link but not its data, so the copy is freed first. It returns
  // the new head, which matters when the first link goes.
  void unlink(GList *l) {
    event_free(static_cast<Event *>(l->data));
    properties_ = g_list_delete_link(properties_, l);
  }

  // Owns its copies, newest first.
  GList *properties_ = nullptr;
  GRegex *topic_level_;
};

// Everything the serializer can see of an event, for comparing copies.
std::string describe(Event *e) {
  // The payload is not part of the text, so agree() compares it separately.
  std::string out = std::to_string(event_get_global_id(e));
  out += event_has_tag(e, "onvif-delete") ? " del" : "";
  for (guint i = 0; i < event_get_key_count(e); ++i) {
    // Null prints as a bare dash and an empty string as two quotes, which keeps them distinct. A
    // deletion with id 7 and one data item reads: 7 del ['topic0' 'a' -d].
    auto show = [](const gchar *s) { return s ? "'" + std::string(s) + "'" : std::string("-"); };
    out += " [" + show(event_get_key_at(e, i)) + " " + show(event_get_value_at(e, i)) + " " +
           show(event_get_name_space_at(e, i));
    // Tags are printed in this fixed order, so the order in which they were added makes no
    // difference.
    for (char t : std::string("dkso"))
      if (event_has_tag_at(e, i, tag_name(t))) out += t;
    out += "]";
  }
  return out;
}

// Random events over a small universe, so that instances meet often: most
// keys distinct, some repeated; earlier events come back unchanged, with a
// new state, a new payload, shuffled, or as deletions.
class EventStream {
 public:
  // The seed fixes the whole stream, so a failure reported with its seed and step can be repeated
  // with the same standard library.
  explicit EventStream(guint64 seed) : rng_(seed) {}

  Ev next() {
    if (!history_.empty() && chance(0.55)) {
      // Works on a copy; the remembered event stays as it was until remember() happens to
      // overwrite it.
      Ev ev = history_[pick(history_.size())];
      switch (pick(7)) {
        case 0:
          break;  // repeat
        case 1:
          ev.payload = payloads_[pick(3)];
          break;
        case 2:
          // On a data or untagged item this keeps the instance, while on a topic level, key or
          // source it usually makes another one.
          if (!ev.items.empty()) ev.items[pick(ev.items.size())].value = values_[pick(4)];
          break;
        case 3:
          std::shuffle(ev.items.begin(), ev.items.end(), rng_);
          break;
        case 4:
          // The flag is remembered with the event, so events derived from this one are deletions
          // too.
          ev.del = true;
          break;
        case 5:
          // A repeated key: the copy still has the same number of items,
          // and every key is looked up at its first item only.
          if (ev.items.size() > 1) {
            // i and j may be equal, which leaves the event unchanged. With keys a, b, c and i = 1,
            // j = 0 the result is a, a, c; the second branch lets the copied key keep the value,
            // namespace and tags of the item it lands on.
            size_t i = pick(ev.items.size()), j = pick(ev.items.size());
            if (chance(0.5))
              ev.items[i] = ev.items[j];
            else
              ev.items[i].key = ev.items[j].key;
          }
          break;
        default:
          // With only eight identifiers many copies share one, so removal by identifier has to
          // choose among them.
          ev.id = pick(8);
          break;
      }
      remember(ev);
      return ev;
    }
    Ev ev;
    // Gives 0 to 5 items. The upper bound must not exceed the number of keys, because keys[i]
    // below is read without a check.
    size_t n = pick(6);
    bool distinct = chance(0.85);
    // Taking the first n of a shuffled copy gives distinct keys without drawing again.
    std::vector<const char *> keys(std::begin(keys_), std::end(keys_));
    std::shuffle(keys.begin(), keys.end(), rng_);
    for (size_t i = 0; i < n; ++i) {
      // Initialisers in braces are evaluated from left to right, so the random draws have a
      // defined order. Reordering them would change the stream for every seed.
      Item item{distinct ? keys[i] : keys_[pick(std::size(keys_))], values_[pick(4)],
                name_spaces_[pick(4)], tags_[pick(std::size(tags_))]};
      ev.items.push_back(item);
    }
    ev.payload = payloads_[pick(3)];
    ev.id = pick(8);
    ev.del = chance(0.1);
    ev.internal = chance(0.04);
    ev.property = !chance(0.05);
    remember(ev);
    return ev;
  }

  // n must be at least 1: with 0 the upper bound n - 1 wraps round. Callers check for empty
  // containers first. The test draws its choice of operation here too, so that choice is fixed by
  // the seed as well.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

 private:
  // Once 64 events are held, a random one is overwritten, so memory stays bounded and old
  // instances can still return much later.
  void remember(const Ev &ev) {
    if (history_.size() < 64)
      history_.push_back(ev);
    else
      history_[pick(history_.size())] = ev;
  }

  std::mt19937_64 rng_;
  std::vector<Ev> history_;
  // Mixes topic levels, some with a final line ending, with "topic100", which looks like a level
  // but is not one.
  static constexpr const char *keys_[] = {"topic0", "topic1", "topic2",   "topic10", "topic100",
                                          "topic1\n", "topic2\r\n", "Source", "Token", "State",   "Extra"};
  static constexpr const char *values_[] = {"a", "b", "", nullptr};
  static constexpr const char *name_spaces_[] = {"tns1", "tns1", "", nullptr};
  // Repeated entries act as weights: no tag is drawn three times in ten and a lone data tag twice
  // in ten.
  static constexpr const char *tags_[] = {"", "", "", "d", "d", "k", "s", "o", "ds", "ks"};
  static constexpr const char *payloads_[] = {"p0", "p1", "p2"};
};

TEST(EventSerializer, AgreesWithThePlainWalk) {
  for (guint64 seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    EventStream stream(seed);
    SerializerPtr real(kolm_event_serializer_new());
    WalkSerializer walk;
    size_t most_stored = 0;
    // Compares the stores: the first few copies after every step, all of
    // them (and the index) now and then and before every reset.
    auto agree = [&](int step, size_t depth) {
      std::vector<Event *> a = kolm::test::event_serializer_stored(real.get());
      std::vector<Event *> b = walk.stored();
      // An ASSERT leaves only this lambda, so the callers wrap it in ASSERT_NO_FATAL_FAILURE to
      // stop the test. Equal sizes also keep b[k] in range below.
      ASSERT_EQ(a.size(), b.size()) << "step " << step;
      most_stored = std::max(most_stored, a.size());
      for (size_t k = 0; k < a.size() && k < depth; ++k) {
        ASSERT_EQ(describe(a[k]), describe(b[k])) << "step " << step << ", copy " << k;
        ASSERT_TRUE(inspectable_is_equal(event_get_inspectable(a[k]), event_get_inspectable(b[k])));
      }
      // SIZE_MAX means both "compare all copies" and "check the index".
      if (depth == SIZE_MAX) {
        ASSERT_TRUE(kolm::test::event_serializer_index_is_consistent(real.get())) << "step " << step;
      }
    };
    for (int step = 0; step < 20000; ++step) {
      EventPtr e = build(stream.next());
      // Of the values 0 to 999, two reset both stores, the next 98 remove by identifier and the
      // other 900 handle the event.
      size_t what = stream.pick(1000);
      if (what < 2) {
        // The full comparison has to come before the reset, which would wipe out any difference
        // built up so far.
        ASSERT_NO_FATAL_FAILURE(agree(step, SIZE_MAX));
        kolm_event_serializer_reset_properties(real.get());
        walk.reset();
      } else if (what < 100) {
        kolm_event_serializer_remove_from_list(real.get(), e.get());
        walk.remove(e.get());
      } else {
        KolmProperty expected = walk.handle(e.get());
        ASSERT_EQ(kolm_event_serializer_handle_property(real.get(), e.get()), expected)
            << "step " << step << ": " << describe(e.get());
      }
      // Steps 0, 101, 202 and so on compare everything; the others look at three copies, near the
      // head where new copies go in, which keeps 20000 steps affordable.
      ASSERT_NO_FATAL_FAILURE(agree(step, step % 101 == 0 ? SIZE_MAX : 3));
    }
    ASSERT_NO_FATAL_FAILURE(agree(-1, SIZE_MAX));
    EXPECT_GT(most_stored, 20u);  // the stream did fill the store
  }
}

// ---- Producer reference ----

struct LoggedMessage {
  std::string domain;  // "(none)" when absent
  GLogLevelFlags level;
  std::string message;
};

// Gives each test its own directory and collects what is logged, so that both the result and the
// exact message can be checked.
class ProducerReference : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = g_dir_make_tmp("kolm-serializer-XXXXXX", nullptr);
    ASSERT_NE(dir_, nullptr);
    old_fatal_ = g_log_set_always_fatal(G_LOG_LEVEL_ERROR);  // criticals are not fatal
    // The handler has no captures, so the fixture is passed as user data. Messages are recorded in
    // logged_ instead of being printed.
    old_handler_ = g_log_set_default_handler(
        [](const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer self) {
          static_cast<ProducerReference *>(self)->logged_.push_back(
              {domain ? domain : "(none)", level, message});
        },
        this);
  }

  void TearDown() override {
    // The handler holds a pointer to this fixture, so it must be replaced before the fixture is
    // destroyed.
    g_log_set_default_handler(old_handler_, nullptr);
    g_log_set_always_fatal(old_fatal_);
    // g_rmdir() removes only an empty directory, so a test has to list every path it creates in
    // files_. For a symbolic link, the link goes and not its target.
    for (const std::string &f : files_) g_remove(f.c_str());
    g_rmdir(dir_);
    g_free(dir_);
  }

  std::string write_file(const std::string &contents) {
    // The number is the current length of files_, which grows with each call, so the names do not
    // collide.
    std::string path = std::string(dir_) + "/wsdd" + std::to_string(files_.size()) + ".uuid";
    // An EXPECT, because ASSERT cannot be used in a function that returns a value. The length is
    // passed explicitly rather than found from a terminator.
    EXPECT_TRUE(g_file_set_contents(path.c_str(), contents.data(), contents.size(), nullptr));
    files_.push_back(path);
    return path;
  }

  // Frees the returned string and turns null into "(absent)", so that a missing reference can be
  // compared as text.
  static std::string read(const std::string &path) {
    gchar *s = kolm::producer_reference_from_file(path.c_str());
    std::string out = s ? s : "(absent)";
    g_free(s);
    return out;
  }

  // The count includes the dot entries and the descriptor opened for the listing itself, so only
  // the difference between two calls means anything.
  static size_t open_fds() {
    size_t n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
      while (readdir(d)) ++n;
      closedir(d);
    }
    return n;
  }

  gchar *dir_ = nullptr;
  std::vector<std::string> files_;
  std::vector<LoggedMessage> logged_;
  GLogFunc old_handler_ = nullptr;
  GLogLevelFlags old_fatal_{};
};

TEST_F(ProducerReference, ReadsTheFirstTokenWholeOrNotAtAll) {
  // The prefix has 9 characters, so this token has 56. The two below stand on either side of the
  // limit: 63 characters are accepted, while 64 must be refused whole and not cut short.
  const std::string t56 = "urn:uuid:" + std::string(47, 'a');
  const std::string t63 = std::string(63, 'b');
  const std::string t64 = std::string(64, 'c');
  struct Row {
    std::string contents;
    std::string reference;
    // 0 means a message without a system error, "no identifier found"; a positive value is the
    // errno whose text ends the message.
    int logged_errno;  // -1: nothing logged
  };
  const Row rows[] = {
      {"urn:uuid:5f2c9a7e-1b3d-4c8e-9f10-a2b4c6d8e0f2\n",
       "uri://5f2c9a7e-1b3d-4c8e-9f10-a2b4c6d8e0f2/ProducerReference", -1},
      {" \n\turn:uuid:abc second token\nthird", "uri://abc/ProducerReference", -1},
      {"no-colon", "uri://no-colon/ProducerReference", -1},
      {"urn:", "uri:///ProducerReference", -1},
      {t56, "uri://" + std::string(47, 'a') + "/ProducerReference", -1},
      {t63, "uri://" + t63 + "/ProducerReference", -1},
      {t63 + " more", "uri://" + t63 + "/ProducerReference", -1},
      {"", "(absent)", 0},
      {" \n\t \n", "(absent)", 0},
      {"\n", "(absent)", 0},
      {t64, "(absent)", EOVERFLOW},
      {"urn:uuid:" + std::string(300, 'd') + "\n", "(absent)", EOVERFLOW},
  };
  // Counted before the first row and compared after the last, so a descriptor left open on any
  // path, failing ones included, shows up.
  size_t fds = open_fds();
  for (const Row &row : rows) {
    SCOPED_TRACE(row.contents);
    // Each row must see only its own messages.
    logged_.clear();
    std::string path = write_file(row.contents);
    EXPECT_EQ(read(path), row.reference);
    if (row.logged_errno < 0) {
      EXPECT_TRUE(logged_.empty());
    } else {
      // An ASSERT, since the lines below read logged_[0].
      ASSERT_EQ(logged_.size(), 1u);
      EXPECT_EQ(logged_[0].domain, "(none)");
      // The mask removes flag bits that GLib may add to the level, leaving only the severity.
      EXPECT_EQ(logged_[0].level & G_LOG_LEVEL_MASK, G_LOG_LEVEL_CRITICAL);
      std::string reason =
          row.logged_errno ? g_strerror(row.logged_errno) : "no identifier found";
      EXPECT_EQ(logged_[0].message, "Failed to read " + path + ": " + reason);
    }
  }
  EXPECT_EQ(open_fds(), fds);
}

TEST_F(ProducerReference, OnlyARegularFileIsRead) {
  // Each of these counts as a file that cannot be opened: absent, nothing
  // logged, and nothing blocks (a FIFO without a writer would block a
  // plain open for reading forever).
  std::string fifo = std::string(dir_) + "/fifo.uuid";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  files_.push_back(fifo);
  std::string dangling = std::string(dir_) + "/dangling.uuid";
  // A relative target is resolved from the directory of the link, and no file of that name is made
  // there.
  ASSERT_EQ(symlink("missing.uuid", dangling.c_str()), 0);
  files_.push_back(dangling);
  std::string linked = std::string(dir_) + "/linked.uuid";
  // write_file() lists the target for removal itself; the link is added separately below.
  ASSERT_EQ(symlink(write_file("urn:uuid:abc").c_str(), linked.c_str()), 0);
  files_.push_back(linked);
  struct Row {
    const char *name;
    std::string path;
    std::string reference;
  };
  const Row rows[] = {
      {"missing", std::string(dir_) + "/missing.uuid", "(absent)"},
      {"directory", dir_, "(absent)"},
      {"fifo", fifo, "(absent)"},
      {"character device", "/dev/null", "(absent)"},
      {"dangling link", dangling, "(absent)"},
      {"link to a regular file", linked, "uri://abc/ProducerReference"},
  };
  // The descriptor count also covers the refused paths, where something may have been opened
  // before its type was known.
  size_t fds = open_fds();
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    logged_.clear();
    EXPECT_EQ(read(row.path), row.reference);
    // Unlike an empty or overlong file, which logs one critical message, a path that is not a
    // readable regular file must stay silent.
    EXPECT_TRUE(logged_.empty());
  }
  EXPECT_EQ(open_fds(), fds);
}

}  // namespace
