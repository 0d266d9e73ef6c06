// SPDX-License-Identifier: LGPL-2.1-or-later
// Level checks of topic expressions: prefix removal and the namespace of
// each level.
#include <cstring>

#include "topic/topic.h"

namespace {

bool names(const gchar *name, const gchar *text, size_t len) {
  return name && strlen(name) == len && memcmp(name, text, len) == 0;
}

}  // namespace

gboolean topic_strip_prefix(gchar *level, const gchar *onvif_ns, const gchar *vendor_ns, gint n) {
  g_return_val_if_fail(level != nullptr, FALSE);
  g_return_val_if_fail(n >= 0, FALSE);
  // Taking the prefix up to the last ":" makes a level with two colons fail:
  // the prefix then holds a ":", and neither name does.
  gchar *colon = strrchr(level, ':');
  if (!colon) return n > 0;  // the first level must carry a prefix
  // Without a vendor name only the first level may carry a prefix.
  if (n > 0 && !vendor_ns) return FALSE;
  size_t prefix_len = colon - level;
  if (!names(onvif_ns, level, prefix_len) && !names(vendor_ns, level, prefix_len)) return FALSE;
  memmove(level, colon + 1, strlen(colon + 1) + 1);
  return TRUE;
}

GSList *topic_level_name_spaces(const gchar *alternative) {
  g_return_val_if_fail(alternative != nullptr, nullptr);
  GSList *reversed = nullptr;
  const gchar *current = nullptr;  // borrowed from the list
  // One level at a time through a reused buffer, so that the prefix search
  // never runs past the level's end.
  GString *level = g_string_new(nullptr);
  const gchar *start = alternative;
  const gchar *end = alternative + strlen(alternative);
  while (start < end) {
    const gchar *slash = static_cast<const gchar *>(memchr(start, '/', end - start));
    const gchar *level_end = slash ? slash : end;
    g_string_truncate(level, 0);
    g_string_append_len(level, start, level_end - start);
    if (level->len > 0 && strcmp(level->str, ".") != 0) {
      if (gchar *prefix = topic_prefix_of(level->str)) {
        reversed = g_slist_prepend(reversed, prefix);
        current = prefix;
      } else if (current) {
        reversed = g_slist_prepend(reversed, g_strdup(current));
      }
    }
    if (!slash) break;
    start = slash + 1;
  }
  g_string_free(level, TRUE);
  return g_slist_reverse(reversed);
}

void topic_name_space_list_free(GSList *list) { g_slist_free_full(list, g_free); }
