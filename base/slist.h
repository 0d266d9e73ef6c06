// SPDX-License-Identifier: LGPL-2.1-or-later
// Appending to a GSList in O(1) by keeping its last cell.
#pragma once

#include <glib.h>

namespace kolm {

inline void slist_append(GSList **head, GSList **tail, gpointer data) {
  GSList *cell = g_slist_alloc();
  cell->data = data;
  cell->next = nullptr;
  if (*tail)
    (*tail)->next = cell;
  else
    *head = cell;
  *tail = cell;
}

}  // namespace kolm
