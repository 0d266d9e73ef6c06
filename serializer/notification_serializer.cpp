// SPDX-License-Identifier: LGPL-2.1-or-later
// The notification serializer: a verdict from the notification alone.
#include <glib.h>

#include "serializer/serializer.h"

// Holds nothing; the handle only has to be distinct and freeable.
struct _KolmNotificationSerializer {
  guint8 unused;
};

extern "C" {

KolmNotificationSerializer *kolm_notification_serializer_new(void) noexcept {
  return g_new0(KolmNotificationSerializer, 1);
}

KolmProperty kolm_notification_serializer_handle_property(KolmNotificationSerializer *serializer,
                                                          Notification *notification) noexcept {
  (void)serializer;
  g_return_val_if_fail(notification != nullptr, KOLM_PROPERTY_IGNORE);
  if (notification_is_internal(notification)) return KOLM_PROPERTY_IGNORE;
  if (notification_is_type_deleted(notification)) return KOLM_PROPERTY_DELETED;
  return KOLM_PROPERTY_IGNORE;
}

void kolm_notification_serializer_reset_properties(KolmNotificationSerializer *serializer) noexcept {
  (void)serializer;
}

void kolm_notification_serializer_free(KolmNotificationSerializer *serializer) noexcept {
  kolm_notification_serializer_reset_properties(serializer);
  g_free(serializer);
}

}  // extern "C"
