// SPDX-License-Identifier: LGPL-2.1-or-later
// Dialect dispatch and lazy parsing of message-content records.
#include "cgicodec.h"
#include "content/content.h"
#include "filter/filter.h"
#include "filter/messages.h"

gboolean message_content_ensure_parsed(MessageContent *record, GError **error) {
  g_return_val_if_fail(record != nullptr, FALSE);
  if (record->tree) return TRUE;
  if (!record->content) {
    g_set_error_literal(error, KOLM_ERROR, KOLM_ERROR_CONTENT_PARSE_FAILED, KOLM_MSG_CONTENT_ABSENT);
    return FALSE;
  }

  if (g_strcmp0(record->dialect, KOLM_DIALECT_ITEM_FILTER_URLENCODED) == 0) {
    // The decoded text replaces the stored one. Decoding it again after a
    // failed parse would make a different filter of it ("%2522" is "%22"
    // once and a quote twice), so a record is decoded once in its life.
    if (!record->decoded) {
      CGI_decode(record->content);
      record->decoded = TRUE;
    }
  } else if (g_strcmp0(record->dialect, KOLM_DIALECT_ITEM_FILTER) != 0) {
    g_set_error(error, KOLM_ERROR, KOLM_ERROR_CONTENT_DIALECT_NOT_SUPPORTED, KOLM_MSG_CONTENT_DIALECT,
                record->dialect ? record->dialect : KOLM_NULL_TEXT);
    return FALSE;
  }

  gchar *message = nullptr;
  Expression *tree = content_filter_parse(record->content, &message);
  if (!tree) {
    g_set_error(error, KOLM_ERROR, KOLM_ERROR_CONTENT_PARSE_FAILED, KOLM_MSG_CONTENT_PARSE,
                message ? message : "");
    g_free(message);
    return FALSE;
  }
  record->tree = tree;
  return TRUE;
}
