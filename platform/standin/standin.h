/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The stand-in event model's own calls, beyond what a device platform
 * provides: builders of events and notifications, and inspection of a
 * subscription expression, for tests, tools, fuzz targets and benchmarks.
 * The library never includes this header. */
#ifndef KOLM_PLATFORM_STANDIN_H
#define KOLM_PLATFORM_STANDIN_H

#include "evmodel.h"

G_BEGIN_DECLS

/* The calls made on the expression, one per line, e.g.
 * "add_key_value(topic0, RuleEngine)\nset_name_space(topic0, tns1)\nor()\n".
 * Absent strings print as (null). Free with g_free(). */
gchar *subscribe_expression_get_log(SubscribeExpression *expr);
/* Evaluates the expression against an event: an OR of its conjunctions,
 * each an AND of its tests. An empty expression matches every event. */
gboolean subscribe_expression_matches(SubscribeExpression *expr, Event *event);
/* The number of conjunctions: one more than the or() calls. */
guint subscribe_expression_get_n_conjunctions(SubscribeExpression *expr);
/* The index-th key-value test (add_key_value) of a conjunction, in the order
 * added: its key and value, borrowed. FALSE past the last. */
gboolean subscribe_expression_get_key_value(SubscribeExpression *expr, guint conjunction,
                                            guint index, const gchar **key, const gchar **value);

Event *event_new(void);
/* Appends an item and returns its index. value and name_space may be NULL. */
guint event_add_item(Event *event, const gchar *key, const gchar *value, const gchar *name_space);
void event_add_item_tag(Event *event, guint index, const gchar *tag);
void event_add_tag(Event *event, const gchar *tag);
void event_set_internal(Event *event, gboolean internal);
void event_set_property(Event *event, gboolean property);
void event_set_payload(Event *event, const gchar *payload);
void event_set_global_id(Event *event, guint64 id);

Notification *notification_new(void);
void notification_free(Notification *notification);
void notification_add_item(Notification *notification, const gchar *key, const gchar *value,
                           const gchar *name_space);
void notification_set_internal(Notification *notification, gboolean internal);
void notification_set_type_deleted(Notification *notification, gboolean deleted);

G_END_DECLS

#endif /* KOLM_PLATFORM_STANDIN_H */
