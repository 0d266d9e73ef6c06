// SPDX-License-Identifier: LGPL-2.1-or-later
// Expression trees: reference-counted GObject nodes of eight classes.
//
// A parent holds one reference per child. Constructors return one reference
// owned by the caller; adding a child takes a new reference, except in the
// take constructors, which take over the reference the caller passes.
// Accessors return borrowed values.
#pragma once

#include <glib-object.h>

#include <cstdio>

#include "expression/ref.h"

struct Expression {
  GObject parent_instance;
};

struct ExpressionClass {
  GObjectClass parent_class;
  void (*print)(Expression *self, FILE *out);
};

// Children of AndOp and OrOp: a GSList in insertion order, with the last
// cell kept so that appending is O(1).
struct ExpressionChildren {
  GSList *head;
  GSList *tail;
};

struct AndOp {
  Expression parent_instance;
  ExpressionChildren children;
};

struct OrOp {
  Expression parent_instance;
  ExpressionChildren children;
};

struct NotOp {
  Expression parent_instance;
  Expression *operand;
};

// Fields shared by EqualOp and NotEqualOp.
struct ExpressionTest {
  gchar *key;
  gchar *value;
  gchar *name_space;
};

struct EqualOp {
  Expression parent_instance;
  ExpressionTest test;
};

struct NotEqualOp {
  Expression parent_instance;
  ExpressionTest test;
};

struct TrueConst {
  Expression parent_instance;
};

struct FalseConst {
  Expression parent_instance;
};

GType expression_get_type(void);
GType and_op_get_type(void);
GType or_op_get_type(void);
GType not_op_get_type(void);
GType equal_op_get_type(void);
GType not_equal_op_get_type(void);
GType true_const_get_type(void);
GType false_const_get_type(void);

#define EXPRESSION_TYPE (expression_get_type())
#define AND_OP_TYPE (and_op_get_type())
#define OR_OP_TYPE (or_op_get_type())
#define NOT_OP_TYPE (not_op_get_type())
#define EQUAL_OP_TYPE (equal_op_get_type())
#define NOT_EQUAL_OP_TYPE (not_equal_op_get_type())
#define TRUE_CONST_TYPE (true_const_get_type())
#define FALSE_CONST_TYPE (false_const_get_type())

// Class tests: one type check each.
#define IS_EXPRESSION(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), EXPRESSION_TYPE))
#define IS_AND_OP(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), AND_OP_TYPE))
#define IS_OR_OP(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), OR_OP_TYPE))
#define IS_NOT_OP(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), NOT_OP_TYPE))
#define IS_EQUAL_OP(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), EQUAL_OP_TYPE))
#define IS_NOT_EQUAL_OP(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), NOT_EQUAL_OP_TYPE))
#define IS_TRUE_CONST(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), TRUE_CONST_TYPE))
#define IS_FALSE_CONST(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), FALSE_CONST_TYPE))

// Casts. Unchecked reinterpret_casts, unlike GLib's checked cast macros:
// callers test the class first where it matters.
#define EXPRESSION(obj) (reinterpret_cast<Expression *>(obj))
#define AND_OP(obj) (reinterpret_cast<AndOp *>(obj))
#define OR_OP(obj) (reinterpret_cast<OrOp *>(obj))
#define NOT_OP(obj) (reinterpret_cast<NotOp *>(obj))
#define EQUAL_OP(obj) (reinterpret_cast<EqualOp *>(obj))
#define NOT_EQUAL_OP(obj) (reinterpret_cast<NotEqualOp *>(obj))

// The fields of an EqualOp or NotEqualOp, borrowed; nullptr for other nodes.
inline const ExpressionTest *expression_get_test(Expression *leaf) {
  if (IS_EQUAL_OP(leaf)) return &EQUAL_OP(leaf)->test;
  if (IS_NOT_EQUAL_OP(leaf)) return &NOT_EQUAL_OP(leaf)->test;
  return nullptr;
}

// References. expression_unref defers the release of children so that the
// teardown of a deep tree runs in constant stack depth.
Expression *expression_ref(Expression *expression);
void expression_unref(Expression *expression);

// Constants
TrueConst *true_const_new(void);
FalseConst *false_const_new(void);
Expression *true_const_new_expression(void);
Expression *false_const_new_expression(void);

// Tests. Each string is copied; an absent string leaves the field absent.
EqualOp *equal_op_new(const gchar *key, const gchar *value, const gchar *name_space);
// The same with the value_length bytes at value, which need not end there.
EqualOp *equal_op_new_length(const gchar *key, const gchar *value, gsize value_length,
                             const gchar *name_space);
Expression *equal_op_new_expression(const gchar *key, const gchar *value, const gchar *name_space);
const gchar *equal_op_get_key(EqualOp *op);
const gchar *equal_op_get_value(EqualOp *op);
const gchar *equal_op_get_name_space(EqualOp *op);

NotEqualOp *not_equal_op_new(const gchar *key, const gchar *value, const gchar *name_space);
Expression *not_equal_op_new_expression(const gchar *key, const gchar *value,
                                        const gchar *name_space);
const gchar *not_equal_op_get_key(NotEqualOp *op);
const gchar *not_equal_op_get_value(NotEqualOp *op);
const gchar *not_equal_op_get_name_space(NotEqualOp *op);

// Conjunction. and_op_new takes a new reference on each list element; the
// caller's list is left as it was. and_op_new_take takes over the caller's
// reference on each argument, up to a terminating nullptr.
AndOp *and_op_new(GSList *children);
void and_op_add(AndOp *op, Expression *child);
void and_op_add_list(AndOp *op, GSList *children);
GSList *and_op_get_children(AndOp *op);
Expression *and_op_new_take(Expression *first, ...) G_GNUC_NULL_TERMINATED;

// Disjunction, as the conjunction.
OrOp *or_op_new(GSList *children);
void or_op_add(OrOp *op, Expression *child);
void or_op_add_list(OrOp *op, GSList *children);
GSList *or_op_get_children(OrOp *op);
Expression *or_op_new_take(Expression *first, ...) G_GNUC_NULL_TERMINATED;

// Negation.
NotOp *not_op_new(Expression *operand);
Expression *not_op_new_take(Expression *operand);
Expression *not_op_get_operand(NotOp *op);

// Text form, for diagnostics and tests.
void expression_print(Expression *expression, FILE *out);
void expression_println(Expression *expression, FILE *out);
// The text form as a new string (g_free).
gchar *expression_to_string(Expression *expression);

namespace kolm {
using ExprRef = Ref<Expression>;
}  // namespace kolm
