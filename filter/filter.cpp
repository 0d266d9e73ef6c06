// SPDX-License-Identifier: LGPL-2.1-or-later
// The filter object: records in the order added, topic prefixes rewritten.
#include "filter/filter.h"

#include <cstring>

#include "base/gstr.h"
#include "base/slist.h"
#include "topic/topic.h"

namespace {

bool is_xml_space(gchar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Rewrites one alternative (text[0, len)) level by level into out.
void rewrite_alternative(GString *out, const gchar *text, size_t len, const gchar *onvif_prefix,
                         const gchar *vendor_prefix) {
  if (len == 0) return;  // an empty text has no levels
  const gchar *end = text + len;
  const gchar *level = text;
  for (;;) {
    const gchar *slash = static_cast<const gchar *>(memchr(level, '/', end - level));
    const gchar *level_end = slash ? slash : end;
    bool more = slash != nullptr;
    size_t level_len = level_end - level;

    const gchar *colon = static_cast<const gchar *>(memchr(level, ':', level_len));
    const gchar *local = colon ? colon + 1 : level;
    size_t local_len = level_end - local;
    if (colon && colon != level) {
      size_t prefix_len = colon - level;
      auto is = [&](const gchar *p) {
        return p && strlen(p) == prefix_len && memcmp(p, level, prefix_len) == 0;
      };
      if (is(onvif_prefix))
        g_string_append(out, KOLM_NS_ONVIF);
      else if (is(vendor_prefix))
        g_string_append(out, KOLM_NS_VENDOR);
      else
        g_string_append_len(out, level, prefix_len);
      g_string_append_c(out, ':');
    }
    if (local_len == 1 && local[0] == '.') {
      g_string_append(out, "/.");
    } else if (local_len > 0) {
      g_string_append_len(out, local, local_len);
      if (more) g_string_append_c(out, '/');
    }
    if (!more) break;
    level = slash + 1;
  }
}

}  // namespace

gchar *topic_expression_rewrite(const gchar *expression, const gchar *onvif_prefix,
                                const gchar *vendor_prefix) {
  if (strcmp(expression, "//.") == 0) return g_strdup("//.");
  size_t total = strlen(expression);
  GString *out = g_string_sized_new(total + 16);
  if (total > 0) {
    const gchar *alt = expression;
    const gchar *end = expression + total;
    for (;;) {
      const gchar *bar = static_cast<const gchar *>(memchr(alt, '|', end - alt));
      const gchar *alt_end = bar ? bar : end;
      rewrite_alternative(out, alt, alt_end - alt, onvif_prefix, vendor_prefix);
      if (!bar) break;
      g_string_append_c(out, '|');
      alt = bar + 1;
    }
  }
  return g_string_free(out, FALSE);
}

const gchar *topic_expression_trim(const gchar *text, gsize *length) {
  const gchar *start = text;
  while (is_xml_space(*start)) ++start;
  const gchar *end = start + strlen(start);
  while (end > start && is_xml_space(end[-1])) --end;
  *length = end - start;
  return start;
}

TopicExpression *topic_expression_new(const gchar *onvif_prefix, const gchar *vendor_prefix,
                                      const gchar *dialect, const gchar *expression) {
  TopicExpression *record = g_new0(TopicExpression, 1);
  record->onvif_prefix = g_strdup(onvif_prefix);
  record->vendor_prefix = g_strdup(vendor_prefix);
  record->dialect = g_strdup(dialect);
  record->expression = g_strdup(expression);
  return record;
}

void topic_expression_free(TopicExpression *record) {
  if (!record) return;
  g_free(record->onvif_prefix);
  g_free(record->vendor_prefix);
  g_free(record->dialect);
  g_free(record->expression);
  if (record->tree) expression_unref(record->tree);
  g_free(record);
}

MessageContent *message_content_new(const gchar *dialect, const gchar *content) {
  MessageContent *record = g_new0(MessageContent, 1);
  record->dialect = g_strdup(dialect);
  record->content = g_strdup(content);
  return record;
}

void message_content_free(MessageContent *record) {
  if (!record) return;
  g_free(record->dialect);
  g_free(record->content);
  if (record->tree) expression_unref(record->tree);
  g_free(record);
}

KolmFilter *kolm_filter_new(void) { return g_new0(KolmFilter, 1); }

void kolm_filter_free(KolmFilter *filter) {
  if (!filter) return;
  g_slist_free_full(filter->topic_expressions,
                    [](gpointer r) { topic_expression_free(static_cast<TopicExpression *>(r)); });
  g_slist_free_full(filter->message_contents,
                    [](gpointer r) { message_content_free(static_cast<MessageContent *>(r)); });
  g_free(filter);
}

void kolm_filter_add_topic_expression(KolmFilter *filter, const gchar *onvif_prefix,
                                      const gchar *vendor_prefix, const gchar *dialect,
                                      const gchar *expression) {
  g_return_if_fail(filter != nullptr);
  // An absent text is the caller's mistake, but dropping the record would
  // leave a filter that matches more than the client asked for: the record
  // is kept without text, and every conversion refuses it.
  kolm::GStr stored;
  if (expression) {
    gsize length = 0;
    const gchar *start = topic_expression_trim(expression, &length);
    kolm::GStr trimmed(g_strndup(start, length));
    stored.reset(topic_expression_rewrite(trimmed.get(), onvif_prefix, vendor_prefix));
  } else {
    g_return_if_fail_warning(nullptr, G_STRFUNC, "expression != NULL");
  }
  TopicExpression *record =
      topic_expression_new(onvif_prefix ? KOLM_NS_ONVIF : nullptr,
                           vendor_prefix ? KOLM_NS_VENDOR : nullptr, dialect, stored.get());
  kolm::slist_append(&filter->topic_expressions, &filter->topic_expressions_tail, record);
}

void kolm_filter_add_message_content(KolmFilter *filter, const gchar *dialect,
                                     const gchar *content) {
  g_return_if_fail(filter != nullptr);
  // Kept without text, as for topic expressions.
  if (!content) g_return_if_fail_warning(nullptr, G_STRFUNC, "content != NULL");
  kolm::slist_append(&filter->message_contents, &filter->message_contents_tail,
              message_content_new(dialect, content));
}
