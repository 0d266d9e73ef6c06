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

  // Refuses a conjunction past the limits (code 5), else normalizes it:
  // code 4 when it matches nothing, else the subscription expression (when
  // expression is given).
  // With keep, the normal form is also handed over in *keep (a new
  // object) whenever it was made, whatever the result.
  gboolean to_subscription(SubscribeExpression **expression, GError **error,
                           NormalForm **keep = nullptr);

  Excess excess() const { return excess_; }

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

// kolm_filter_to_subscription, also telling which limit a refusal passed.
gboolean filter_to_subscription(KolmFilter *filter, SubscribeExpression **expression,
                                GError **error, Conjunction::Excess *excess);

}  // namespace kolm
