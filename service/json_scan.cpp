// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/json_scan.h"

#include <glib.h>

#include <cstring>

namespace kolm::service {

// json-glib also skips C and C++ comments and would read brackets a comment
// hides from a naive count (a quote inside a comment shifts every string
// after it), so comments are refused, and so is every byte outside a string
// that strict JSON has no use for: then strings begin and end where
// json-glib's do, and the count is exact. Strings take only JSON's escapes,
// and no control characters.
bool json_scan(const char *data, size_t size, int max_depth, JsonScanFault &fault) {
  int depth = 0, line = 1;
  auto fail = [&](std::string message) {
    fault.line = line;
    fault.message = std::move(message);
    return false;
  };
  for (size_t i = 0; i < size; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == '"') {
      for (++i;; ++i) {
        if (i >= size) return fail("not JSON: a string is not closed");
        unsigned char s = static_cast<unsigned char>(data[i]);
        if (s == '"') break;
        if (s < 0x20) return fail("not JSON: a control character in a string");
        if (s != '\\') continue;
        char e = ++i < size ? data[i] : '\0';
        if (e == 'u') {
          bool hex = i + 4 < size;
          for (size_t k = 1; hex && k <= 4; ++k) hex = g_ascii_isxdigit(data[i + k]);
          if (!hex) return fail("not JSON: \\u needs four hex digits");
          i += 4;
        } else if (!e || !std::strchr("\"\\/bfnrt", e)) {
          return fail("not JSON: an unknown escape in a string");
        }
      }
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return fail("the JSON is nested more than " + std::to_string(max_depth) + " levels deep");
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == '/') {
      return fail("not JSON: comments are not accepted");
    } else if (c == '\n') {
      ++line;
    } else if (!(g_ascii_isalnum(c) || (c && std::strchr(" \t\r,:+-.", c)))) {
      return fail("not JSON: unexpected character");
    }
  }
  return true;
}

}  // namespace kolm::service
