// SPDX-License-Identifier: LGPL-2.1-or-later
// Checks of the event serializer's state for tests, from outside the
// library: they read what serializer/event_serializer.h lays out.
#include "support/serializer_inspect.h"

#include <map>
#include <string>

#include "serializer/event_serializer.h"

namespace kolm::test {

using namespace kolm::event_store;

// Recomputes from the stored copies what the serializer's indexes should hold and compares that
// with what they do hold. The property chain is the reference: its links and size are checked
// first, then its owners feed the expected maps, which are matched against the live ones key by
// key. Tests can also compare two raw events directly and list the stored ones.
bool same_property_instance(Event *event, Event *stored) {
  EventView view;
  std::vector<guint> scratch;
  view_event(event, view, scratch);
  return same_instance(view, stored);
}

std::vector<Event *> event_serializer_stored(KolmEventSerializer *serializer) {
  std::vector<Event *> out;
  // No reference is taken here, so a caller must not use the pointers after their entries are
  // gone.
  for (Link *l = serializer->properties.head; l; l = l->next) out.push_back(l->owner->copy);
  return out;
}

namespace {

// The owners along a chain from its head, if its back links and size are
// consistent; otherwise nullopt-like: an empty vector and false.
bool chain_owners(const Chain &chain, std::vector<Stored *> *out) {
  out->clear();
  Link *prev = nullptr;
  for (Link *l = chain.head; l; prev = l, l = l->next) {
    // prev starts as null, so a head with a back link fails too.
    if (l->prev != prev) return false;
    out->push_back(l->owner);
  }
  return out->size() == chain.size;
}

template <typename Map, typename Key>
bool chains_are(const Map &chains, const std::map<Key, std::vector<Stored *>> &expected) {
  // With equal sizes and each expected key found, the live map can't hold an extra key, such as
  // one left with an emptied chain.
  if (chains.size() != expected.size()) return false;
  std::vector<Stored *> owners;
  for (const auto &[key, list] : expected) {
    auto it = chains.find(key);
    // Order counts: a chain must list its owners in the order of the property chain.
    if (it == chains.end() || !chain_owners(it->second, &owners) || owners != list) return false;
  }
  return true;
}

}  // namespace

bool event_serializer_index_is_consistent(KolmEventSerializer *serializer) {
  std::map<std::string, std::vector<Stored *>> by_identity, by_item;
  std::map<guint64, std::vector<Stored *>> by_global_id;
  EventView view;
  std::vector<guint> scratch;
  std::vector<Stored *> all;
  if (!chain_owners(serializer->properties, &all)) return false;
  for (Stored *s : all) {
    view_event(s->copy, view, scratch);
    if (s->global_id != event_get_global_id(s->copy)) return false;
    by_identity[view.identity].push_back(s);
    by_global_id[s->global_id].push_back(s);
    for (guint i : view.firsts) by_item[item_list_key(view.items.size(), view.items[i])].push_back(s);
  }
  std::map<gsize, std::map<gsize, gsize>> distinct_keys;
  // Two copies with 3 keys and 2 by_item entries each give {3: {2: 2}}.
  for (Stored *s : all) ++distinct_keys[event_get_key_count(s->copy)][s->by_item.size()];
  if (serializer->distinct_keys.size() != distinct_keys.size()) return false;
  for (const auto &[n, counts] : distinct_keys) {
    auto it = serializer->distinct_keys.find(n);
    if (it == serializer->distinct_keys.end() || it->second != counts) return false;
  }
  return chains_are(serializer->by_identity, by_identity) &&
         chains_are(serializer->by_item, by_item) &&
         chains_are(serializer->by_global_id, by_global_id);
}

}  // namespace kolm::test
