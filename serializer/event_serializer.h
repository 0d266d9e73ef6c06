// SPDX-License-Identifier: LGPL-2.1-or-later
// The event serializer's state: its unit works on it, and the checks that
// tests make of it read it.
#pragma once

#include <glib.h>

#include <map>
#include <string>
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

using TextChains = std::unordered_map<std::string, Chain>;
using IdChains = std::unordered_map<guint64, Chain>;

// What the instance test reads of an item, read once per call.
struct ItemView {
  const gchar *key;
  const gchar *name_space;
  const gchar *value;  // read for identity items only
  guint tags;          // kData | kKey | kSource
  bool identity;       // tagged key or source, or a topic level
  gsize key_length;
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
};
