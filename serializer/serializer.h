// SPDX-License-Identifier: LGPL-2.1-or-later
// Event and notification serializers, topic strings and the producer
// reference, inside the library. The exported functions are in kolm.h.
#pragma once

#include <glib.h>

#include "kolm.h"

namespace kolm {

// Item tags the event platform puts on the items of an event.
inline constexpr const char *kTagSource = KOLM_ITEM_TAG_SOURCE;
inline constexpr const char *kTagKey = KOLM_ITEM_TAG_KEY;
inline constexpr const char *kTagData = KOLM_ITEM_TAG_DATA;
// Event tag: the event announces that its property instance was deleted.
inline constexpr const char *kTagDelete = KOLM_EVENT_TAG_DELETE;

// Where the device keeps its WS-Discovery identifier (a build-time setting).
inline constexpr const char *kDiscoveryIdFile = KOLM_DISCOVERY_ID_FILE;

// Room for the first token of the identifier file, NUL included. A longer
// token makes the file unreadable.
inline constexpr size_t kDiscoveryTokenSize = 64;

// True when key names a topic level, as "^topic[0-9][0-9]?$" decides:
// "topic" and one or two decimal digits, optionally followed by one final
// line break (which "$" accepts).
bool is_topic_level_key(const gchar *key);

// kolm_event_get_producer_reference, reading the identifier from path.
gchar *producer_reference_from_file(const gchar *path);

}  // namespace kolm
