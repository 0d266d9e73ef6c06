// SPDX-License-Identifier: LGPL-2.1-or-later
// Stand-in for the event-model library: real enough to test against.
// Subscription expressions log every call and can be evaluated against
// events; events and notifications are built with the builders below.
#include "standin.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using OptString = std::optional<std::string>;

// Keeps null apart from an empty string: std::string cannot be built from a null pointer, so a
// missing value has to become nullopt first.
OptString opt(const gchar *s) { return s ? OptString(s) : std::nullopt; }
// The argument must stay a reference: the pointer returned is into the caller's own string, and a
// by-value copy would be gone before the caller read it.
const gchar *c_str(const OptString &s) { return s ? s->c_str() : nullptr; }

// One key with its optional value and name space, shared by events and notifications. The key is
// always present, since both functions that add an item refuse a null one.
struct Item {
  std::string key;
  OptString value;
  OptString name_space;
  std::vector<std::string> tags;
};

// The null test comes first because comparing a std::string with a null pointer is undefined; a
// null tag is thus never found.
bool has(const std::vector<std::string> &tags, const gchar *tag) {
  return tag && std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// Three positive tests and their three negations. KeyNotValue negates KeyValue, NotKey negates
// Key, and NotValue negates Value; holds() relies on this pairing.
enum class TestKind { KeyValue, Key, Value, KeyNotValue, NotKey, NotValue };

// FNV-1a.
guint key_hash(const gchar *key) {
  // The hash must stay unsigned, since the multiplication is meant to wrap around. The cast to
  // guchar keeps a byte above 0x7F from being sign-extended into the upper bits.
  guint32 h = 2166136261u;
  for (const gchar *p = key; *p; ++p) h = (h ^ static_cast<guchar>(*p)) * 16777619u;
  return h;
}

}  // namespace

// This struct and those after it stand outside the unnamed namespace because evmodel.h declares
// them at global scope; inside it they would be different types from the ones callers hold.
struct _Inspectable {
  std::string payload;
};

// items holds everything in the order it was added, duplicates included, and first_index finds a
// key's first position in it. The index stores positions, not pointers, so it stays right when
// items reallocates and when the whole event is copied.
struct _Event {
  std::vector<Item> items;
  // The first item of each key: a lookup by key costs the same however
  // many items the event has, as on the device's platform. An open
  // addressed table of item indexes plus one (0: free), at most half full,
  // so that copying an event copies one array.
  std::vector<guint> first_index;
  // Distinct keys in first_index, which is less than items.size() once a key repeats. The load of
  // the table is judged by this count.
  guint keys = 0;
  std::vector<std::string> tags;
  bool internal = false;
  bool property = false;
  guint64 global_id = 0;
  _Inspectable inspectable;
};

struct _Notification {
  std::vector<Item> items;
  bool internal = false;
  bool deleted = false;
};

// The calls made on the expression, in order, with the strings they were
// given copied into one buffer: a handful of allocations per expression
// however many calls it gets. The log text is written from the calls only
// when asked for, and the tests are the calls themselves.
struct _SubscribeExpression {
  // The kind of a call. An Or or SetNameSpace entry also carries a TestKind, but just as a filler,
  // so op has to be checked before kind means anything.
  enum class Op : guint8 { Test, SetNameSpace, Or };
  static constexpr guint32 kNone = G_MAXUINT32;
  struct Call {
    Op op;
    TestKind kind;    // Test
    guint32 key;      // offsets into strings, kNone when absent
    guint32 value;    // a test's value; set_name_space's prefix
    guint32 name_space = kNone;  // a test's, given by a later set_name_space
  };
  std::vector<Call> calls;
  std::string strings;
  guint conjunctions = 1;

  _SubscribeExpression() {
    calls.reserve(16);
    strings.reserve(128);
  }
  // Appends a copy of s with its terminating NUL and returns where it begins. Keeping "a" and then
  // "bc" in an empty buffer gives offsets 0 and 2 and leaves 5 bytes. Offsets are stored because a
  // pointer would dangle once the buffer grows.
  guint32 keep(const gchar *s) {
    if (!s) return kNone;
    auto at = static_cast<guint32>(strings.size());
    strings.append(s).push_back('\0');
    return at;
  }
  // The pointer returned is good until the next keep(), which may move the buffer.
  const gchar *str(guint32 at) const { return at == kNone ? nullptr : strings.data() + at; }
};

namespace {

// The slot of key in the index of event: the one holding its first item,
// or the free slot where it would go.
guint &index_slot(Event *event, const gchar *key) {
  // Linear probing. The table must not be empty, its size must be a power of two for the mask to
  // work, and a free slot must exist or the search for an absent key would not end. index_add()
  // keeps all three; a caller that may meet an event without items has to test for the empty table
  // itself.
  auto &table = event->first_index;
  size_t mask = table.size() - 1;
  for (size_t at = key_hash(key) & mask;; at = (at + 1) & mask) {
    guint &slot = table[at];
    if (slot == 0 || event->items[slot - 1].key == key) return slot;
  }
}

void index_add(Event *event, guint index) {
  // Grows before the insertion so that the table stays at most half full. The first key makes 8
  // slots; the fifth distinct key finds 2 * 5 > 8 and makes 16. Doubling from 8 keeps the size a
  // power of two.
  if (2 * (event->keys + 1) > event->first_index.size()) {
    std::vector<guint> old(std::max<size_t>(8, 2 * event->first_index.size()), 0);
    // After the swap the event has the larger, zeroed table and old has the previous slots, which
    // index_slot() then places anew, because a key's position depends on the table size.
    old.swap(event->first_index);
    for (guint slot : old)
      if (slot) index_slot(event, event->items[slot - 1].key.c_str()) = slot;
  }
  guint &slot = index_slot(event, event->items[index].key.c_str());
  // The key is already indexed by an earlier item, which must stay the one found.
  if (slot) return;
  slot = index + 1;
  ++event->keys;
}

const char *show(const gchar *s) { return s ? s : "(null)"; }

using Call = _SubscribeExpression::Call;
using Op = _SubscribeExpression::Op;

void add_test(SubscribeExpression *expr, TestKind kind, const gchar *key, const gchar *value) {
  guint32 k = expr->keep(key);
  guint32 v = expr->keep(value);
  expr->calls.push_back(Call{Op::Test, kind, k, v});
}

const char *test_name(TestKind kind) {
  switch (kind) {
    case TestKind::KeyValue: return "add_key_value";
    case TestKind::Key: return "add_key";
    case TestKind::Value: return "add_value";
    case TestKind::KeyNotValue: return "add_key_not_value";
    case TestKind::NotKey: return "add_not_key";
    case TestKind::NotValue: return "add_not_value";
  }
  return "";
}

// Null equals null and nothing else, so a test given a null value is met by an item without a
// value, not by one whose value is an empty string.
bool same(const OptString &a, const gchar *b) { return a ? b && *a == b : !b; }

// The first item of a repeated key wins, and a null key finds nothing.
const Item *find_item(const std::vector<Item> &items, const gchar *key) {
  for (const Item &item : items)
    if (key && item.key == key) return &item;
  return nullptr;
}

// Tells whether some item satisfies the positive form of the test; the negated kinds share the
// cases of their counterparts and are inverted in holds().
bool holds_positive(const SubscribeExpression *expr, const Call &t, const Event *event) {
  const gchar *key = expr->str(t.key);
  const gchar *value = expr->str(t.value);
  const gchar *name_space = expr->str(t.name_space);
  for (const Item &item : event->items) {
    switch (t.kind) {
      case TestKind::KeyValue:
      case TestKind::KeyNotValue:
        // Key, value and name space must agree within one single item. Without a name space on the
        // test, the item's own is not looked at.
        if (key && item.key == key && same(item.value, value) &&
            (!name_space || same(item.name_space, name_space)))
          return true;
        break;
      case TestKind::Key:
      case TestKind::NotKey:
        if (key && item.key == key) return true;
        break;
      case TestKind::Value:
      case TestKind::NotValue:
        if (same(item.value, value)) return true;
        break;
    }
  }
  return false;
}

// A negated test means that no item matches, not that some item differs. For
// add_key_not_value("a", "1"), an event with a=2 passes and so does one without a, but one with
// both a=1 and a=2 fails.
bool holds(const SubscribeExpression *expr, const Call &t, const Event *event) {
  bool positive = holds_positive(expr, t, event);
  switch (t.kind) {
    case TestKind::KeyValue:
    case TestKind::Key:
    case TestKind::Value:
      return positive;
    default:
      return !positive;
  }
}

}  // namespace

extern "C" {

SubscribeExpression *subscribe_expression_new(void) { return new _SubscribeExpression(); }

void subscribe_expression_free(SubscribeExpression *expr) { delete expr; }

void subscribe_expression_add_key_value(SubscribeExpression *expr, const gchar *key, const gchar *value) {
  g_return_if_fail(expr != nullptr);
  add_test(expr, TestKind::KeyValue, key, value);
}

void subscribe_expression_add_key(SubscribeExpression *expr, const gchar *key) {
  g_return_if_fail(expr != nullptr);
  add_test(expr, TestKind::Key, key, nullptr);
}

void subscribe_expression_add_value(SubscribeExpression *expr, const gchar *value) {
  g_return_if_fail(expr != nullptr);
  add_test(expr, TestKind::Value, nullptr, value);
}

void subscribe_expression_add_key_not_value(SubscribeExpression *expr, const gchar *key,
                                            const gchar *value) {
  g_return_if_fail(expr != nullptr);
  add_test(expr, TestKind::KeyNotValue, key, value);
}

void subscribe_expression_add_not_key(SubscribeExpression *expr, const gchar *key) {
  g_return_if_fail(expr != nullptr);
  add_test(expr, TestKind::NotKey, key, nullptr);
}

void subscribe_expression_add_not_value(SubscribeExpression *expr, const gchar *value) {
  g_return_if_fail(expr != nullptr);
  add_test(expr, TestKind::NotValue, nullptr, value);
}

void subscribe_expression_set_name_space(SubscribeExpression *expr, const gchar *key,
                                         const gchar *prefix) {
  g_return_if_fail(expr != nullptr);
  guint32 k = expr->keep(key);
  // A null prefix becomes kNone, which takes the name space condition off the test found below.
  guint32 p = expr->keep(prefix);
  // Applies to the newest test on that key in the current conjunction.
  for (auto it = expr->calls.rbegin(); it != expr->calls.rend() && it->op != Op::Or; ++it) {
    if (key && it->op == Op::Test && it->key != _SubscribeExpression::kNone &&
        strcmp(expr->str(it->key), key) == 0) {
      // The test itself is changed, so evaluation need not look at SetNameSpace calls. The search
      // runs backwards and stops at the last or(), so earlier conjunctions keep their name spaces.
      it->name_space = p;
      break;
    }
  }
  // Recorded for the log even when no test had that key. It must follow the loop, as push_back may
  // invalidate the iterator.
  expr->calls.push_back(Call{Op::SetNameSpace, TestKind::KeyValue, k, p});
}

void subscribe_expression_or(SubscribeExpression *expr) {
  g_return_if_fail(expr != nullptr);
  expr->calls.push_back(Call{Op::Or, TestKind::KeyValue, _SubscribeExpression::kNone,
                             _SubscribeExpression::kNone});
  ++expr->conjunctions;
}

// Writes one line per call in call order, such as "add_key_value(a, 1)", with absent strings shown
// as "(null)". The caller frees the result with g_free().
gchar *subscribe_expression_get_log(SubscribeExpression *expr) {
  g_return_val_if_fail(expr != nullptr, nullptr);
  std::string log;
  for (const Call &call : expr->calls) {
    bool two = true;
    switch (call.op) {
      case Op::Or:
        log += "or()\n";
        // Continues the outer loop, not the switch, so the argument list below is skipped.
        continue;
      case Op::SetNameSpace:
        log += "set_name_space";
        break;
      case Op::Test:
        log += test_name(call.kind);
        two = call.kind == TestKind::KeyValue || call.kind == TestKind::KeyNotValue;
        break;
    }
    log += '(';
    // add_value and add_not_value store no key, so their single argument is taken from value.
    bool keyed = call.op == Op::SetNameSpace ||
                 (call.kind != TestKind::Value && call.kind != TestKind::NotValue);
    log += show(expr->str(keyed ? call.key : call.value));
    if (two) {
      log += ", ";
      log += show(expr->str(call.value));
    }
    log += ")\n";
  }
  return g_strdup(log.c_str());
}

gboolean subscribe_expression_matches(SubscribeExpression *expr, Event *event) {
  g_return_val_if_fail(expr != nullptr && event != nullptr, FALSE);
  // An OR of the conjunctions between or() calls, each an AND of its tests.
  bool all = true;
  for (const Call &call : expr->calls) {
    if (call.op == Op::Or) {
      // The conjunction just closed held, so the later ones cannot change the result.
      if (all) return TRUE;
      all = true;
    } else if (call.op == Op::Test && all) {
      // Skipped once a test of this conjunction has failed; the next or() sets all back to true.
      all = holds(expr, call, event);
    }
  }
  // The last conjunction has no or() after it and is decided here. One without tests holds, so a
  // new expression matches any event.
  return all;
}

guint subscribe_expression_get_n_conjunctions(SubscribeExpression *expr) {
  g_return_val_if_fail(expr != nullptr, 0);
  return expr->conjunctions;
}

// Both numbers count from zero, and index counts just the add_key_value tests of the chosen
// conjunction. With k=1 or (k=2 and j=3), conjunction 1 and index 1 give j and 3. Either output
// pointer may be null, and neither is written on FALSE. The strings are borrowed from the
// expression until its next call is added.
gboolean subscribe_expression_get_key_value(SubscribeExpression *expr, guint conjunction,
                                            guint index, const gchar **key, const gchar **value) {
  g_return_val_if_fail(expr != nullptr, FALSE);
  for (const Call &call : expr->calls) {
    if (call.op == Op::Or) {
      // An or() met while conjunction is 0 ends the one asked for, before index was used up.
      // Otherwise one conjunction has been passed.
      if (conjunction-- == 0) return FALSE;
      continue;
    }
    if (conjunction > 0 || call.op != Op::Test || call.kind != TestKind::KeyValue) continue;
    if (index-- > 0) continue;
    if (key) *key = expr->str(call.key);
    if (value) *value = expr->str(call.value);
    return TRUE;
  }
  return FALSE;
}

// ---- Events ----

Event *event_new(void) { return new _Event(); }

guint event_add_item(Event *event, const gchar *key, const gchar *value, const gchar *name_space) {
  g_return_val_if_fail(event != nullptr && key != nullptr, 0);
  // The item goes in before it is indexed, because index_add() reads the key from items. Growing
  // items can move its strings, so pointers obtained earlier from the getters must not be used
  // after this.
  event->items.push_back(Item{key, opt(value), opt(name_space), {}});
  guint index = static_cast<guint>(event->items.size() - 1);
  index_add(event, index);
  return index;
}

void event_add_item_tag(Event *event, guint index, const gchar *tag) {
  g_return_if_fail(event != nullptr && index < event->items.size() && tag != nullptr);
  event->items[index].tags.emplace_back(tag);
}

void event_add_tag(Event *event, const gchar *tag) {
  g_return_if_fail(event != nullptr && tag != nullptr);
  event->tags.emplace_back(tag);
}

void event_set_internal(Event *event, gboolean internal) { event->internal = internal; }
void event_set_property(Event *event, gboolean property) { event->property = property; }
void event_set_payload(Event *event, const gchar *payload) {
  // Assigning a null pointer to a std::string is undefined, hence the substitute.
  event->inspectable.payload = payload ? payload : "";
}
void event_set_global_id(Event *event, guint64 id) { event->global_id = id; }

gboolean event_is_internal(Event *event) { return event->internal; }
gboolean event_is_property(Event *event) { return event->property; }
gboolean event_has_tag(Event *event, const gchar *tag) { return has(event->tags, tag); }
// Counts items, not distinct keys: a key added twice counts twice, and event_get_key_at() returns
// it at both positions.
guint event_get_key_count(Event *event) { return static_cast<guint>(event->items.size()); }

const gchar *event_get_key_at(Event *event, guint index) {
  return index < event->items.size() ? event->items[index].key.c_str() : nullptr;
}

gint event_get_index(Event *event, const gchar *key) {
  // An event without items has no table yet, and index_slot() cannot probe an empty one.
  if (!key || event->first_index.empty()) return -1;
  guint slot = index_slot(event, key);
  // Slots hold the position plus one, so a free slot, 0, becomes -1 for an absent key and slot 1
  // becomes position 0.
  return static_cast<gint>(slot) - 1;
}

const gchar *event_get_value_at(Event *event, guint index) {
  return index < event->items.size() ? c_str(event->items[index].value) : nullptr;
}

const gchar *event_get_name_space_at(Event *event, guint index) {
  return index < event->items.size() ? c_str(event->items[index].name_space) : nullptr;
}

gboolean event_has_tag_at(Event *event, guint index, const gchar *tag) {
  // Looks at the tags of this one item; those set on the event as a whole are kept apart and
  // answered by event_has_tag().
  return index < event->items.size() && has(event->items[index].tags, tag);
}

const gchar *event_get_value(Event *event, const gchar *key) {
  const Item *item = find_item(event->items, key);
  return item ? c_str(item->value) : nullptr;
}

const gchar *event_get_name_space(Event *event, const gchar *key) {
  const Item *item = find_item(event->items, key);
  return item ? c_str(item->name_space) : nullptr;
}

// Points into the event, so it ends with the event and must not be freed by itself.
Inspectable *event_get_inspectable(Event *event) { return &event->inspectable; }

gboolean inspectable_is_equal(Inspectable *a, Inspectable *b) {
  return a && b && a->payload == b->payload;
}

// A deep copy, global id and payload included; the caller owns it and releases it with
// event_free().
Event *event_copy(Event *event) { return new _Event(*event); }
void event_free(Event *event) { delete event; }
guint64 event_get_global_id(Event *event) { return event->global_id; }

// ---- Notifications ----

Notification *notification_new(void) { return new _Notification(); }
void notification_free(Notification *notification) { delete notification; }

void notification_add_item(Notification *notification, const gchar *key, const gchar *value,
                           const gchar *name_space) {
  g_return_if_fail(notification != nullptr && key != nullptr);
  notification->items.push_back(Item{key, opt(value), opt(name_space), {}});
}

void notification_set_internal(Notification *notification, gboolean internal) {
  notification->internal = internal;
}
void notification_set_type_deleted(Notification *notification, gboolean deleted) {
  notification->deleted = deleted;
}
gboolean notification_is_internal(Notification *notification) { return notification->internal; }
gboolean notification_is_type_deleted(Notification *notification) { return notification->deleted; }

const gchar *notification_get_value(Notification *notification, const gchar *key) {
  // Notifications have no index, so this scans the items from the first one.
  const Item *item = find_item(notification->items, key);
  return item ? c_str(item->value) : nullptr;
}

const gchar *notification_get_name_space(Notification *notification, const gchar *key) {
  const Item *item = find_item(notification->items, key);
  return item ? c_str(item->name_space) : nullptr;
}

}  // extern "C"
