// SPDX-License-Identifier: LGPL-2.1-or-later
// What a filter holds, through kolm.h, for tools that show it.
#include <cstring>

#include "expression/type_register.h"
#include "filter/filter.h"
#include "filter/url_params.h"

void kolm_filter_add_url_params(KolmFilter *filter, const gchar *topic, const gchar *content) noexcept {
  g_return_if_fail(filter != nullptr);
  url_params_add_records(filter, topic, content);
}

namespace {

// The record at index of list, through its index (see _KolmFilter), or
// nullptr past the last one.
gpointer record_at(GSList *list, GPtrArray **index, GSList **indexed, guint position) {
  if (!*index) *index = g_ptr_array_new();
  for (GSList *l = *indexed ? (*indexed)->next : list; l && (*index)->len <= position;
       l = l->next) {
    g_ptr_array_add(*index, l->data);
    *indexed = l;
  }
  return position < (*index)->len ? g_ptr_array_index(*index, position) : nullptr;
}

}  // namespace

gboolean kolm_filter_get_record(KolmFilter *filter, guint index, gboolean *is_topic,
                                const gchar **text, const gchar **dialect, gboolean *parsed) noexcept {
  g_return_val_if_fail(filter != nullptr, FALSE);
  gpointer record;
  // Pending URL topics are made as far as the reader asks.
  while (!(record = record_at(filter->topic_expressions, &filter->topic_index,
                              &filter->topic_indexed, index)) &&
         filter_make_url_topic(filter)) {
  }
  bool topic = record != nullptr;
  if (!topic) {
    // Every topic record is indexed now, so their count is known.
    guint topics = filter->topic_index->len;
    record = record_at(filter->message_contents, &filter->content_index,
                       &filter->content_indexed, index - topics);
  }
  if (!record) return FALSE;
  if (is_topic) *is_topic = topic;
  if (topic) {
    auto *r = static_cast<TopicExpression *>(record);
    if (text) *text = r->expression;
    if (dialect) *dialect = r->dialect;
    if (parsed) *parsed = r->tree || r->too_large;
  } else {
    auto *r = static_cast<MessageContent *>(record);
    if (text) *text = r->content;
    if (dialect) *dialect = r->dialect;
    if (parsed) *parsed = r->tree || r->too_large || r->root_known;
  }
  return TRUE;
}

namespace {

// The longest normal-form text kolm_filter_get_normal_form writes: the form
// is within the complexity limits, but a long string repeated in every
// conjunction would still make its text huge.
constexpr gsize kMaxNormalFormText = 32 * 1024 * 1024;

// Multiplies *size by the sizes of the forms of the records' trees; false
// when a record has no tree. Each record's size is kept, as conversions
// keep it.
template <typename Record>
bool add_sizes(GSList *records, ExpressionDnfSize *size) {
  for (GSList *l = records; l; l = l->next) {
    auto *r = static_cast<Record *>(l->data);
    if (!r->tree) return false;
    if (!r->dnf_size_known) {
      r->dnf_size = expression_dnf_size(r->tree);
      r->dnf_size_known = TRUE;
    }
    *size = expression_dnf_size_of_and(*size, r->dnf_size);
  }
  return true;
}

gsize printed_length(const gchar *s) { return s ? strlen(s) + 2 : 6; }

}  // namespace

gchar *kolm_filter_get_normal_form(KolmFilter *filter) noexcept {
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
  // A filter refused as too complex may still hold every tree (each record
  // fitted on its own); its form is not made here either.
  ExpressionDnfSize size{1, 0};
  if (filter->url_topics || !add_sizes<TopicExpression>(filter->topic_expressions, &size) ||
      !add_sizes<MessageContent>(filter->message_contents, &size) ||
      expression_dnf_size_exceeds_limits(size))
    return nullptr;
  kolm::ExprRef normal = filter_normal_form(filter);
  if (!normal) return nullptr;
  if (IS_OR_OP(normal.get())) {
    gsize length = 0;
    for (GSList *c = or_op_get_children(OR_OP(normal.get())); c; c = c->next) {
      length += 8;
      for (GSList *l = and_op_get_children(AND_OP(c->data)); l; l = l->next) {
        const ExpressionTest &test = *expression_get_test(static_cast<Expression *>(l->data));
        length += printed_length(test.key) + printed_length(test.value) +
                  printed_length(test.name_space) + 10;
      }
      if (length > kMaxNormalFormText) return nullptr;
    }
  }
  return expression_to_string(normal.get());
}
