// SPDX-License-Identifier: LGPL-2.1-or-later
/* Event-model library: subscription expressions, events and notifications.
 *
 * These are the operations libkolm calls, and all that a device's own
 * library must provide. platform/standin/ implements them for tests and
 * tools, with builders of its own in platform/standin/standin.h.
 * Every string these operations return is borrowed from the object.
 */
#ifndef KOLM_PLATFORM_EVMODEL_H
#define KOLM_PLATFORM_EVMODEL_H

#include <glib.h>

G_BEGIN_DECLS

typedef struct _SubscribeExpression SubscribeExpression;
typedef struct _Event Event;
typedef struct _Notification Notification;
typedef struct _Inspectable Inspectable;

/* Subscription expressions: an OR of conjunctions of item tests, built by
 * appending tests to the current conjunction. */
SubscribeExpression *subscribe_expression_new(void);
void subscribe_expression_free(SubscribeExpression *expr);
void subscribe_expression_add_key_value(SubscribeExpression *expr, const gchar *key, const gchar *value);
void subscribe_expression_add_key(SubscribeExpression *expr, const gchar *key);
void subscribe_expression_add_value(SubscribeExpression *expr, const gchar *value);
void subscribe_expression_add_key_not_value(SubscribeExpression *expr, const gchar *key, const gchar *value);
void subscribe_expression_add_not_key(SubscribeExpression *expr, const gchar *key);
void subscribe_expression_add_not_value(SubscribeExpression *expr, const gchar *value);
void subscribe_expression_set_name_space(SubscribeExpression *expr, const gchar *key, const gchar *prefix);
void subscribe_expression_or(SubscribeExpression *expr);

/* Events */
gboolean event_is_internal(Event *event);
gboolean event_is_property(Event *event);
gboolean event_has_tag(Event *event, const gchar *tag);
guint event_get_key_count(Event *event);
const gchar *event_get_key_at(Event *event, guint index);
gint event_get_index(Event *event, const gchar *key);
const gchar *event_get_value_at(Event *event, guint index);
const gchar *event_get_name_space_at(Event *event, guint index);
gboolean event_has_tag_at(Event *event, guint index, const gchar *tag);
const gchar *event_get_value(Event *event, const gchar *key);
const gchar *event_get_name_space(Event *event, const gchar *key);
Inspectable *event_get_inspectable(Event *event);
gboolean inspectable_is_equal(Inspectable *a, Inspectable *b);
Event *event_copy(Event *event);
void event_free(Event *event);
guint64 event_get_global_id(Event *event);

/* Notifications */
gboolean notification_is_internal(Notification *notification);
gboolean notification_is_type_deleted(Notification *notification);
const gchar *notification_get_value(Notification *notification, const gchar *key);
const gchar *notification_get_name_space(Notification *notification, const gchar *key);

G_END_DECLS

#endif /* KOLM_PLATFORM_EVMODEL_H */
