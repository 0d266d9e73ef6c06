// SPDX-License-Identifier: LGPL-2.1-or-later
// The event service's JSON events on any bytes: refused with a message or
// turned into events, never a crash (json-glib recurses per nesting level,
// so nothing deep may reach it).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/hostile_seeds.h"
#include "service/event_json.h"

using namespace kolm::service;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<EventPtr> events;
  std::string message;
  bool ok = events_from_json(reinterpret_cast<const char *>(data), size, events, message);
  if (!ok && (message.empty() || !events.empty())) std::abort();
  return 0;
}

// Brackets behind a quote in a comment, deep enough to overflow the stack
// of a parser that recursed into them.
extern "C" void kolm_fuzz_replay_generated(int (*run)(const uint8_t *, size_t)) {
  kolm::fuzz::run_text(run, "/* \" */" + std::string(kolm::fuzz::kHostileSize, '['));
}
