// SPDX-License-Identifier: LGPL-2.1-or-later
// The PropertyOperation word of a serializer's verdict.
#include "kolm.h"

extern "C" const gchar *kolm_property_to_string(KolmProperty property) noexcept {
  switch (property) {
    case KOLM_PROPERTY_INITIALIZED: return "Initialized";
    case KOLM_PROPERTY_CHANGED: return "Changed";
    case KOLM_PROPERTY_DELETED: return "Deleted";
    default: return nullptr;
  }
}
