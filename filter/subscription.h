// SPDX-License-Identifier: LGPL-2.1-or-later
// The conversion of records to a subscription, shared by filters and the
// URL form.
#pragma once

#include <vector>

#include "expression/normalize.h"
#include "expression/ref.h"
#include "filter/filter.h"

namespace kolm {

// The AND of a filter's trees as a conversion builds it, record by record,
// with the size of its disjunctive form so far.
//
// Every tree the parsers make has at least one conjunct in its form, so a
// record can only make the form of the conjunction larger: once it exceeds
// the limits, the filter is certain to be refused. From then on records are
// only checked (the first one that does not parse still gives its error, as
// it would have), and nothing more is built. Before that, a record is parsed
// with the room the limits leave it: with C conjuncts so far, a record of
// more than KOLM_MAX_CONJUNCTS / C conjuncts or KOLM_MAX_LEAVES / C tests
// cannot fit. So a refused filter never costs more than the limits allow.
class Conjunction {
 public:
  // Which limit a refused conjunction passed, for the hint.
  enum class Excess { kNone, kConjuncts, kTestsInOne, kTests };

  Conjunction() = default;
  ~Conjunction();
  Conjunction(const Conjunction &) = delete;
  Conjunction &operator=(const Conjunction &) = delete;

  // Parses the record if needed and adds its tree; FALSE with the record's
  // error when it does not parse. The conjunction holds its own reference,
  // so the record may be freed afterwards.
  gboolean add(TopicExpression *record, GError **error);
  gboolean add(MessageContent *record, GError **error);
  // The same for a record about to be dropped, which need not get a tree.
  gboolean add_dropped(TopicExpression *record, GError **error);

  // Refuses a conjunction past the limits (code 5), else normalizes it:
  // code 4 when it matches nothing, else the subscription expression (when
  // expression is given).
  // With keep, the normal form is also handed over in *keep (a new
  // object) whenever it was made, whatever the result.
  gboolean to_subscription(SubscribeExpression **expression, GError **error,
                           NormalForm **keep = nullptr);

  Excess excess() const { return excess_; }
  // Room for the trees of this many records, allocated once.
  void reserve(size_t records) { trees_.reserve(records); }
  // Past the limits: records are only checked from now on.
  bool too_large() const { return too_large_; }

 private:
  guint64 room(guint64 limit) const;
  gboolean refuse(Excess excess);
  gboolean take(Expression *tree, ExpressionDnfSize size);

  // The working AND's children, one reference each; the AndOp itself is
  // never built, the normal form is made from the list.
  std::vector<Expression *> trees_;
  ExpressionDnfSize size_{1, 0};  // and() has one empty conjunct
  bool too_large_ = false;
  Excess excess_ = Excess::kNone;
};

// The most records of URL topics one conversion or writing makes and keeps;
// the pieces after them are read and dropped one by one.
constexpr guint kMaxMadeUrlTopics = KOLM_MAX_LEAVES;

// Reads the pieces of the filter's URL topics not made yet: while
// make(record count so far) allows, each is made a record of the filter
// (filter_make_url_topic) and handed to use(record, true); after that each
// is read as a record of its own, handed to use(record, false) and
// dropped. Stops when use returns FALSE, noting the piece that failed for
// the hints; otherwise notes every piece as found well formed. Returns
// whether the records it handed over were all kept.
template <typename Make, typename Use>
gboolean read_url_topics(KolmFilter *filter, Make &&make, Use &&use, gboolean *all_kept) {
  *all_kept = TRUE;
  UrlTopics *topics = filter->url_topics;
  if (!topics) return TRUE;
  topics->checked_to = nullptr;
  topic_expression_free(topics->failed);
  topics->failed = nullptr;
  for (guint made = 0; filter->url_topics && make(made); ++made)
    if (!use(filter_make_url_topic(filter), true)) return FALSE;
  topics = filter->url_topics;
  if (!topics) return TRUE;
  *all_kept = FALSE;
  for (const gchar *piece = topics->next; piece;) {
    const gchar *next = nullptr;
    gsize length = url_topic_piece(&piece, &next);
    TopicExpression *record = url_topic_record(piece, length);
    if (!use(record, false)) {
      topics->checked_to = piece;
      topics->failed = record;
      return FALSE;
    }
    topic_expression_free(record);
    topics->checked_to = piece + length + 1;
    piece = next;
  }
  return TRUE;
}

// kolm_filter_to_subscription, also telling which limit a refusal passed.
gboolean filter_to_subscription(KolmFilter *filter, SubscribeExpression **expression,
                                GError **error, Conjunction::Excess *excess);

}  // namespace kolm
