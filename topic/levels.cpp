// SPDX-License-Identifier: LGPL-2.1-or-later
// Level checks of topic expressions: prefix removal and the namespace of
// each level.
#include <cstring>

#include "topic/topic.h"

// Decides which namespace a topic level belongs to and whether its prefix is acceptable.
// topic_level_check compares the prefix with the declared names and leaves *name_space untouched
// for a level without one, so a caller walking a path keeps the earlier namespace.
// topic_strip_prefix applies that check to a single writable string, while topic_level_name_spaces
// checks nothing and only carries prefixes forward.
bool topic_level_check(const TopicLevel &level, const gchar *onvif_ns, const gchar *vendor_ns,
                       gint n, const gchar **name_space) {
  if (!level.has_colon) return n > 0;  // the first level must carry a prefix
  if (n > 0 && !vendor_ns) return false;
  if (topic_level_split(level.local, level.local_length).has_colon) return false;
  if (topic_prefix_is(onvif_ns, level.text, level.prefix_length)) {
    *name_space = onvif_ns;
    return true;
  }
  if (topic_prefix_is(vendor_ns, level.text, level.prefix_length)) {
    *name_space = vendor_ns;
    return true;
  }
  return false;
}

gboolean topic_strip_prefix(gchar *level, const gchar *onvif_ns, const gchar *vendor_ns, gint n) {
  g_return_val_if_fail(level != nullptr, FALSE);
  g_return_val_if_fail(n >= 0, FALSE);
  TopicLevel split = topic_level_split(level, strlen(level));
  const gchar *name_space = nullptr;
  if (!topic_level_check(split, onvif_ns, vendor_ns, n, &name_space)) return FALSE;
  // The regions overlap, hence memmove; the extra byte moves the terminator, so "onvif:Foo"
  // becomes "Foo" by moving 4 bytes.
  if (split.has_colon) memmove(level, split.local, split.local_length + 1);
  return TRUE;
}

GSList *topic_level_name_spaces(const gchar *alternative) {
  g_return_val_if_fail(alternative != nullptr, nullptr);
  GSList *reversed = nullptr;
  const gchar *current = nullptr;  // borrowed from the list
  TopicPieces levels(alternative, strlen(alternative), '/');
  const gchar *piece;
  gsize len;
  while (levels.next(&piece, &len)) {
    // Empty and "." levels get no entry: "a:b//." gives just "a".
    if (len == 0 || (len == 1 && piece[0] == '.')) continue;
    TopicLevel level = topic_level_split(piece, len);
    if (level.prefix_length > 0) {
      gchar *prefix = g_strndup(piece, level.prefix_length);
      reversed = g_slist_prepend(reversed, prefix);
      current = prefix;
    } else if (current) {
      // Each entry is its own copy, since the list is freed element by element. Levels before the
      // first prefix add nothing.
      reversed = g_slist_prepend(reversed, g_strdup(current));
    }
  }
  return g_slist_reverse(reversed);
}

void topic_name_space_list_free(GSList *list) { g_slist_free_full(list, g_free); }
