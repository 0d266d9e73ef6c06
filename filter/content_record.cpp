// SPDX-License-Identifier: LGPL-2.1-or-later
// Dialect dispatch and lazy parsing of message-content records.
#include <cstring>

#include "cgicodec.h"
#include "content/content.h"
#include "filter/filter.h"
#include "filter/messages.h"

namespace {

// The length of text once CGI_decode has decoded it: each "%" followed by
// two hex digits, taken left to right, becomes one byte.
gsize decoded_length(const gchar *text) {
  gsize n = 0;
  for (const gchar *p = text; *p; ++n)
    p += p[0] == '%' && g_ascii_isxdigit(p[1]) && g_ascii_isxdigit(p[2]) ? 3 : 1;
  return n;
}

}  // namespace

gboolean message_content_ensure_parsed(MessageContent *record, GError **error) {
  gboolean too_large = FALSE;
  return message_content_parse_within(record, G_MAXUINT64, &too_large, error);
}

gboolean message_content_parse_within(MessageContent *record, guint64 max_leaves,
                                      gboolean *too_large, GError **error) {
  g_return_val_if_fail(record != nullptr, FALSE);
  *too_large = FALSE;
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
      record->decoded_length = decoded_length(record->content);
      CGI_decode(record->content);
      record->decoded = TRUE;
    }
  } else if (g_strcmp0(record->dialect, KOLM_DIALECT_ITEM_FILTER) != 0) {
    g_set_error(error, KOLM_ERROR, KOLM_ERROR_CONTENT_DIALECT_NOT_SUPPORTED, KOLM_MSG_CONTENT_DIALECT,
                record->dialect ? record->dialect : KOLM_NULL_TEXT);
    return FALSE;
  }

  gchar *message = nullptr;
  // The decoded text may hold a NUL (from %00) before its end; the parser
  // sees all of it, so that the NUL is refused instead of hiding the rest.
  gsize length = record->decoded ? record->decoded_length : strlen(record->content);
  Expression *tree =
      content_filter_parse_within(record->content, length, max_leaves, too_large, &message);
  record->too_large = *too_large;
  if (*too_large) return FALSE;
  if (!tree) {
    g_set_error(error, KOLM_ERROR, KOLM_ERROR_CONTENT_PARSE_FAILED, KOLM_MSG_CONTENT_PARSE,
                message ? message : "");
    g_free(message);
    return FALSE;
  }
  record->tree = tree;
  return TRUE;
}
