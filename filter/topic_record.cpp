// SPDX-License-Identifier: LGPL-2.1-or-later
// Dialect dispatch and lazy parsing of topic expression records.
#include <cstring>

#include "filter/filter.h"
#include "filter/messages.h"
#include "topic/topic.h"

gboolean topic_expression_ensure_parsed(TopicExpression *record, GError **error) {
  gboolean too_large = FALSE;
  return topic_expression_parse_within(record, G_MAXUINT64, G_MAXUINT64, &too_large, error);
}

gboolean topic_expression_parse_within(TopicExpression *record, guint64 max_conjuncts,
                                       guint64 max_leaves, gboolean *too_large, GError **error) {
  g_return_val_if_fail(record != nullptr, FALSE);
  *too_large = FALSE;
  // Callers parse only records without a tree; a second call keeps the tree
  // it finds instead of parsing again and losing it.
  if (record->tree) return TRUE;
  // Added without text: refused before the dialect is looked at, so that
  // the error says what is wrong whatever the dialect.
  if (!record->expression) {
    g_set_error(error, KOLM_ERROR, KOLM_ERROR_TOPIC_PARSE_FAILED, KOLM_MSG_TOPIC_PARSE,
                KOLM_NULL_TEXT);
    return FALSE;
  }

  const gchar *dialect = record->dialect;
  if (!dialect || !*dialect) {
    g_set_error_literal(error, KOLM_ERROR, KOLM_ERROR_TOPIC_DIALECT_NOT_SUPPORTED,
                        KOLM_MSG_TOPIC_DIALECT_NULL);
    return FALSE;
  }
  Expression *(*parse)(const gchar *, const gchar *, const gchar *, guint64, guint64, gboolean *);
  if (strcmp(dialect, KOLM_DIALECT_CONCRETE_SET) == 0) {
    parse = topic_parse_concrete_set_within;
  } else if (strcmp(dialect, KOLM_DIALECT_CONCRETE) == 0) {
    parse = topic_parse_concrete_within;
  } else {
    g_set_error(error, KOLM_ERROR, KOLM_ERROR_TOPIC_DIALECT_NOT_SUPPORTED, KOLM_MSG_TOPIC_DIALECT,
                dialect);
    return FALSE;
  }

  Expression *tree = parse(record->expression, record->onvif_prefix, record->vendor_prefix,
                           max_conjuncts, max_leaves, too_large);
  record->too_large = *too_large;
  if (*too_large) return FALSE;
  if (!tree) {
    g_set_error(error, KOLM_ERROR, KOLM_ERROR_TOPIC_PARSE_FAILED, KOLM_MSG_TOPIC_PARSE,
                record->expression);
    return FALSE;
  }
  record->tree = tree;
  return TRUE;
}
