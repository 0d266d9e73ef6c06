// SPDX-License-Identifier: LGPL-2.1-or-later
// The verdict of a conversion without the platform's types, for bindings.
#include "kolm.h"

gboolean kolm_filter_check(KolmFilter *filter, GError **error) noexcept {
  g_return_val_if_fail(filter != nullptr, FALSE);
  return kolm_filter_to_subscription(filter, nullptr, error);
}
