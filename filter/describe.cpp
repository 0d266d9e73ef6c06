// SPDX-License-Identifier: LGPL-2.1-or-later
// What a filter holds, through kolm.h, for tools that show it.
#include "expression/type_register.h"
#include "filter/filter.h"
#include "filter/url_params.h"

void kolm_filter_add_url_params(KolmFilter *filter, const gchar *topic, const gchar *content) {
  g_return_if_fail(filter != nullptr);
  url_params_add_records(filter, topic, content);
}

gboolean kolm_filter_get_record(KolmFilter *filter, guint index, gboolean *is_topic,
                                const gchar **text, const gchar **dialect, gboolean *parsed) {
  g_return_val_if_fail(filter != nullptr, FALSE);
  guint topics = g_slist_length(filter->topic_expressions);
  bool topic = index < topics;
  GSList *cell = topic ? g_slist_nth(filter->topic_expressions, index)
                       : g_slist_nth(filter->message_contents, index - topics);
  if (!cell) return FALSE;
  if (is_topic) *is_topic = topic;
  if (topic) {
    auto *r = static_cast<TopicExpression *>(cell->data);
    if (text) *text = r->expression;
    if (dialect) *dialect = r->dialect;
    if (parsed) *parsed = r->tree != nullptr;
  } else {
    auto *r = static_cast<MessageContent *>(cell->data);
    if (text) *text = r->content;
    if (dialect) *dialect = r->dialect;
    if (parsed) *parsed = r->tree != nullptr;
  }
  return TRUE;
}

gchar *kolm_filter_get_normal_form(KolmFilter *filter) {
  g_return_val_if_fail(filter != nullptr, nullptr);
  if (!kolm::node_types_ready(nullptr)) return nullptr;
  // The form is made from the records' trees, so parse them as a conversion
  // does when none reached the form yet. A filter that can never match still
  // has one; any other failure is check()'s to report.
  if (!filter->normal_form) {
    GError *error = nullptr;
    if (!kolm_filter_check(filter, &error)) {
      bool no_match = g_error_matches(error, KOLM_ERROR, KOLM_ERROR_NO_MATCH);
      g_error_free(error);
      if (!no_match) return nullptr;
    }
  }
  kolm::ExprRef normal = filter_normal_form(filter);
  if (!normal) return nullptr;
  return expression_to_string(normal.get());
}
