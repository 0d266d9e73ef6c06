// Dialect dispatch and lazy parsing of topic expression records.
#include "filter/filter.h"
#include "filter/messages.h"

gboolean topic_expression_ensure_parsed(TopicExpression *record, GError **error) {
  (void)record;
  g_set_error(error, KOLM_ERROR, KOLM_ERROR_TOPIC_DIALECT_NOT_SUPPORTED, KOLM_MSG_TOPIC_DIALECT_NULL);
  return FALSE;
}
