// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeds arbitrary bytes to the message-content parser: every input must
// give a tree or one message, and leave nothing behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "content/content.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The parser reads a NUL-terminated text; bytes after a NUL are not part
  // of it.
  gchar *text = static_cast<gchar *>(g_malloc(size + 1));
  if (size) memcpy(text, data, size);
  text[size] = '\0';

  gchar *message = nullptr;
  Expression *tree = content_filter_parse(text, &message);
  if (tree) {
    if (message || G_OBJECT(tree)->ref_count != 1) abort();
    expression_unref(tree);
  } else {
    if (!message || !g_str_has_prefix(message, "around character ")) abort();
    g_free(message);
  }
  g_free(text);
  return 0;
}
