// Dialect dispatch and lazy parsing of message-content records.
#include "filter/filter.h"
#include "filter/messages.h"

gboolean message_content_ensure_parsed(MessageContent *record, GError **error) {
  g_set_error(error, KOLM_ERROR, KOLM_ERROR_CONTENT_DIALECT_NOT_SUPPORTED, KOLM_MSG_CONTENT_DIALECT,
              record->dialect ? record->dialect : KOLM_NULL_TEXT);
  return FALSE;
}
