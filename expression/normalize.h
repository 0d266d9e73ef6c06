// SPDX-License-Identifier: LGPL-2.1-or-later
// Normalization of expression trees into an OR of ANDs of tests.
//
// No operation changes its argument; every result is a new reference, which
// may share nodes (or be) the argument.
#pragma once

#include "expression/expression.h"

// TrueConst, FalseConst, or an OrOp of AndOps of EqualOp/NotEqualOp leaves.
Expression *expression_normalize(Expression *expression);

Expression *expression_to_dnf(Expression *expression);
Expression *or_op_to_dnf(OrOp *op);
Expression *and_op_distribute(AndOp *op);
Expression *expression_negate(Expression *expression);
Expression *and_op_flatten(AndOp *op);
Expression *or_op_flatten(OrOp *op);

gboolean expression_is_leaf(Expression *expression);
gboolean expression_is_leaf_conjunction(Expression *expression);

// The size of what expression_to_dnf would return for a tree: its number of
// conjuncts and the number of leaves in all of them together (TrueConst and
// FalseConst included, a leaf counted once per place it takes). Both counts
// saturate at G_MAXUINT64 instead of wrapping.
struct ExpressionDnfSize {
  guint64 conjuncts;
  guint64 leaves;
};

// Computed from the tree alone, building nothing, in time linear in the
// number of distinct nodes (shared subtrees are sized once), so it can vet a
// hostile tree before anything is normalized.
ExpressionDnfSize expression_dnf_size(Expression *expression);

// Whether that size passes the build-time limits KOLM_MAX_CONJUNCTS or
// KOLM_MAX_LEAVES; such a tree is refused as too complex before normalizing.
gboolean expression_dnf_exceeds_limits(Expression *expression);

// The size of the form of and(a, b), from the sizes of the forms of a and b.
ExpressionDnfSize expression_dnf_size_of_and(ExpressionDnfSize a, ExpressionDnfSize b);
gboolean expression_dnf_size_exceeds_limits(ExpressionDnfSize size);
