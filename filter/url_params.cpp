// SPDX-License-Identifier: LGPL-2.1-or-later
// The URL parameter form: eventtopic=T1,T2...&eventcontent=C1%20and%20C2...
#include <cstring>

#include "base/gstr.h"
#include "cgicodec.h"
#include "expression/type_register.h"
#include "content/content.h"
#include "filter/filter.h"
#include "filter/messages.h"
#include "filter/subscription.h"
#include "filter/url_params.h"

namespace {

// Appends the topic text of one conjunction of a topic tree.
void topic_tree_to_url_text(GString *text, AndOp *conjunction) {
  GSList *children = and_op_get_children(conjunction);
  if (!children) {
    g_string_append(text, "//.");
    return;
  }
  const gchar *last_name_space = nullptr;
  bool ends_open = true;
  for (GSList *l = children; l; l = l->next) {
    auto *child = static_cast<Expression *>(l->data);
    bool closing = IS_NOT_EQUAL_OP(child);
    const ExpressionTest &test = *expression_get_test(child);
    if (test.name_space && g_strcmp0(test.name_space, last_name_space) != 0) {
      g_string_append(text, test.name_space);
      g_string_append_c(text, ':');
      last_name_space = test.name_space;
    }
    if (closing)
      ends_open = false;
    else if (test.value)
      g_string_append(text, test.value);
    if (l->next && !IS_NOT_EQUAL_OP(l->next->data)) g_string_append_c(text, '/');
  }
  if (ends_open) g_string_append(text, "//.");
}

// How much of the topic records' trees one writing may build, over all
// records: as much as one conversion may normalize to. A record that does
// not fit is checked and written from its text instead, and keeps no tree,
// so a hostile filter costs no more than its conversion would.
struct WriteBudget {
  guint64 conjuncts = KOLM_MAX_CONJUNCTS;
  guint64 leaves = KOLM_MAX_LEAVES;

  void spend(ExpressionDnfSize size) {
    conjuncts -= MIN(conjuncts, size.conjuncts);
    leaves -= MIN(leaves, size.leaves);
  }
};

// Parse the record if needed and append its text.
gboolean topic_expression_to_url_params(TopicExpression *record, GString *text,
                                        WriteBudget *budget, GError **error) {
  if (!record->tree) {
    gboolean too_large = FALSE;
    if (!topic_expression_parse_within(record, budget->conjuncts, budget->leaves, &too_large,
                                       error)) {
      if (!too_large) return FALSE;
      // Well formed, and so of one of the two dialects; the writer reads it
      // as the parser did, so it cannot refuse it.
      if (topic_write_url_text(text, record->expression, record->onvif_prefix,
                               record->vendor_prefix,
                               g_strcmp0(record->dialect, KOLM_DIALECT_CONCRETE_SET) == 0))
        return TRUE;
      g_set_error(error, KOLM_ERROR, KOLM_ERROR_TOPIC_PARSE_FAILED, KOLM_MSG_TOPIC_PARSE,
                  record->expression);
      return FALSE;
    }
    budget->spend(expression_dnf_size(record->tree));
  }
  if (g_strcmp0(record->dialect, KOLM_DIALECT_CONCRETE_SET) == 0) {
    for (GSList *l = or_op_get_children(OR_OP(record->tree)); l; l = l->next) {
      topic_tree_to_url_text(text, AND_OP(l->data));
      if (l->next) g_string_append_c(text, '|');
    }
  } else if (g_strcmp0(record->dialect, KOLM_DIALECT_CONCRETE) == 0) {
    topic_tree_to_url_text(text, AND_OP(record->tree));
  }
  return TRUE;
}

// parenthesize_or: the filter has several content records, so a record
// whose tree is a disjunction is written inside parentheses. A record that
// has no tree yet is only checked: of its tree only the kind of the root
// matters here, and the tree could cost far more than its leaves (the
// limits do not count NotOps).
gboolean message_content_to_url_params(MessageContent *record, GString *text,
                                       gboolean parenthesize_or, GError **error) {
  bool is_or;
  if (record->tree) {
    is_or = IS_OR_OP(record->tree);
  } else {
    if (!record->root_known) {
      gboolean too_large = FALSE;
      // With no room for any leaf, a text that parses is always too large.
      if (!message_content_parse_within(record, 0, &too_large, error) && !too_large)
        return FALSE;
      gsize length = record->decoded ? record->decoded_length : strlen(record->content);
      record->root_is_or = content_filter_root_is_or(record->content, length);
      record->root_known = TRUE;
    }
    is_or = record->root_is_or;
  }
  // Joined with other records by "and", a disjunction must keep its own
  // grouping: "x or y" and "z" would read back as x or (y and z).
  kolm::GStr encoded;
  if (parenthesize_or && is_or) {
    kolm::GStr grouped(g_strconcat("(", record->content, ")", nullptr));
    encoded.reset(CGI_encode(grouped.get()));
  } else {
    encoded.reset(CGI_encode(record->content));
  }
  g_string_append(text, encoded.get());
  return TRUE;
}

}  // namespace

gboolean kolm_filter_to_url_params(KolmFilter *filter, gchar **params, GError **error) noexcept {
  g_return_val_if_fail(filter != nullptr, FALSE);
  g_return_val_if_fail(params != nullptr, FALSE);
  g_return_val_if_fail(error == nullptr || *error == nullptr, FALSE);
  if (!kolm::node_types_ready(error)) return FALSE;

  GString *text = g_string_new(nullptr);
  auto fail = [text]() {
    g_string_free(text, TRUE);
    return FALSE;
  };
  WriteBudget budget;
  if (filter->topic_expressions || filter->url_topics) {
    g_string_append(text, "eventtopic=");
    bool first = true;
    auto write = [&](TopicExpression *record) {
      if (!first) g_string_append_c(text, ',');
      first = false;
      return topic_expression_to_url_params(record, text, &budget, error);
    };
    for (GSList *l = filter->topic_expressions; l; l = l->next)
      if (!write(static_cast<TopicExpression *>(l->data))) return fail();
    gboolean all_kept = TRUE;
    if (!kolm::read_url_topics(
            filter,
            [&budget](guint made) {
              return budget.conjuncts > 0 && budget.leaves > 0 && made < kolm::kMaxMadeUrlTopics;
            },
            [&write](TopicExpression *record, bool) { return write(record); }, &all_kept))
      return fail();
    if (filter->message_contents) g_string_append_c(text, '&');
  }
  if (filter->message_contents) {
    gboolean several = filter->message_contents->next != nullptr;
    g_string_append(text, "eventcontent=");
    for (GSList *l = filter->message_contents; l; l = l->next) {
      if (!message_content_to_url_params(static_cast<MessageContent *>(l->data), text, several,
                                         error))
        return fail();
      if (l->next) g_string_append(text, "%20and%20");
    }
  }
  if (!filter->topic_expressions && !filter->url_topics && !filter->message_contents)
    g_string_append(text, "eventtopic=");
  *params = g_string_free(text, FALSE);
  return TRUE;
}

void url_params_add_records(KolmFilter *filter, const gchar *topic, const gchar *content) {
  filter->from_url_params = TRUE;
  filter_add_url_topics(filter, topic);
  if (content) kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER_URLENCODED, content);
}

gboolean kolm_url_params_to_subscription(const gchar *topic, const gchar *content,
                                         SubscribeExpression **expression, GError **error) noexcept {
  g_return_val_if_fail(error == nullptr || *error == nullptr, FALSE);
  if (!kolm::node_types_ready(error)) return FALSE;
  // The records of url_params_add_records, made and converted one at a
  // time, so that a value with a great many topics never holds them all.
  kolm::Conjunction working;
  for (const gchar *piece = topic && *topic ? topic : nullptr; piece;) {
    const gchar *next = nullptr;
    gsize length = url_topic_piece(&piece, &next);
    TopicExpression *record = url_topic_record(piece, length);
    gboolean added = working.add_dropped(record, error);
    topic_expression_free(record);
    if (!added) return FALSE;
    piece = next;
  }
  g_autoptr(KolmFilter) rest = kolm_filter_new();
  url_params_add_records(rest, nullptr, content);
  for (GSList *l = rest->message_contents; l; l = l->next)
    if (!working.add(static_cast<MessageContent *>(l->data), error)) return FALSE;
  return working.to_subscription(expression, error);
}
