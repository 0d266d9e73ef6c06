// SPDX-License-Identifier: LGPL-2.1-or-later
// The CGI codec: encoding then decoding gives the text back; decoding any
// text stays inside it and never grows it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cgicodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.c_str();  // up to the first NUL: the codec takes C strings

  gchar *encoded = CGI_encode(text.c_str());
  gchar *copy = g_strdup(encoded);
  CGI_decode(copy);
  if (text != copy) abort();
  g_free(copy);
  g_free(encoded);

  gchar *raw = g_strdup(text.c_str());
  CGI_decode(raw);
  if (strlen(raw) > text.size()) abort();
  g_free(raw);
  return 0;
}
