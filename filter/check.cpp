// SPDX-License-Identifier: LGPL-2.1-or-later
// Conversions in the shape bindings take (a result or an error), without
// the platform's types.
#include "kolm.h"

gboolean kolm_filter_check(KolmFilter *filter, GError **error) noexcept {
  g_return_val_if_fail(filter != nullptr, FALSE);
  return kolm_filter_to_subscription(filter, nullptr, error);
}

gchar *kolm_filter_url_params(KolmFilter *filter, GError **error) noexcept {
  gchar *params = nullptr;
  if (!kolm_filter_to_url_params(filter, &params, error)) return nullptr;
  return params;
}
