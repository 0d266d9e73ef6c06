// SPDX-License-Identifier: LGPL-2.1-or-later
// The check every JSON text passes before json-glib reads it. json-glib's
// parser recurses once per nesting level with no limit of its own, so deep
// input must be refused first, and the count must see brackets exactly
// where json-glib does.
#pragma once

#include <cstddef>
#include <string>

namespace kolm::service {

struct JsonScanFault {
  int line = 0;  // 1-based line of the byte at fault
  std::string message;
};

// True when the text is nested at most max_depth levels deep and holds
// nothing that could hide brackets from the count; otherwise false and the
// fault, with the line it stands on.
bool json_scan(const char *data, size_t size, int max_depth, JsonScanFault &fault);

}  // namespace kolm::service
