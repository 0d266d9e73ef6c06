// SPDX-License-Identifier: LGPL-2.1-or-later
// OrOp: a disjunction of its children, in insertion order.
#include "expression/composite.h"
#include "expression/type_register.h"

namespace {

GObjectClass *or_op_parent_class;

void or_op_dispose(GObject *object) {
  kolm::children_clear(&OR_OP(object)->children);
  or_op_parent_class->dispose(object);
}

void or_op_print(Expression *self, FILE *out) {
  kolm::children_print(&OR_OP(self)->children, "or", out);
}

void or_op_class_init(gpointer klass, gpointer) {
  or_op_parent_class = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
  G_OBJECT_CLASS(klass)->dispose = or_op_dispose;
  reinterpret_cast<ExpressionClass *>(klass)->print = or_op_print;
}

}  // namespace

KOLM_DEFINE_NODE_TYPE(or_op_get_type, "OrOpType", ExpressionClass, OrOp, or_op_class_init)

OrOp *or_op_new(GSList *children) {
  OrOp *op = static_cast<OrOp *>(g_object_new(OR_OP_TYPE, nullptr));
  // A null list is GLib's empty list and gives a node without children. The caller keeps the list
  // and its references.
  or_op_add_list(op, children);
  return op;
}

void or_op_add(OrOp *op, Expression *child) {
  g_return_if_fail(op != nullptr && child != nullptr);
  // The reference added here is the one the list takes, so the caller's own stays untouched.
  kolm::children_append_take(&op->children, expression_ref(child));
}

void or_op_add_list(OrOp *op, GSList *children) {
  g_return_if_fail(op != nullptr);
  // A null entry is refused by or_op_add with a logged critical, and the loop goes on with the
  // rest.
  for (GSList *l = children; l; l = l->next) or_op_add(op, static_cast<Expression *>(l->data));
}

// Returns the node's own list, not a copy: the caller must not free it and gets no reference to
// the children.
GSList *or_op_get_children(OrOp *op) {
  g_return_val_if_fail(op != nullptr, nullptr);
  return op->children.head;
}

Expression *or_op_new_take(Expression *first, ...) {
  g_return_val_if_fail(first != nullptr, nullptr);
  OrOp *op = static_cast<OrOp *>(g_object_new(OR_OP_TYPE, nullptr));
  va_list rest;
  va_start(rest, first);
  // first is passed apart from rest because va_start reaches only the arguments after it.
  kolm::children_take_va(&op->children, first, rest);
  va_end(rest);
  return EXPRESSION(op);
}
