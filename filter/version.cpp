// SPDX-License-Identifier: LGPL-2.1-or-later
// The version of the library that runs, as against the header's macros.
#include "kolm.h"

guint kolm_get_major_version(void) noexcept { return KOLM_MAJOR_VERSION; }
guint kolm_get_minor_version(void) noexcept { return KOLM_MINOR_VERSION; }
guint kolm_get_micro_version(void) noexcept { return KOLM_MICRO_VERSION; }

gboolean kolm_check_version(guint major, guint minor, guint micro) noexcept {
  // A new major version breaks the interface: only the same one is compatible.
  return major == KOLM_MAJOR_VERSION &&
         (minor < KOLM_MINOR_VERSION || (minor == KOLM_MINOR_VERSION && micro <= KOLM_MICRO_VERSION));
}
