// SPDX-License-Identifier: LGPL-2.1-or-later
// Events injected as JSON: one object, or an array of them, such as
//   {"topic": "tns1:RuleEngine/CellMotionDetector/Motion", "property": true,
//    "source": {"VideoSourceConfigurationToken": "1"}, "data": {"IsMotion": "true"}}
// with optional "key" (items), "delete" and "internal" (booleans).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kolm.h"

namespace kolm::service {

struct EventFree {
  void operator()(Event *e) const { event_free(e); }
};
using EventPtr = std::unique_ptr<Event, EventFree>;

// Builds stand-in events. Topic levels take the prefix written before them
// ("tns1:" for ONVIF, "tnsvelk:" for the vendor), and a level without one
// keeps the prefix of the level before. On a bad input returns false with a
// message naming the fault.
bool events_from_json(const char *data, size_t size, std::vector<EventPtr> &events, std::string &message);

// Adds the topic levels of "tns1:A/B/C" to an event; false with a message
// when the text is not such a topic.
bool event_add_topic(Event *event, const std::string &topic, std::string &message);

}  // namespace kolm::service
