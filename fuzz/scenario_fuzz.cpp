// SPDX-License-Identifier: LGPL-2.1-or-later
// The event service's scenario reader on any bytes: a scenario, or a refusal
// with a message, never a crash (json-glib recurses per nesting level, so
// nothing deep may reach it).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/hostile_seeds.h"
#include "service/scenario.h"

using kolm::service::Scenario;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string message;
  auto s = Scenario::parse(reinterpret_cast<const char *>(data), size, message);
  if (!s && message.empty()) std::abort();
  return 0;
}

// Brackets behind a quote in a comment, deep enough to overflow the stack
// of a parser that recursed into them.
extern "C" void kolm_fuzz_replay_generated(int (*run)(const uint8_t *, size_t)) {
  kolm::fuzz::run_text(run, "/* \" */" + std::string(kolm::fuzz::kHostileSize, '['));
  kolm::fuzz::run_text(run, "{\"timeline\": [// \"\n" + std::string(kolm::fuzz::kHostileSize, '{'));
}
