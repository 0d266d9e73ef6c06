// SPDX-License-Identifier: LGPL-2.1-or-later
// Stand-in for the CGI codec library.
#include "cgicodec.h"

#include <cstring>

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Returns -1 for a non-digit, and so for the NUL too, which lets CGI_decode() stop looking at the
// end of the text.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" gchar *CGI_encode(const gchar *text) {
  g_return_val_if_fail(text != nullptr, nullptr);
  static const char hex[] = "0123456789ABCDEF";
  size_t len = strlen(text);
  // Sized for the worst case, where each byte becomes three, plus the NUL. "a b" gets 3 * 3 + 1 =
  // 10 bytes and uses 6 for "a%20b".
  gchar *out = static_cast<gchar *>(g_malloc(len * 3 + 1));
  gchar *w = out;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    if (is_unreserved(*p)) {
      *w++ = static_cast<char>(*p);
    } else {
      *w++ = '%';
      *w++ = hex[*p >> 4];
      *w++ = hex[*p & 0xF];
    }
  }
  *w = '\0';
  return out;
}

extern "C" gchar *CGI_decode(gchar *text) {
  g_return_val_if_fail(text != nullptr, nullptr);
  unsigned char *r = reinterpret_cast<unsigned char *>(text);
  unsigned char *w = r;
  // The write position never passes the read position, since a step writes one byte and reads one
  // or three, so decoding in place overwrites no unread input.
  while (*r) {
    if (*r == '%') {
      // r[1] is readable (at worst the NUL); r[2] only when r[1] is not NUL.
      int hi = hex_value(r[1]);
      int lo = hi >= 0 ? hex_value(r[2]) : -1;
      if (hi >= 0 && lo >= 0) {
        *w++ = static_cast<unsigned char>(hi << 4 | lo);
        // Skips the whole escape, so a decoded byte is not decoded again: "%2B" gives 2 << 4 | 11
        // = 43, a "+" that stays a "+".
        r += 3;
        continue;
      }
      *w++ = *r++;
    } else if (*r == '+') {
      *w++ = ' ';
      ++r;
    } else {
      *w++ = *r++;
    }
  }
  *w = '\0';
  return text;
}
