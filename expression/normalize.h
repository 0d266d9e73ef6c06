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
