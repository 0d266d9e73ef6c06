// SPDX-License-Identifier: LGPL-2.1-or-later
// The event serializer: the last event of every property instance seen,
// newest first, and the verdict for each new event.
//
// The stored copy of an event's instance is the newest copy that the
// instance test accepts. The test looks each key of the event up in the
// copy, where it finds the copy's first item of that key, so what a copy
// offers is its item count and its first item of every key: its key, its
// namespace, its three tags and, for identity items, its value. The
// serializer spells exactly that out as a text, the copy's identity, and
// finds copies through it, so that no call walks the stored copies:
//
//  - When the keys of an event are distinct, a copy is its instance
//    exactly when the two identities are equal (the same count, and every
//    first item agrees): the newest copy filed under the event's identity
//    is the answer.
//  - When a key repeats, a copy is its instance when the counts agree and
//    each of the event's keys has, in the copy, a first item equal to the
//    event's items of that key (so those must agree among themselves). The
//    copy may have further keys, so its identity can differ from the
//    event's; but only if some copy of that count has more distinct keys
//    than the event, which the serializer counts. When there is none, the
//    identity decides as above. Otherwise (every copy is also filed under
//    each of its first items, with its count) the shortest of the event's
//    lists is walked with the exact test: only copies sharing that very
//    item are ever looked at.
//
// The identities are compared as texts, never by their hashes alone, so
// copies whose hashes collide cost nothing more. Building an event's
// identity sorts its items by key: O(n log n) in its n items, and each copy
// takes memory in proportion to its own items.
//
// The common calls touch no index key: a repeat is one lookup; a change
// whose copy keeps its identity replaces the copy and moves it to the front
// of each of its lists; only a new instance or a removal adds or drops
// entries.
#include <glib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "serializer/event_serializer.h"

namespace kolm::event_store {
namespace {

void chain_push_front(Chain &chain, Link *link) {
  link->prev = nullptr;
  link->next = chain.head;
  if (chain.head) chain.head->prev = link;
  chain.head = link;
  ++chain.size;
}

void chain_unlink(Chain &chain, Link *link) {
  if (link->prev)
    link->prev->next = link->next;
  else
    chain.head = link->next;
  if (link->next) link->next->prev = link->prev;
  link->prev = link->next = nullptr;
  --chain.size;
}

TextKey text_key(gsize count, std::string_view rest) { return {count, rest, text_hash(count, rest)}; }

Text key_text(const TextKey &key) {
  Text out{std::string(sizeof(gsize) + key.rest.size(), '\0'), key.hash};
  memcpy(out.text.data(), &key.count, sizeof key.count);
  memcpy(out.text.data() + sizeof key.count, key.rest.data(), key.rest.size());
  return out;
}

template <typename Map>
Entry<Map> *chains_push_front(Map &map, const typename Map::key_type &key, Link *link) {
  Entry<Map> &entry = *map.try_emplace(key).first;
  chain_push_front(entry.second, link);
  return &entry;
}

Entry<TextChains> *text_chains_push_front(TextChains &map, const TextKey &key, Link *link) {
  auto it = map.find(key);
  if (it == map.end()) it = map.emplace(key_text(key), Chain{}).first;
  chain_push_front(it->second, link);
  return &*it;
}

void chain_move_to_front(Chain &chain, Link *link) {
  if (chain.head == link) return;
  chain_unlink(chain, link);
  chain_push_front(chain, link);
}

template <typename Map>
void chains_unlink(Map &map, Entry<Map> *entry, Link *link) {
  chain_unlink(entry->second, link);
  if (!entry->second.head) map.erase(entry->first);
}

constexpr guint kData = 1, kKey = 2, kSource = 4;

guint item_tags(Event *event, guint i) {
  return (event_has_tag_at(event, i, kolm::kTagData) ? kData : 0) |
         (event_has_tag_at(event, i, kolm::kTagKey) ? kKey : 0) |
         (event_has_tag_at(event, i, kolm::kTagSource) ? kSource : 0);
}

// The identity texts are written into a buffer sized beforehand, so that
// building one costs a few copies and no allocation once the buffer has
// grown to the largest identity seen.
class TextWriter {
 public:
  explicit TextWriter(std::string &out, gsize size) : out_(out) {
    out_.resize(size);
    p_ = out_.data();
  }
  void size(gsize n) {
    memcpy(p_, &n, sizeof n);
    p_ += sizeof n;
  }
  void byte(char c) { *p_++ = c; }
  void bytes(const gchar *s, gsize n) {
    memcpy(p_, s, n);
    p_ += n;
  }
  // Absent and empty strings are told apart.
  void string(const gchar *s, gsize n) {
    if (!s) {
      byte('\0');
      return;
    }
    byte('\1');
    size(n);
    bytes(s, n);
  }

 private:
  std::string &out_;
  char *p_;
};

constexpr gsize string_room(const gchar *s, gsize n) { return s ? 1 + sizeof(gsize) + n : 1; }

// The room append_item takes.
gsize item_room(const ItemView &item) {
  return sizeof(gsize) + item.key_length + string_room(item.name_space, item.name_space_length) + 1 +
         (item.identity ? string_room(item.value, item.value_length) : 1);
}

// What the instance test compares of an item, key included.
void append_item(TextWriter &out, const ItemView &item) {
  out.size(item.key_length);
  out.bytes(item.key, item.key_length);
  out.string(item.name_space, item.name_space_length);
  out.byte(static_cast<char>(item.tags));
  if (item.identity)
    out.string(item.value, item.value_length);
  else
    out.byte('\2');
}

bool same_fields(const ItemView &a, const ItemView &b) {
  return g_strcmp0(a.name_space, b.name_space) == 0 && a.tags == b.tags &&
         (!a.identity || g_strcmp0(a.value, b.value) == 0);
}

}  // namespace

// Reads the items of event into view. order is scratch.
void view_event(Event *event, EventView &view, std::vector<guint> &order) {
  guint n = event_get_key_count(event);
  view.items.clear();
  view.firsts.clear();
  view.keys_present = true;
  for (guint i = 0; i < n; ++i) {
    ItemView item{};
    item.key = event_get_key_at(event, i);
    item.name_space = event_get_name_space_at(event, i);
    if (item.name_space) item.name_space_length = strlen(item.name_space);
    item.tags = item_tags(event, i);
    item.identity = (item.tags & (kKey | kSource)) != 0 || kolm::is_topic_level_key(item.key);
    if (item.identity) item.value = event_get_value_at(event, i);
    if (item.value) item.value_length = strlen(item.value);
    if (item.key)
      item.key_length = strlen(item.key);
    else
      view.keys_present = false;
    view.items.push_back(item);
  }
  view.distinct = view.consistent = true;
  // Items with equal keys become neighbours, the first one first. An item
  // without a key is found by no lookup, so it has no place here.
  order.clear();
  for (guint i = 0; i < n; ++i)
    if (view.items[i].key) order.push_back(i);
  const std::vector<ItemView> &items = view.items;
  std::sort(order.begin(), order.end(), [&items](guint a, guint b) {
    const ItemView &x = items[a], &y = items[b];
    if (x.key_length != y.key_length) return x.key_length < y.key_length;
    int c = memcmp(x.key, y.key, x.key_length);
    return c != 0 ? c < 0 : a < b;
  });
  for (size_t k = 0; k < order.size(); ++k) {
    const ItemView &item = items[order[k]];
    if (k > 0) {
      const ItemView &first = items[view.firsts.back()];
      if (first.key_length == item.key_length && memcmp(first.key, item.key, item.key_length) == 0) {
        view.distinct = false;
        if (!same_fields(first, item)) view.consistent = false;
        continue;
      }
    }
    view.firsts.push_back(order[k]);
  }
  gsize room = sizeof(gsize);
  for (guint i : view.firsts) room += item_room(items[i]);
  view.identity_hashed = false;
  TextWriter out(view.identity, room);
  out.size(n);
  for (guint i : view.firsts) append_item(out, items[i]);
}

// The list of the copies whose count is n and whose first item of a key is
// item.
std::string item_list_key(gsize n, const ItemView &item) {
  std::string out;
  TextWriter writer(out, sizeof(gsize) + item_room(item));
  writer.size(n);
  append_item(writer, item);
  return out;
}

namespace {

// The key of the identity of view, hashed once per event.
TextKey identity_key(EventView &view) {
  gsize n = view.items.size();
  std::string_view rest = std::string_view(view.identity).substr(sizeof(gsize));
  if (!view.identity_hashed) {
    view.identity_hash = text_hash(n, rest);
    view.identity_hashed = true;
  }
  return {n, rest, view.identity_hash};
}

// The entry of the identity of view, if there is one. Up to a few
// entries are compared whole, which costs less than hashing the identity.
TextChains::iterator find_identity(TextChains &map, EventView &view) {
  constexpr size_t kCompareAtMost = 8;
  if (map.size() <= kCompareAtMost) {
    for (auto it = map.begin(); it != map.end(); ++it)
      if (it->first.text == view.identity) return it;
    return map.end();
  }
  return map.find(identity_key(view));
}

// The keys of the item lists of view, each the count and the text of a
// first item, which the identity holds in the order of view.firsts.
template <typename F>
void for_each_item_list_key(const EventView &view, F f) {
  gsize n = view.items.size();
  std::string_view rest = std::string_view(view.identity).substr(sizeof(gsize));
  gsize at = 0;
  for (guint i : view.firsts) {
    gsize length = item_room(view.items[i]);
    if (!f(text_key(n, rest.substr(at, length)))) return;
    at += length;
  }
}

}  // namespace

// The instance test: the new event (as read into view) against a stored
// copy. Each key of the event is looked up in the copy; the tests of an
// item are made in order and the first that fails decides.
bool same_instance(const EventView &view, Event *stored) {
  guint n = static_cast<guint>(view.items.size());
  if (event_get_key_count(stored) != n) return false;
  for (const ItemView &item : view.items) {
    gint j = event_get_index(stored, item.key);
    if (j < 0) return false;
    guint sj = static_cast<guint>(j);
    if (g_strcmp0(item.name_space, event_get_name_space_at(stored, sj)) != 0) return false;
    if (item_tags(stored, sj) != item.tags) return false;
    if (item.identity && g_strcmp0(item.value, event_get_value_at(stored, sj)) != 0) return false;
  }
  return true;
}

}  // namespace kolm::event_store

using namespace kolm::event_store;

namespace {

void store(KolmEventSerializer *serializer, Event *event, EventView &view) {
  auto *s = new Stored{};
  s->copy = event_copy(event);
  s->global_id = event_get_global_id(s->copy);
  s->all.owner = s->by_identity.owner = s->by_global_id.owner = s;
  chain_push_front(serializer->properties, &s->all);
  gsize n = view.items.size();
  auto identity = find_identity(serializer->by_identity, view);
  if (identity == serializer->by_identity.end())
    identity = serializer->by_identity.emplace(key_text(identity_key(view)), Chain{}).first;
  chain_push_front(identity->second, &s->by_identity);
  s->identity_entry = &*identity;
  s->global_id_entry = chains_push_front(serializer->by_global_id, s->global_id, &s->by_global_id);
  s->by_item.resize(view.firsts.size(), Link{s, nullptr, nullptr});
  s->item_entries.reserve(view.firsts.size());
  for_each_item_list_key(view, [serializer, s](const TextKey &key) {
    s->item_entries.push_back(
        text_chains_push_front(serializer->by_item, key, &s->by_item[s->item_entries.size()]));
    return true;
  });
  ++serializer->distinct_keys[n][view.firsts.size()];
}

void remove(KolmEventSerializer *serializer, Stored *s) {
  chain_unlink(serializer->properties, &s->all);
  chains_unlink(serializer->by_identity, s->identity_entry, &s->by_identity);
  chains_unlink(serializer->by_global_id, s->global_id_entry, &s->by_global_id);
  for (size_t k = 0; k < s->by_item.size(); ++k)
    chains_unlink(serializer->by_item, s->item_entries[k], &s->by_item[k]);
  gsize n = event_get_key_count(s->copy);
  auto counts = serializer->distinct_keys.find(n);
  auto count = counts->second.find(s->by_item.size());
  if (--count->second == 0) counts->second.erase(count);
  if (counts->second.empty()) serializer->distinct_keys.erase(counts);
  event_free(s->copy);
  delete s;
}

// A new state of s from event, whose identity is that of s: the same as
// removing s and storing event, without touching the indexes' keys.
void replace(KolmEventSerializer *serializer, Stored *s, Event *event) {
  Event *copy = event_copy(event);
  event_free(s->copy);
  s->copy = copy;
  chain_move_to_front(serializer->properties, &s->all);
  chain_move_to_front(s->identity_entry->second, &s->by_identity);
  for (size_t k = 0; k < s->by_item.size(); ++k)
    chain_move_to_front(s->item_entries[k]->second, &s->by_item[k]);
  guint64 global_id = event_get_global_id(copy);
  if (global_id == s->global_id) {
    chain_move_to_front(s->global_id_entry->second, &s->by_global_id);
    return;
  }
  chains_unlink(serializer->by_global_id, s->global_id_entry, &s->by_global_id);
  s->global_id = global_id;
  s->global_id_entry = chains_push_front(serializer->by_global_id, global_id, &s->by_global_id);
}

Stored *find_instance(KolmEventSerializer *serializer, EventView &view) {
  if (!view.keys_present || !view.consistent) return nullptr;
  // A copy with the event's identity is its instance. When the keys are
  // distinct, or when no copy of the same count has more distinct keys than
  // the event, no other copy can be.
  gsize n = view.items.size();
  bool only_identity = view.distinct;
  if (!only_identity) {
    auto counts = serializer->distinct_keys.find(n);
    only_identity = counts == serializer->distinct_keys.end() ||
                    counts->second.upper_bound(view.firsts.size()) == counts->second.end();
  }
  if (only_identity) {
    auto it = find_identity(serializer->by_identity, view);
    return it == serializer->by_identity.end() ? nullptr : it->second.head->owner;
  }
  // Every instance is in the list of each first item of the event: walk
  // the shortest one.
  const Chain *shortest = nullptr;
  bool all_found = true;
  for_each_item_list_key(view, [serializer, &shortest, &all_found](const TextKey &key) {
    auto it = serializer->by_item.find(key);
    if (it == serializer->by_item.end()) return all_found = false;
    if (!shortest || it->second.size < shortest->size) shortest = &it->second;
    return true;
  });
  if (!all_found) return nullptr;
  for (const Link *l = shortest->head; l; l = l->next)
    if (same_instance(view, l->owner->copy)) return l->owner;
  return nullptr;
}

}  // namespace

namespace kolm {

bool is_topic_level_key(const gchar *key) {
  if (!key || strncmp(key, "topic", 5) != 0) return false;
  const gchar *p = key + 5;
  if (!g_ascii_isdigit(*p)) return false;
  ++p;
  if (g_ascii_isdigit(*p)) ++p;
  if (!*p) return true;
  // "$" also matches before a final line break, which for GLib's regular
  // expressions is any of CR, LF, CRLF, VT, FF, NEL, LS and PS.
  static const char *const breaks[] = {"\n", "\r", "\r\n", "\v", "\f",
                                       "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"};
  for (const char *b : breaks)
    if (strcmp(p, b) == 0) return true;
  return false;
}

}  // namespace kolm

extern "C" {

KolmEventSerializer *kolm_event_serializer_new(void) noexcept { return new _KolmEventSerializer(); }

KolmProperty kolm_event_serializer_handle_property(KolmEventSerializer *serializer, Event *event) noexcept {
  g_return_val_if_fail(serializer != nullptr, KOLM_PROPERTY_IGNORE);
  g_return_val_if_fail(event != nullptr, KOLM_PROPERTY_IGNORE);
  if (event_is_internal(event)) return KOLM_PROPERTY_IGNORE;
  if (!event_is_property(event)) return KOLM_PROPERTY_NOT_PROPERTY;

  EventView &view = serializer->view;
  view_event(event, view, serializer->order);
  Stored *same = find_instance(serializer, view);
  bool deletes = event_has_tag(event, kolm::kTagDelete);
  if (same) {
    if (deletes) {
      remove(serializer, same);
      return KOLM_PROPERTY_DELETED;
    }
    if (inspectable_is_equal(event_get_inspectable(event), event_get_inspectable(same->copy)))
      return KOLM_PROPERTY_IGNORE;
    if (same->identity_entry->first.text == view.identity) {
      replace(serializer, same, event);
    } else {
      remove(serializer, same);
      store(serializer, event, view);
    }
    return KOLM_PROPERTY_CHANGED;
  }
  if (deletes) return KOLM_PROPERTY_IGNORE;
  store(serializer, event, view);
  return KOLM_PROPERTY_INITIALIZED;
}

void kolm_event_serializer_remove_from_list(KolmEventSerializer *serializer, Event *event) noexcept {
  g_return_if_fail(serializer != nullptr);
  g_return_if_fail(event != nullptr);
  auto it = serializer->by_global_id.find(event_get_global_id(event));
  if (it != serializer->by_global_id.end()) remove(serializer, it->second.head->owner);
}

void kolm_event_serializer_reset_properties(KolmEventSerializer *serializer) noexcept {
  g_return_if_fail(serializer != nullptr);
  for (Link *l = serializer->properties.head; l;) {
    Link *next = l->next;
    event_free(l->owner->copy);
    delete l->owner;
    l = next;
  }
  serializer->properties = Chain{};
  serializer->by_identity.clear();
  serializer->by_item.clear();
  serializer->by_global_id.clear();
  serializer->distinct_keys.clear();
}

void kolm_event_serializer_free(KolmEventSerializer *serializer) noexcept {
  if (!serializer || !g_atomic_ref_count_dec(&serializer->ref_count)) return;
  kolm_event_serializer_reset_properties(serializer);
  delete serializer;
}

}  // extern "C"
