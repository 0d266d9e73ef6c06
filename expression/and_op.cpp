// SPDX-License-Identifier: LGPL-2.1-or-later
// AndOp: a conjunction of its children, in insertion order.
#include "expression/composite.h"
#include "expression/type_register.h"

namespace {

GObjectClass *and_op_parent_class;

// GObject may run dispose more than once. The first run leaves the list empty, so a repeat drops
// no reference twice before chaining up.
void and_op_dispose(GObject *object) {
  kolm::children_clear(&AND_OP(object)->children);
  and_op_parent_class->dispose(object);
}

void and_op_print(Expression *self, FILE *out) {
  kolm::children_print(&AND_OP(self)->children, "and", out);
}

void and_op_class_init(gpointer klass, gpointer) {
  // Saved here because and_op_dispose needs the parent class to chain up.
  and_op_parent_class = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
  G_OBJECT_CLASS(klass)->dispose = and_op_dispose;
  reinterpret_cast<ExpressionClass *>(klass)->print = and_op_print;
}

}  // namespace

KOLM_DEFINE_NODE_TYPE(and_op_get_type, "AndOpType", ExpressionClass, AndOp, and_op_class_init)

AndOp *and_op_new(GSList *children) {
  AndOp *op = static_cast<AndOp *>(g_object_new(AND_OP_TYPE, nullptr));
  and_op_add_list(op, children);
  return op;
}

// Takes a reference of its own, so the caller still holds, and must release, the one it came with.
void and_op_add(AndOp *op, Expression *child) {
  g_return_if_fail(op != nullptr && child != nullptr);
  kolm::children_append_take(&op->children, expression_ref(child));
}

void and_op_add_list(AndOp *op, GSList *children) {
  g_return_if_fail(op != nullptr);
  for (GSList *l = children; l; l = l->next) and_op_add(op, static_cast<Expression *>(l->data));
}

// Hands out the node's own list, not a copy: the caller must not free it. An AndOp without
// children gives nullptr.
GSList *and_op_get_children(AndOp *op) {
  g_return_val_if_fail(op != nullptr, nullptr);
  return op->children.head;
}

// Unlike and_op_add, adds no references: those passed in become the node's. The arguments must end
// with a null pointer.
Expression *and_op_new_take(Expression *first, ...) {
  g_return_val_if_fail(first != nullptr, nullptr);
  AndOp *op = static_cast<AndOp *>(g_object_new(AND_OP_TYPE, nullptr));
  va_list rest;
  va_start(rest, first);
  kolm::children_take_va(&op->children, first, rest);
  va_end(rest);
  return EXPRESSION(op);
}
