// SPDX-License-Identifier: LGPL-2.1-or-later
// TrueConst and FalseConst.
#include "expression/expression.h"
#include "expression/type_register.h"

namespace {

// The single quotes are part of the output. The node argument goes unused because the text depends
// on the type alone.
void true_const_print(Expression *, FILE *out) { fputs("'true'", out); }
void false_const_print(Expression *, FILE *out) { fputs("'false'", out); }

// Only print is overridden: this code gives the constants no children to release, so they need no
// dispose of their own.
void true_const_class_init(gpointer klass, gpointer) {
  reinterpret_cast<ExpressionClass *>(klass)->print = true_const_print;
}

void false_const_class_init(gpointer klass, gpointer) {
  reinterpret_cast<ExpressionClass *>(klass)->print = false_const_print;
}

}  // namespace

KOLM_DEFINE_NODE_TYPE(true_const_get_type, "TrueConstType", ExpressionClass, TrueConst,
                      true_const_class_init)
KOLM_DEFINE_NODE_TYPE(false_const_get_type, "FalseConstType", ExpressionClass, FalseConst,
                      false_const_class_init)

TrueConst *true_const_new(void) {
  return static_cast<TrueConst *>(g_object_new(TRUE_CONST_TYPE, nullptr));
}

// Each call creates a separate object; there is no shared instance.
FalseConst *false_const_new(void) {
  return static_cast<FalseConst *>(g_object_new(FALSE_CONST_TYPE, nullptr));
}

Expression *true_const_new_expression(void) { return EXPRESSION(true_const_new()); }
// The binder calls this for tests whose fields conflict, which makes the result a leaf like any
// other.
Expression *false_const_new_expression(void) { return EXPRESSION(false_const_new()); }
