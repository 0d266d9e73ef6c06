// SPDX-License-Identifier: LGPL-2.1-or-later
// TEMPORARY: fallbacks for kolm.h names that the library is gaining
// (fault names, error hints, property names, tags and topic namespaces).
// Delete this file once kolm.h declares them.
#pragma once

#include "kolm.h"

#ifndef KOLM_ITEM_TAG_SOURCE
#define KOLM_ITEM_TAG_SOURCE "onvif-source"
#define KOLM_ITEM_TAG_KEY "onvif-key"
#define KOLM_ITEM_TAG_DATA "onvif-data"
#define KOLM_EVENT_TAG_DELETE "onvif-delete"
#define KOLM_TOPIC_NAMESPACE_ONVIF "http://www.onvif.org/ver10/topics"
#define KOLM_TOPIC_NAMESPACE_VENDOR "http://www.velk.com/2009/event/topics"
#define KOLM_TOPIC_PREFIX_ONVIF "tns1"
#define KOLM_TOPIC_PREFIX_VENDOR "tnsvelk"

static inline const gchar *kolm_property_to_string(KolmProperty property) {
  switch (property) {
    case KOLM_PROPERTY_INITIALIZED: return "Initialized";
    case KOLM_PROPERTY_CHANGED: return "Changed";
    case KOLM_PROPERTY_DELETED: return "Deleted";
    default: return NULL;
  }
}

static inline const gchar *kolm_error_get_fault(gint code) {
  switch (code) {
    case 0: return "TopicExpressionDialectUnknownFault";
    case 1: return "InvalidMessageContentExpressionFault";
    case 2: return "InvalidTopicExpressionFault";
    case 3: return "InvalidMessageContentExpressionFault";
    case 4: return "InvalidFilterFault";
    case 5: return "InvalidFilterFault";
    default: return NULL;
  }
}

static inline gchar *kolm_filter_explain_error(KolmFilter *filter, const GError *error) {
  (void)filter;
  (void)error;
  return NULL;
}
#endif
