// SPDX-License-Identifier: LGPL-2.1-or-later
// The serializers as boxed types, for the bindings.
#include "serializer/event_serializer.h"

KolmEventSerializer *kolm_event_serializer_ref(KolmEventSerializer *serializer) noexcept {
  g_return_val_if_fail(serializer != nullptr, nullptr);
  g_atomic_ref_count_inc(&serializer->ref_count);
  return serializer;
}

void kolm_event_serializer_unref(KolmEventSerializer *serializer) noexcept {
  kolm_event_serializer_free(serializer);
}

G_DEFINE_BOXED_TYPE(KolmEventSerializer, kolm_event_serializer, kolm_event_serializer_ref,
                    kolm_event_serializer_unref)

namespace {

// The notification serializer holds no state, so any new one is a copy.
KolmNotificationSerializer *notification_serializer_copy(KolmNotificationSerializer *) {
  return kolm_notification_serializer_new();
}

}  // namespace

G_DEFINE_BOXED_TYPE(KolmNotificationSerializer, kolm_notification_serializer,
                    notification_serializer_copy, kolm_notification_serializer_free)
