// SPDX-License-Identifier: LGPL-2.1-or-later
// Conversion of a whole filter to a subscription expression: AND of every
// record's tree, normalized to an OR of ANDs, replayed as builder calls.
#include <cstring>

#include "content/content.h"
#include "evmodel.h"
#include "expression/normalize.h"
#include "expression/type_register.h"
#include "filter/filter.h"
#include "filter/messages.h"
#include "filter/subscription.h"

namespace {

// The namespace prefix the event platform files a namespace name under.
const gchar *platform_prefix(const gchar *name_space) {
  if (!name_space) return nullptr;
  if (strcmp(name_space, KOLM_NS_ONVIF) == 0) return KOLM_TOPIC_PREFIX_ONVIF;
  if (strcmp(name_space, KOLM_NS_VENDOR) == 0) return KOLM_TOPIC_PREFIX_VENDOR;
  return nullptr;
}

void add_leaf(SubscribeExpression *out, Expression *leaf) {
  bool equal = IS_EQUAL_OP(leaf);
  const ExpressionTest &test = *expression_get_test(leaf);
  const gchar *key = test.key;
  const gchar *value = test.value;
  if (key && value) {
    if (equal)
      subscribe_expression_add_key_value(out, key, value);
    else
      subscribe_expression_add_key_not_value(out, key, value);
    if (const gchar *prefix = platform_prefix(test.name_space))
      subscribe_expression_set_name_space(out, key, prefix);
  } else if (key) {
    if (equal)
      subscribe_expression_add_key(out, key);
    else
      subscribe_expression_add_not_key(out, key);
  } else if (value) {
    if (equal)
      subscribe_expression_add_value(out, value);
    else
      subscribe_expression_add_not_value(out, value);
  }
}

// Replays a normal form that is a disjunction.
void replay(SubscribeExpression *out, const kolm::NormalForm &normal) {
  for (size_t c = 0, n = normal.conjuncts(); c < n; ++c) {
    for (size_t l = normal.begin(c); l < normal.end(c); ++l) add_leaf(out, normal.leaf(l));
    if (c + 1 < n) subscribe_expression_or(out);
  }
}

// A record's tree never changes once made, so its size is found once.
template <typename Record>
ExpressionDnfSize dnf_size_of(Record *record) {
  if (!record->dnf_size_known) {
    record->dnf_size = expression_dnf_size(record->tree);
    record->dnf_size_known = TRUE;
  }
  return record->dnf_size;
}

}  // namespace

kolm::Conjunction::~Conjunction() {
  for (Expression *tree : trees_) expression_unref(tree);
}

gboolean kolm::Conjunction::add(TopicExpression *record, GError **error) {
  gboolean too_large = FALSE;
  guint64 room_conjuncts = room(KOLM_MAX_CONJUNCTS);
  if (!record->tree && !topic_expression_parse_within(record, room_conjuncts,
                                                      room(KOLM_MAX_LEAVES), &too_large, error)) {
    if (!too_large) return FALSE;
    // The text is well formed, so each "|" of a ConcreteSet text starts one
    // more path: more of them than there was room for is what failed.
    guint64 paths = 1;
    if (g_strcmp0(record->dialect, KOLM_DIALECT_CONCRETE_SET) == 0)
      for (const gchar *p = record->expression; *p; ++p) paths += *p == '|';
    if (paths > room_conjuncts) return refuse(Excess::kConjuncts);
    return refuse(paths == 1 && size_.conjuncts == 1 ? Excess::kTestsInOne : Excess::kTests);
  }
  return take(record->tree, dnf_size_of(record));
}

gboolean kolm::Conjunction::add_dropped(TopicExpression *record, GError **error) {
  // "//." is well formed and its tree one empty conjunction, which take()
  // would not hold: nothing to build.
  if (!trees_.empty() && record->expression && strcmp(record->expression, "//.") == 0 &&
      g_strcmp0(record->dialect, KOLM_DIALECT_CONCRETE_SET) == 0)
    return TRUE;
  return add(record, error);
}

gboolean kolm::Conjunction::add(MessageContent *record, GError **error) {
  gboolean too_large = FALSE;
  if (!message_content_parse_within(record, room(KOLM_MAX_LEAVES), &too_large, error)) {
    if (!too_large) return FALSE;
    gsize length = record->decoded ? record->decoded_length : strlen(record->content);
    bool one = size_.conjuncts == 1 && content_filter_is_one_conjunction(record->content, length);
    return refuse(one ? Excess::kTestsInOne : Excess::kTests);
  }
  return take(record->tree, dnf_size_of(record));
}

guint64 kolm::Conjunction::room(guint64 limit) const {
  if (too_large_) return 0;
  return size_.conjuncts ? limit / size_.conjuncts : G_MAXUINT64;
}

gboolean kolm::Conjunction::refuse(Excess excess) {
  if (!too_large_) excess_ = excess;
  too_large_ = true;
  return TRUE;
}

gboolean kolm::Conjunction::take(Expression *tree, ExpressionDnfSize size) {
  if (too_large_) return TRUE;
  // A tree of one empty conjunction (the topic "//.") changes neither the
  // form nor its size once another tree is held: no need to hold it, which
  // matters when URL topics repeat it a million times.
  if (size.conjuncts == 1 && size.leaves == 0 && !trees_.empty()) return TRUE;
  ExpressionDnfSize before = size_;
  size_ = expression_dnf_size_of_and(size_, size);
  if (size_.conjuncts > static_cast<guint64>(KOLM_MAX_CONJUNCTS)) return refuse(Excess::kConjuncts);
  if (size_.leaves > static_cast<guint64>(KOLM_MAX_LEAVES))
    return refuse(before.conjuncts == 1 && size.conjuncts == 1 ? Excess::kTestsInOne
                                                               : Excess::kTests);
  trees_.push_back(expression_ref(tree));
  return TRUE;
}

namespace {

gboolean normal_form_to_subscription(const kolm::NormalForm &normal,
                                     SubscribeExpression **expression, GError **error) {
  if (normal.kind() == kolm::NormalForm::Kind::kFalse) {
    g_set_error_literal(error, KOLM_ERROR, KOLM_ERROR_NO_MATCH, KOLM_MSG_NO_MATCH);
    return FALSE;
  }
  if (!expression) return TRUE;
  SubscribeExpression *out = subscribe_expression_new();
  if (normal.kind() == kolm::NormalForm::Kind::kDisjunction) replay(out, normal);
  *expression = out;
  return TRUE;
}

}  // namespace

gboolean kolm::Conjunction::to_subscription(SubscribeExpression **expression, GError **error,
                                            NormalForm **keep) {
  // Distribution multiplies: refuse before building what would not fit.
  if (too_large_) {
    g_set_error_literal(error, KOLM_ERROR, KOLM_ERROR_FILTER_TOO_COMPLEX, KOLM_MSG_TOO_COMPLEX);
    return FALSE;
  }
  kolm::NormalForm normal(trees_.data(), trees_.size());
  gboolean done = normal_form_to_subscription(normal, expression, error);
  if (keep) *keep = new kolm::NormalForm(std::move(normal));
  return done;
}

gboolean kolm_filter_to_subscription(KolmFilter *filter, SubscribeExpression **expression,
                                     GError **error) noexcept {
  g_return_val_if_fail(filter != nullptr, FALSE);
  g_return_val_if_fail(error == nullptr || *error == nullptr, FALSE);
  return kolm::filter_to_subscription(filter, expression, error, nullptr);
}

gboolean kolm::filter_to_subscription(KolmFilter *filter, SubscribeExpression **expression,
                                      GError **error, Conjunction::Excess *excess) {
  if (excess) *excess = Conjunction::Excess::kNone;
  if (!kolm::node_types_ready(error)) return FALSE;

  // Every record has its tree and the form of their AND is known: the
  // conversion would only make it again.
  if (filter->normal_form) return normal_form_to_subscription(*filter->normal_form, expression, error);

  kolm::Conjunction working;
  // The usual filter has a record or two of each kind.
  if (!filter->topic_expressions || !filter->topic_expressions->next)
    if (!filter->message_contents || !filter->message_contents->next) working.reserve(2);
  for (GSList *l = filter->topic_expressions; l; l = l->next)
    if (!working.add(static_cast<TopicExpression *>(l->data), error)) return FALSE;
  gboolean all_kept = TRUE;
  if (!read_url_topics(
          filter, [&working](guint made) { return !working.too_large() && made < kMaxMadeUrlTopics; },
          [&working, error](TopicExpression *record, bool kept) {
            return kept ? working.add(record, error) : working.add_dropped(record, error);
          },
          &all_kept))
    return FALSE;
  for (GSList *l = filter->message_contents; l; l = l->next)
    if (!working.add(static_cast<MessageContent *>(l->data), error)) return FALSE;
  // The leaves of the form are the records' (which keep their trees until
  // the filter is freed) or its own; it is kept only when they are.
  gboolean done = working.to_subscription(expression, error,
                                          all_kept ? &filter->normal_form : nullptr);
  if (excess) *excess = working.excess();
  return done;
}
