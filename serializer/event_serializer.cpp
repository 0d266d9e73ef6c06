// SPDX-License-Identifier: LGPL-2.1-or-later
// The event serializer: the last event of every property instance seen,
// newest first, and the verdict for each new event.
//
// Finding the stored copy of an event's instance walks the list, newest
// first, and takes the first copy that same_property_instance accepts. To
// keep that independent of how many copies are stored, every copy whose
// keys are distinct is also filed under an identity signature: a hash of
// its keys, their namespaces, their three tags and the values of its
// identity items, taken over the items in any order. When the keys of an
// event are distinct, every copy that can be its instance has the same key
// set and so the same signature, so only the copies under that signature
// need the exact test. Every other event (repeated keys, an absent key)
// falls back to the walk.
//
// Copies enter only at the head of the list, so a chain of copies that is
// kept newest first by pushing at its front stays in list order: the first
// copy of a chain that passes the exact test is the one the walk would find.
#include <glib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "serializer/serializer.h"

namespace {

struct Stored {
  Event *copy;
  guint64 global_id;
  guint64 signature;
  bool indexed;  // filed under signature
  // The list of all copies, newest first.
  Stored *prev;
  Stored *next;
  // The copies with the same signature, newest first.
  Stored *sig_prev;
  Stored *sig_next;
  // The copies with the same global identifier, newest first.
  Stored *id_prev;
  Stored *id_next;
};

using Chains = std::unordered_map<guint64, Stored *>;

template <Stored *Stored::*Prev, Stored *Stored::*Next>
void chain_push_front(Stored *&head, Stored *s) {
  s->*Prev = nullptr;
  s->*Next = head;
  if (head) head->*Prev = s;
  head = s;
}

template <Stored *Stored::*Prev, Stored *Stored::*Next>
void chain_unlink(Stored *&head, Stored *s) {
  if (s->*Prev)
    (s->*Prev)->*Next = s->*Next;
  else
    head = s->*Next;
  if (s->*Next) (s->*Next)->*Prev = s->*Prev;
  s->*Prev = s->*Next = nullptr;
}

template <Stored *Stored::*Prev, Stored *Stored::*Next>
void chains_push_front(Chains &chains, guint64 key, Stored *s) {
  chain_push_front<Prev, Next>(chains[key], s);
}

template <Stored *Stored::*Prev, Stored *Stored::*Next>
void chains_unlink(Chains &chains, guint64 key, Stored *s) {
  if (s->*Prev) {
    Stored *unused = nullptr;  // s is not the head: the map entry stays
    chain_unlink<Prev, Next>(unused, s);
    return;
  }
  auto it = chains.find(key);
  g_assert(it != chains.end() && it->second == s);
  chain_unlink<Prev, Next>(it->second, s);
  if (!it->second) chains.erase(it);
}

// splitmix64's finalizer.
guint64 mix(guint64 x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

constexpr guint64 kAbsent = 0x6a09e667f3bcc909ULL;

// FNV-1a; an absent string hashes apart from every present one.
guint64 hash_string(const gchar *s) {
  if (!s) return kAbsent;
  guint64 h = 0xcbf29ce484222325ULL;
  for (; *s; ++s) h = (h ^ static_cast<guchar>(*s)) * 0x100000001b3ULL;
  return h;
}

// What the instance test reads of the new event, read once per call.
struct ItemView {
  const gchar *key;
  const gchar *name_space;
  const gchar *value;  // read for identity items only
  guint tags;          // kData | kKey | kSource
  bool identity;       // tagged key or source, or a topic level
};

constexpr guint kData = 1, kKey = 2, kSource = 4;

struct EventView {
  std::vector<ItemView> items;
  bool decidable;  // the keys are distinct, so the signature finds every candidate
  guint64 signature;
};

guint item_tags(Event *event, guint i) {
  return (event_has_tag_at(event, i, kolm::kTagData) ? kData : 0) |
         (event_has_tag_at(event, i, kolm::kTagKey) ? kKey : 0) |
         (event_has_tag_at(event, i, kolm::kTagSource) ? kSource : 0);
}

// Reads the items of event into view and computes its signature.
// key_hashes is scratch.
void view_event(Event *event, EventView &view, std::vector<guint64> &key_hashes) {
  guint n = event_get_key_count(event);
  view.items.clear();
  key_hashes.clear();
  bool keys_present = true;
  guint64 sum = 0;
  for (guint i = 0; i < n; ++i) {
    ItemView item{};
    item.key = event_get_key_at(event, i);
    item.name_space = event_get_name_space_at(event, i);
    item.tags = item_tags(event, i);
    item.identity = (item.tags & (kKey | kSource)) != 0 || kolm::is_topic_level_key(item.key);
    if (item.identity) item.value = event_get_value_at(event, i);
    view.items.push_back(item);
    if (!item.key) {
      keys_present = false;
      continue;
    }
    guint64 hk = hash_string(item.key);
    key_hashes.push_back(hk);
    guint64 h = mix(hk ^ (hash_string(item.name_space) + 0x9e3779b97f4a7c15ULL));
    h = mix(h ^ (item.tags + 1));
    if (item.identity) h = mix(h ^ hash_string(item.value));
    sum += h;
  }
  // Keys whose hashes are distinct are distinct; a collision between two
  // different keys only costs a walk.
  std::sort(key_hashes.begin(), key_hashes.end());
  view.decidable =
      keys_present && std::adjacent_find(key_hashes.begin(), key_hashes.end()) == key_hashes.end();
  view.signature = view.decidable ? mix(sum ^ n) : 0;
}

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

}  // namespace

struct _KolmEventSerializer {
  Stored *properties = nullptr;
  Chains by_signature;
  Chains by_global_id;
  EventView view;                   // the event being handled
  std::vector<guint64> key_hashes;  // scratch of view_event
};

namespace {

void store(KolmEventSerializer *serializer, Event *event, const EventView &view) {
  auto *s = new Stored{};
  s->copy = event_copy(event);
  s->global_id = event_get_global_id(s->copy);
  s->signature = view.signature;
  s->indexed = view.decidable;
  chain_push_front<&Stored::prev, &Stored::next>(serializer->properties, s);
  if (s->indexed)
    chains_push_front<&Stored::sig_prev, &Stored::sig_next>(serializer->by_signature, s->signature, s);
  chains_push_front<&Stored::id_prev, &Stored::id_next>(serializer->by_global_id, s->global_id, s);
}

void remove(KolmEventSerializer *serializer, Stored *s) {
  chain_unlink<&Stored::prev, &Stored::next>(serializer->properties, s);
  if (s->indexed)
    chains_unlink<&Stored::sig_prev, &Stored::sig_next>(serializer->by_signature, s->signature, s);
  chains_unlink<&Stored::id_prev, &Stored::id_next>(serializer->by_global_id, s->global_id, s);
  event_free(s->copy);
  delete s;
}

Stored *find_instance(KolmEventSerializer *serializer, const EventView &view) {
  if (view.decidable) {
    auto it = serializer->by_signature.find(view.signature);
    if (it == serializer->by_signature.end()) return nullptr;
    for (Stored *s = it->second; s; s = s->sig_next)
      if (same_instance(view, s->copy)) return s;
    return nullptr;
  }
  for (Stored *s = serializer->properties; s; s = s->next)
    if (same_instance(view, s->copy)) return s;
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

bool same_property_instance(Event *event, Event *stored) {
  EventView view;
  std::vector<guint64> scratch;
  view_event(event, view, scratch);
  return same_instance(view, stored);
}

std::vector<Event *> event_serializer_stored(KolmEventSerializer *serializer) {
  std::vector<Event *> out;
  for (Stored *s = serializer->properties; s; s = s->next) out.push_back(s->copy);
  return out;
}

namespace {

// Walks a chain from its head and checks it is exactly `expected`, with
// consistent back links.
template <Stored *Stored::*Prev, Stored *Stored::*Next>
bool chain_is(Stored *head, const std::vector<Stored *> &expected) {
  Stored *prev = nullptr;
  size_t k = 0;
  for (Stored *s = head; s; prev = s, s = s->*Next, ++k)
    if (k >= expected.size() || s != expected[k] || s->*Prev != prev) return false;
  return k == expected.size();
}

}  // namespace

bool event_serializer_index_is_consistent(KolmEventSerializer *serializer) {
  std::map<guint64, std::vector<Stored *>> by_signature;
  std::map<guint64, std::vector<Stored *>> by_global_id;
  EventView view;
  std::vector<guint64> scratch;
  Stored *prev = nullptr;
  for (Stored *s = serializer->properties; s; prev = s, s = s->next) {
    if (s->prev != prev) return false;
    view_event(s->copy, view, scratch);
    if (view.decidable != s->indexed || (view.decidable && view.signature != s->signature))
      return false;
    if (s->global_id != event_get_global_id(s->copy)) return false;
    if (s->indexed) by_signature[s->signature].push_back(s);
    by_global_id[s->global_id].push_back(s);
  }
  auto chains_are = [](const Chains &chains, const auto &expected, auto check) {
    if (chains.size() != expected.size()) return false;
    for (const auto &[key, list] : expected) {
      auto it = chains.find(key);
      if (it == chains.end() || !check(it->second, list)) return false;
    }
    return true;
  };
  return chains_are(serializer->by_signature, by_signature,
                    chain_is<&Stored::sig_prev, &Stored::sig_next>) &&
         chains_are(serializer->by_global_id, by_global_id,
                    chain_is<&Stored::id_prev, &Stored::id_next>);
}

}  // namespace kolm

extern "C" {

KolmEventSerializer *kolm_event_serializer_new(void) { return new _KolmEventSerializer(); }

KolmProperty kolm_event_serializer_handle_property(KolmEventSerializer *serializer, Event *event) {
  g_return_val_if_fail(serializer != nullptr, KOLM_PROPERTY_IGNORE);
  g_return_val_if_fail(event != nullptr, KOLM_PROPERTY_IGNORE);
  if (event_is_internal(event)) return KOLM_PROPERTY_IGNORE;
  if (!event_is_property(event)) return KOLM_PROPERTY_NOT_PROPERTY;

  EventView &view = serializer->view;
  view_event(event, view, serializer->key_hashes);
  Stored *same = find_instance(serializer, view);
  bool deletes = event_has_tag(event, kolm::kTagDelete);
  if (same) {
    if (deletes) {
      remove(serializer, same);
      return KOLM_PROPERTY_DELETED;
    }
    if (inspectable_is_equal(event_get_inspectable(event), event_get_inspectable(same->copy)))
      return KOLM_PROPERTY_IGNORE;
    remove(serializer, same);
    store(serializer, event, view);
    return KOLM_PROPERTY_CHANGED;
  }
  if (deletes) return KOLM_PROPERTY_IGNORE;
  store(serializer, event, view);
  return KOLM_PROPERTY_INITIALIZED;
}

void kolm_event_serializer_remove_from_list(KolmEventSerializer *serializer, Event *event) {
  g_return_if_fail(serializer != nullptr);
  g_return_if_fail(event != nullptr);
  auto it = serializer->by_global_id.find(event_get_global_id(event));
  if (it != serializer->by_global_id.end()) remove(serializer, it->second);
}

void kolm_event_serializer_reset_properties(KolmEventSerializer *serializer) {
  g_return_if_fail(serializer != nullptr);
  for (Stored *s = serializer->properties; s;) {
    Stored *next = s->next;
    event_free(s->copy);
    delete s;
    s = next;
  }
  serializer->properties = nullptr;
  serializer->by_signature.clear();
  serializer->by_global_id.clear();
}

void kolm_event_serializer_free(KolmEventSerializer *serializer) {
  if (!serializer) return;
  kolm_event_serializer_reset_properties(serializer);
  delete serializer;
}

}  // extern "C"
