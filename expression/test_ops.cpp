// SPDX-License-Identifier: LGPL-2.1-or-later
// EqualOp and NotEqualOp: leaf tests of one key, value and namespace.
#include "expression/expression.h"
#include "expression/type_register.h"

namespace {

// Printing a null string through %s is undefined, so a null field is replaced by visible text
// first.
const char *or_null(const gchar *s) { return s ? s : "(null)"; }

// Gives the node its own copies, so the caller keeps its strings. g_strdup maps null to null, so
// an absent field stays null. Old values are overwritten without being freed, so this must run
// only on a node fresh from g_object_new, whose fields are zeroed.
void test_init(ExpressionTest *test, const gchar *key, const gchar *value,
               const gchar *name_space) {
  test->key = g_strdup(key);
  test->value = g_strdup(value);
  test->name_space = g_strdup(name_space);
}

// g_clear_pointer skips null fields and nulls the others, so a repeated call frees nothing twice.
void test_clear(ExpressionTest *test) {
  g_clear_pointer(&test->key, g_free);
  g_clear_pointer(&test->value, g_free);
  g_clear_pointer(&test->name_space, g_free);
}

// The operator is written twice: key "a", value "b" and a null namespace with "==" give 'a' == 'b'
// == '(null)'.
void test_print(const ExpressionTest *test, const char *op, FILE *out) {
  fprintf(out, "'%s' %s '%s' %s '%s'", or_null(test->key), op, or_null(test->value), op,
          or_null(test->name_space));
}

// Set by the class initialisers and read by the finalizers to chain up.
GObjectClass *equal_op_parent_class;
GObjectClass *not_equal_op_parent_class;

// The strings go first, while the instance is still whole; chaining up last lets GObject complete
// its own teardown.
void equal_op_finalize(GObject *object) {
  test_clear(&EQUAL_OP(object)->test);
  equal_op_parent_class->finalize(object);
}

void not_equal_op_finalize(GObject *object) {
  test_clear(&NOT_EQUAL_OP(object)->test);
  not_equal_op_parent_class->finalize(object);
}

void equal_op_print(Expression *self, FILE *out) { test_print(&EQUAL_OP(self)->test, "==", out); }

void not_equal_op_print(Expression *self, FILE *out) {
  test_print(&NOT_EQUAL_OP(self)->test, "!=", out);
}

// The parent class must be saved here, before any instance can be finalized.
void equal_op_class_init(gpointer klass, gpointer) {
  equal_op_parent_class = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
  G_OBJECT_CLASS(klass)->finalize = equal_op_finalize;
  reinterpret_cast<ExpressionClass *>(klass)->print = equal_op_print;
}

void not_equal_op_class_init(gpointer klass, gpointer) {
  not_equal_op_parent_class = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
  G_OBJECT_CLASS(klass)->finalize = not_equal_op_finalize;
  reinterpret_cast<ExpressionClass *>(klass)->print = not_equal_op_print;
}

}  // namespace

// Neither node adds class slots of its own, so ExpressionClass serves as the class struct.
KOLM_DEFINE_NODE_TYPE(equal_op_get_type, "EqualOpType", ExpressionClass, EqualOp,
                      equal_op_class_init)
KOLM_DEFINE_NODE_TYPE(not_equal_op_get_type, "NotEqualOpType", ExpressionClass, NotEqualOp,
                      not_equal_op_class_init)

EqualOp *equal_op_new(const gchar *key, const gchar *value, const gchar *name_space) {
  EqualOp *op = static_cast<EqualOp *>(g_object_new(EQUAL_OP_TYPE, nullptr));
  test_init(&op->test, key, value, name_space);
  return op;
}

EqualOp *equal_op_new_length(const gchar *key, const gchar *value, gsize value_length,
                             const gchar *name_space) {
  EqualOp *op = static_cast<EqualOp *>(g_object_new(EQUAL_OP_TYPE, nullptr));
  op->test.key = g_strdup(key);
  // Copies at most value_length bytes and adds a terminator, so value may point into a longer
  // text: "abcdef" with length 3 stores "abc". An earlier NUL ends the copy.
  op->test.value = g_strndup(value, value_length);
  op->test.name_space = g_strdup(name_space);
  return op;
}

// The cast takes no new reference; the one made by equal_op_new passes to the caller.
Expression *equal_op_new_expression(const gchar *key, const gchar *value,
                                    const gchar *name_space) {
  return EXPRESSION(equal_op_new(key, value, name_space));
}

// The getters lend the node's own string, which is valid only while the node lives and is null if
// it was built from null.
const gchar *equal_op_get_key(EqualOp *op) { return op->test.key; }
const gchar *equal_op_get_value(EqualOp *op) { return op->test.value; }
const gchar *equal_op_get_name_space(EqualOp *op) { return op->test.name_space; }

NotEqualOp *not_equal_op_new(const gchar *key, const gchar *value, const gchar *name_space) {
  NotEqualOp *op = static_cast<NotEqualOp *>(g_object_new(NOT_EQUAL_OP_TYPE, nullptr));
  test_init(&op->test, key, value, name_space);
  return op;
}

Expression *not_equal_op_new_expression(const gchar *key, const gchar *value,
                                        const gchar *name_space) {
  return EXPRESSION(not_equal_op_new(key, value, name_space));
}

const gchar *not_equal_op_get_key(NotEqualOp *op) { return op->test.key; }
const gchar *not_equal_op_get_value(NotEqualOp *op) { return op->test.value; }
const gchar *not_equal_op_get_name_space(NotEqualOp *op) { return op->test.name_space; }
