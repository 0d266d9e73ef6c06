// SPDX-License-Identifier: LGPL-2.1-or-later
// NotOp: the negation of its one operand.
#include "expression/expression.h"
#include "expression/type_register.h"

namespace {

GObjectClass *not_op_parent_class;

void not_op_dispose(GObject *object) {
  NotOp *op = NOT_OP(object);
  // GObject may run dispose more than once on a node. The field is emptied before the reference is
  // dropped, so a second run finds null and only chains up.
  if (Expression *operand = op->operand) {
    op->operand = nullptr;
    kolm::object_unref(operand);
  }
  not_op_parent_class->dispose(object);
}

void not_op_print(Expression *self, FILE *out) {
  fputs("not(", out);
  expression_print(NOT_OP(self)->operand, out);
  fputc(')', out);
}

void not_op_class_init(gpointer klass, gpointer) {
  not_op_parent_class = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
  G_OBJECT_CLASS(klass)->dispose = not_op_dispose;
  reinterpret_cast<ExpressionClass *>(klass)->print = not_op_print;
}

}  // namespace

KOLM_DEFINE_NODE_TYPE(not_op_get_type, "NotOpType", ExpressionClass, NotOp, not_op_class_init)

NotOp *not_op_new(Expression *operand) {
  g_return_val_if_fail(operand != nullptr, nullptr);
  // not_op_new_take consumes a reference, so one is added here and the caller keeps its own.
  return NOT_OP(not_op_new_take(expression_ref(operand)));
}

// Takes over the caller's reference to operand, which not_op_dispose later drops.
Expression *not_op_new_take(Expression *operand) {
  g_return_val_if_fail(operand != nullptr, nullptr);
  NotOp *op = static_cast<NotOp *>(g_object_new(NOT_OP_TYPE, nullptr));
  op->operand = operand;
  return EXPRESSION(op);
}

// The result is borrowed from op, and is null once op has been disposed.
Expression *not_op_get_operand(NotOp *op) {
  g_return_val_if_fail(op != nullptr, nullptr);
  return op->operand;
}
