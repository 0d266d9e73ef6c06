// SPDX-License-Identifier: LGPL-2.1-or-later
// The event serializer's state: its unit works on it, and the checks that
// tests make of it read it.
#pragma once

#include <glib.h>

#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "serializer/serializer.h"

namespace kolm::event_store {

struct Stored;

// One place of a stored copy in one of the serializer's lists.
struct Link {
  Stored *owner;
  Link *prev;
  Link *next;
};

struct Chain {
  Link *head = nullptr;
  size_t size = 0;
};

template <typename Map>
using Entry = typename Map::value_type;  // its address survives rehashing

// The texts of the indexes are an item count followed by what it counts,
// kept with their hash. They are looked up as a count and a view of the
// rest with its hash, so that a lookup allocates nothing, a first item's
// text is read in place inside the identity, and no text is hashed twice.
// Equal hashes only share a bucket: a text is always compared whole.
struct Text {
  std::string text;
  size_t hash;
};

struct TextKey {
  gsize count;
  std::string_view rest;
  size_t hash;
};

inline size_t text_hash(gsize count, std::string_view rest) {
  return std::hash<std::string_view>{}(rest) ^ (count * 0x9e3779b97f4a7c15ULL);
}

// A text seen as its count and the rest.
struct TextParts {
  gsize count;
  std::string_view rest;
};

inline TextParts text_parts(std::string_view text) {
  gsize n;
  memcpy(&n, text.data(), sizeof n);
  return {n, text.substr(sizeof n)};
}
inline TextParts text_parts(const Text &text) { return text_parts(text.text); }
inline TextParts text_parts(const TextKey &key) { return {key.count, key.rest}; }

struct TextHash {
  using is_transparent = void;
  size_t operator()(const Text &text) const { return text.hash; }
  size_t operator()(const TextKey &key) const { return key.hash; }
  size_t operator()(std::string_view text) const {
    TextParts parts = text_parts(text);
    return text_hash(parts.count, parts.rest);
  }
};

struct TextEqual {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A &a, const B &b) const {
    TextParts x = text_parts(a), y = text_parts(b);
    return x.count == y.count && x.rest == y.rest;
  }
};

using TextChains = std::unordered_map<Text, Chain, TextHash, TextEqual>;
using IdChains = std::unordered_map<guint64, Chain>;

// What the instance test reads of an item, read once per call.
struct ItemView {
  const gchar *key;
  const gchar *name_space;
  const gchar *value;  // read for identity items only
  guint tags;          // kData | kKey | kSource
  bool identity;       // tagged key or source, or a topic level
  gsize key_length;
  gsize name_space_length;  // when name_space is present
  gsize value_length;       // when value is present
};

struct EventView {
  std::vector<ItemView> items;
  // The first item of each key, in the order of their keys.
  std::vector<guint> firsts;
  bool keys_present;  // no item without a key
  bool distinct;      // no key twice
  // Every item agrees with the first item of its key (always so when the
  // keys are distinct); otherwise no copy can be the event's instance.
  bool consistent;
  std::string identity;  // the count, then the first item of every key
  size_t identity_hash;  // when identity_hashed
  bool identity_hashed;
};

// Reads the items of event into view. order is scratch.
void view_event(Event *event, EventView &view, std::vector<guint> &order);

// The list of the copies whose count is n and whose first item of a key is
// item.
std::string item_list_key(gsize n, const ItemView &item);

// The instance test: the new event (as read into view) against a stored
// copy. Each key of the event is looked up in the copy; the tests of an
// item are made in order and the first that fails decides.
bool same_instance(const EventView &view, Event *stored);

struct Stored {
  Event *copy;
  guint64 global_id;
  Link all;  // the list of all copies, newest first
  Link by_identity;
  Link by_global_id;
  // One per first item, for the events whose keys repeat.
  std::vector<Link> by_item;
  Entry<TextChains> *identity_entry;
  Entry<IdChains> *global_id_entry;
  std::vector<Entry<TextChains> *> item_entries;
};

}  // namespace kolm::event_store

struct _KolmEventSerializer {
  kolm::event_store::Chain properties;
  kolm::event_store::TextChains by_identity;
  kolm::event_store::TextChains by_item;
  kolm::event_store::IdChains by_global_id;
  // For each item count, how many copies have how many distinct keys: an
  // event whose keys repeat can be the instance of a copy with more
  // distinct keys only if there is one.
  std::unordered_map<gsize, std::map<gsize, gsize>> distinct_keys;
  kolm::event_store::EventView view;            // the event being handled
  std::vector<guint> order;  // scratch of view_event
  gatomicrefcount ref_count = 1;  // for bindings; kolm_event_serializer_free drops one
};
