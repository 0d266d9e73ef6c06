// SPDX-License-Identifier: LGPL-2.1-or-later
#include <cstring>

#include "topic/topic.h"

gchar *topic_prefix_of(const gchar *level) {
  g_return_val_if_fail(level != nullptr, nullptr);
  const gchar *colon = strchr(level, ':');
  if (!colon || colon == level) return nullptr;
  return g_strndup(level, colon - level);
}
