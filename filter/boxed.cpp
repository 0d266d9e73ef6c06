// SPDX-License-Identifier: LGPL-2.1-or-later
// KolmFilter as a boxed type with a reference count, for the bindings.
#include "filter/filter.h"

KolmFilter *kolm_filter_ref(KolmFilter *filter) noexcept {
  g_return_val_if_fail(filter != nullptr, nullptr);
  g_atomic_ref_count_inc(&filter->ref_count);
  return filter;
}

void kolm_filter_unref(KolmFilter *filter) noexcept { kolm_filter_free(filter); }

G_DEFINE_BOXED_TYPE(KolmFilter, kolm_filter, kolm_filter_ref, kolm_filter_unref)
