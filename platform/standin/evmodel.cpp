// SPDX-License-Identifier: LGPL-2.1-or-later
// Stand-in for the event-model library: real enough to test against.
// Subscription expressions log every call and can be evaluated against
// events; events and notifications are built with the builders below.
#include "standin.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using OptString = std::optional<std::string>;

// Keeps NULL apart from the empty string: NULL becomes nullopt, "" a present but empty string.
// c_str() turns them back the same way, so a getter can return NULL for a value that was never
// given.
OptString opt(const gchar *s) { return s ? OptString(s) : std::nullopt; }
// The pointer is into the stored string. It is valid only until that string is changed, moved or
// freed; adding an item to an event can move its items and so end earlier borrowed pointers.
const gchar *c_str(const OptString &s) { return s ? s->c_str() : nullptr; }

struct Item {
  std::string key;
  OptString value;
  OptString name_space;
  std::vector<std::string> tags;
};

// A NULL tag is refused before the search, because comparing a std::string with a null pointer is
// undefined.
bool has(const std::vector<std::string> &tags, const gchar *tag) {
  return tag && std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// KeyNotValue, NotKey and NotValue are the negations of KeyValue, Key and Value. holds() relies on
// this pairing, so a new kind needs a case in holds_positive() and, if it is positive, in holds()
// as well.
enum class TestKind { KeyValue, Key, Value, KeyNotValue, NotKey, NotValue };

// Key or value is nullopt where the kind does not use it. The name space is filled in later by
// subscribe_expression_set_name_space(); while it is nullopt, a test accepts an item of any name
// space.
struct Test {
  TestKind kind;
  OptString key;
  OptString value;
  OptString name_space;
};

// FNV-1a.
guint key_hash(const gchar *key) {
  guint32 h = 2166136261u;
  // The cast to an unsigned byte matters: where char is signed, a byte from 0x80 up would
  // otherwise be sign-extended and flip the upper bits of the hash as well.
  for (const gchar *p = key; *p; ++p) h = (h ^ static_cast<guchar>(*p)) * 16777619u;
  return h;
}

}  // namespace

struct _Inspectable {
  std::string payload;
};

struct _Event {
  std::vector<Item> items;
  // The first item of each key: a lookup by key costs the same however
  // many items the event has, as on the device's platform. An open
  // addressed table of item indexes plus one (0: free), at most half full,
  // so that copying an event copies one array.
  std::vector<guint> first_index;
  // Counts distinct keys, which are the used slots of first_index, and not items: items a, b, a
  // make it 2.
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

struct _SubscribeExpression {
  // One empty conjunction from the start, so that back() is valid before any call to
  // subscribe_expression_or().
  std::vector<std::vector<Test>> conjunctions{1};
  std::string log;
};

namespace {

// The slot of key in the index of event: the one holding its first item,
// or the free slot where it would go.
guint &index_slot(Event *event, const gchar *key) {
  auto &table = event->first_index;
  // Works as a mask because index_add() keeps the size a power of two. An empty table has no slot
  // to return, so callers must rule it out first.
  size_t mask = table.size() - 1;
  // Linear probing that wraps at the end. It stops because a table at most half full has a free
  // slot, and since items are never removed, a free slot proves that the key is absent.
  for (size_t at = key_hash(key) & mask;; at = (at + 1) & mask) {
    guint &slot = table[at];
    if (slot == 0 || event->items[slot - 1].key == key) return slot;
  }
}

// Must run after the item is in event->items, as both the key and the comparisons are read from
// there. A repeated key changes no slot, so the first item keeps its place.
void index_add(Event *event, guint index) {
  // Grows before the insertion would take the table past half full. The first key makes 8 slots;
  // with 4 keys in 8 slots the next call sees 2 * 5 > 8 and doubles to 16.
  if (2 * (event->keys + 1) > event->first_index.size()) {
    std::vector<guint> old(std::max<size_t>(8, 2 * event->first_index.size()), 0);
    // After the swap old holds the former slots and the event has the larger, zeroed table. Each
    // used slot is then placed anew, since the mask and with it the positions have changed; the
    // number of keys stays the same.
    old.swap(event->first_index);
    for (guint slot : old)
      if (slot) index_slot(event, event->items[slot - 1].key.c_str()) = slot;
  }
  // Taken only after any growth, as replacing the table would leave the reference dangling.
  guint &slot = index_slot(event, event->items[index].key.c_str());
  if (slot) return;
  slot = index + 1;
  ++event->keys;
}

const char *show(const gchar *s) { return s ? s : "(null)"; }

// two says whether the call has a second argument, as b alone cannot: a NULL value must still be
// printed, as in "add_key_value(a, (null))".
void log_call(SubscribeExpression *expr, const char *name, const gchar *a, const gchar *b = nullptr,
              bool two = false) {
  expr->log += name;
  expr->log += '(';
  expr->log += show(a);
  if (two) {
    expr->log += ", ";
    expr->log += show(b);
  }
  expr->log += ")\n";
}

void add_test(SubscribeExpression *expr, TestKind kind, const gchar *key, const gchar *value) {
  expr->conjunctions.back().push_back(Test{kind, opt(key), opt(value), std::nullopt});
}

// Scans in order, so the first of several items with the same key wins, as in the index of an
// event. A NULL key finds nothing. Notifications have no index and depend on this scan.
const Item *find_item(const std::vector<Item> &items, const gchar *key) {
  for (const Item &item : items)
    if (key && item.key == key) return &item;
  return nullptr;
}

// Tells whether at least one item satisfies the positive form of the test, so each negated kind
// shares a case with its counterpart. Only the two kinds with both key and value compare the name
// space.
bool holds_positive(const Test &t, const Event *event) {
  for (const Item &item : event->items) {
    switch (t.kind) {
      case TestKind::KeyValue:
      case TestKind::KeyNotValue:
        if (t.key && item.key == *t.key && item.value == t.value &&
            (!t.name_space || item.name_space == t.name_space))
          return true;
        break;
      case TestKind::Key:
      case TestKind::NotKey:
        if (t.key && item.key == *t.key) return true;
        break;
      case TestKind::Value:
      case TestKind::NotValue:
        // Compares optionals: an absent value equals only another absent value, never the empty
        // string.
        if (item.value == t.value) return true;
        break;
    }
  }
  return false;
}

// A negated test holds when no item matches its positive form, not when some item differs. For the
// items a=1 and a=2, KeyNotValue(a, 1) fails because of the first; for an event without the key a
// it holds.
bool holds(const Test &t, const Event *event) {
  bool positive = holds_positive(t, event);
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
  log_call(expr, "add_key_value", key, value, true);
  add_test(expr, TestKind::KeyValue, key, value);
}

void subscribe_expression_add_key(SubscribeExpression *expr, const gchar *key) {
  g_return_if_fail(expr != nullptr);
  log_call(expr, "add_key", key);
  add_test(expr, TestKind::Key, key, nullptr);
}

void subscribe_expression_add_value(SubscribeExpression *expr, const gchar *value) {
  g_return_if_fail(expr != nullptr);
  log_call(expr, "add_value", value);
  add_test(expr, TestKind::Value, nullptr, value);
}

void subscribe_expression_add_key_not_value(SubscribeExpression *expr, const gchar *key,
                                            const gchar *value) {
  g_return_if_fail(expr != nullptr);
  log_call(expr, "add_key_not_value", key, value, true);
  add_test(expr, TestKind::KeyNotValue, key, value);
}

void subscribe_expression_add_not_key(SubscribeExpression *expr, const gchar *key) {
  g_return_if_fail(expr != nullptr);
  log_call(expr, "add_not_key", key);
  add_test(expr, TestKind::NotKey, key, nullptr);
}

void subscribe_expression_add_not_value(SubscribeExpression *expr, const gchar *value) {
  g_return_if_fail(expr != nullptr);
  log_call(expr, "add_not_value", value);
  add_test(expr, TestKind::NotValue, nullptr, value);
}

void subscribe_expression_set_name_space(SubscribeExpression *expr, const gchar *key,
                                         const gchar *prefix) {
  g_return_if_fail(expr != nullptr);
  log_call(expr, "set_name_space", key, prefix, true);
  // Applies to the newest test on that key in the current conjunction.
  auto &tests = expr->conjunctions.back();
  // Searches backwards so that of two tests on the same key the later one gets the prefix. If no
  // test has the key, the call leaves its mark in the log only. A NULL prefix takes the
  // restriction away again.
  for (auto it = tests.rbegin(); it != tests.rend(); ++it) {
    if (key && it->key == OptString(key)) {
      it->name_space = opt(prefix);
      return;
    }
  }
}

void subscribe_expression_or(SubscribeExpression *expr) {
  g_return_if_fail(expr != nullptr);
  expr->log += "or()\n";
  // Later tests go to this new conjunction, and name spaces can no longer be set on the earlier
  // ones. If nothing follows, it stays empty and matches every event.
  expr->conjunctions.emplace_back();
}

gchar *subscribe_expression_get_log(SubscribeExpression *expr) {
  g_return_val_if_fail(expr != nullptr, nullptr);
  return g_strdup(expr->log.c_str());
}

gboolean subscribe_expression_matches(SubscribeExpression *expr, Event *event) {
  g_return_val_if_fail(expr != nullptr && event != nullptr, FALSE);
  for (const auto &conjunction : expr->conjunctions) {
    // all_of is true for an empty range, which is what makes a conjunction without tests match.
    bool all = std::all_of(conjunction.begin(), conjunction.end(),
                           [event](const Test &t) { return holds(t, event); });
    if (all) return TRUE;
  }
  return FALSE;
}

guint subscribe_expression_get_n_conjunctions(SubscribeExpression *expr) {
  g_return_val_if_fail(expr != nullptr, 0);
  return expr->conjunctions.size();
}

gboolean subscribe_expression_get_key_value(SubscribeExpression *expr, guint conjunction,
                                            guint index, const gchar **key, const gchar **value) {
  g_return_val_if_fail(expr != nullptr, FALSE);
  if (conjunction >= expr->conjunctions.size()) return FALSE;
  for (const Test &t : expr->conjunctions[conjunction]) {
    if (t.kind != TestKind::KeyValue) continue;
    // Counts down over the key-value tests alone. With the tests KeyValue a, Key b, KeyValue c and
    // index 1, a lowers it to 0, b is passed over and c is returned.
    if (index-- > 0) continue;
    // Either output may be NULL if the caller does not want it. Both are left untouched when the
    // function returns FALSE.
    if (key) *key = c_str(t.key);
    if (value) *value = c_str(t.value);
    return TRUE;
  }
  return FALSE;
}

// ---- Events ----

Event *event_new(void) { return new _Event(); }

// Repeated keys are kept as separate items, reachable by index; a lookup by key gives the first.
// The returned index stays valid, as items are only ever appended.
guint event_add_item(Event *event, const gchar *key, const gchar *value, const gchar *name_space) {
  g_return_val_if_fail(event != nullptr && key != nullptr, 0);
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
  event->inspectable.payload = payload ? payload : "";
}
void event_set_global_id(Event *event, guint64 id) { event->global_id = id; }

gboolean event_is_internal(Event *event) { return event->internal; }
gboolean event_is_property(Event *event) { return event->property; }
gboolean event_has_tag(Event *event, const gchar *tag) { return has(event->tags, tag); }
guint event_get_key_count(Event *event) { return static_cast<guint>(event->items.size()); }

const gchar *event_get_key_at(Event *event, guint index) {
  return index < event->items.size() ? event->items[index].key.c_str() : nullptr;
}

gint event_get_index(Event *event, const gchar *key) {
  // An event without items has no table yet, and index_slot() cannot search an empty one.
  if (!key || event->first_index.empty()) return -1;
  guint slot = index_slot(event, key);
  // Slots hold the item index plus one, so item 0 is stored as 1 and returned as 0, while a free
  // slot gives -1.
  return static_cast<gint>(slot) - 1;
}

const gchar *event_get_value_at(Event *event, guint index) {
  return index < event->items.size() ? c_str(event->items[index].value) : nullptr;
}

const gchar *event_get_name_space_at(Event *event, guint index) {
  return index < event->items.size() ? c_str(event->items[index].name_space) : nullptr;
}

gboolean event_has_tag_at(Event *event, guint index, const gchar *tag) {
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

// Points into the event itself, so it must not be used after event_free().
Inspectable *event_get_inspectable(Event *event) { return &event->inspectable; }

gboolean inspectable_is_equal(Inspectable *a, Inspectable *b) {
  // Compares contents, not addresses: two events whose payload was never set are equal. NULL on
  // either side gives FALSE, even when both are NULL.
  return a && b && a->payload == b->payload;
}

// A deep copy, global id and payload included, which the caller frees with event_free(). The key
// index stays right in the copy because it holds positions, not pointers.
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
  const Item *item = find_item(notification->items, key);
  return item ? c_str(item->value) : nullptr;
}

const gchar *notification_get_name_space(Notification *notification, const gchar *key) {
  const Item *item = find_item(notification->items, key);
  return item ? c_str(item->name_space) : nullptr;
}

}  // extern "C"
