// SPDX-License-Identifier: LGPL-2.1-or-later
// The error domain, and the WS-BaseNotification fault for each code.
#include "kolm.h"

GQuark kolm_error_quark(void) noexcept { return g_quark_from_static_string("kolm-error-quark"); }

const gchar *kolm_error_get_fault(gint code) noexcept {
  switch (code) {
    case KOLM_ERROR_TOPIC_DIALECT_NOT_SUPPORTED: return "TopicExpressionDialectUnknownFault";
    // WS-BaseNotification has no dialect fault for message content: its
    // expression, dialect included, is what cannot be used.
    case KOLM_ERROR_CONTENT_DIALECT_NOT_SUPPORTED:
    case KOLM_ERROR_CONTENT_PARSE_FAILED: return "InvalidMessageContentExpressionFault";
    case KOLM_ERROR_TOPIC_PARSE_FAILED: return "InvalidTopicExpressionFault";
    case KOLM_ERROR_NO_MATCH:
    case KOLM_ERROR_FILTER_TOO_COMPLEX: return "InvalidFilterFault";
    // Nothing is wrong with the client's filter: the subscription cannot be made here.
    case KOLM_ERROR_FAILED: return "SubscribeCreationFailedFault";
    default: return nullptr;
  }
}
