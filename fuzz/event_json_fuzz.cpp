// SPDX-License-Identifier: LGPL-2.1-or-later
// The event service's JSON events on any bytes: refused with a message or
// turned into events, never a crash (json-glib recurses per nesting level,
// so nothing deep may reach it).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "service/event_json.h"

using namespace kolm::service;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<EventPtr> events;
  std::string message;
  bool ok = events_from_json(reinterpret_cast<const char *>(data), size, events, message);
  if (!ok && (message.empty() || !events.empty())) std::abort();
  return 0;
}
