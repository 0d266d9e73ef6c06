// SPDX-License-Identifier: LGPL-2.1-or-later
// The eight node classes: construction, ownership, teardown and text form.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "support/print.h"

using kolm::test::printed;
using kolm::test::ref_count;

namespace {

using kolm::test::Watch;

// These tests pin down the expression node classes: their GObject types, their text form and above
// all who holds which reference. Nodes are reference counted, and a constructor or add call either
// takes a reference of its own or, in the take variants, consumes the caller's. The ownership
// tests follow this through reference counts and through a Watch on a node, whose flag tells when
// the node is gone. The last test releases a very deep tree to show that teardown does not nest.
TEST(ExpressionTypes, RegisteredNamesAndParents) {
  struct Row {
    GType type;
    const char *name;
  } rows[] = {
      {EXPRESSION_TYPE, "ExpressionType"}, {AND_OP_TYPE, "AndOpType"},
      {OR_OP_TYPE, "OrOpType"},            {NOT_OP_TYPE, "NotOpType"},
      {EQUAL_OP_TYPE, "EqualOpType"},      {NOT_EQUAL_OP_TYPE, "NotEqualOpType"},
      {TRUE_CONST_TYPE, "TrueConstType"},  {FALSE_CONST_TYPE, "FalseConstType"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(g_type_name(row.type), row.name);
    // Lookup by name finds only types already registered; filling the table has evaluated every
    // type macro by then.
    EXPECT_EQ(g_type_from_name(row.name), row.type);
    // The tree is flat: the base derives from GObject, and each other class derives directly from
    // the base.
    GType parent = row.type == EXPRESSION_TYPE ? G_TYPE_OBJECT : EXPRESSION_TYPE;
    EXPECT_EQ(g_type_parent(row.type), parent);
  }
}

TEST(ExpressionTypes, ClassTestsAnswerExactlyTheClass) {
  // A new node comes with one reference, which adopt takes over without adding another, so the
  // owner's scope exit frees it.
  kolm::ExprRef eq = kolm::ExprRef::adopt(equal_op_new_expression("k", "v", nullptr));
  kolm::ExprRef t = kolm::ExprRef::adopt(true_const_new_expression());
  EXPECT_TRUE(IS_EQUAL_OP(eq.get()));
  EXPECT_FALSE(IS_NOT_EQUAL_OP(eq.get()));
  EXPECT_TRUE(IS_EXPRESSION(eq.get()));
  EXPECT_TRUE(IS_TRUE_CONST(t.get()));
  EXPECT_FALSE(IS_FALSE_CONST(t.get()));
}

TEST(ExpressionPrint, TextForms) {
  // Each tree carries the one reference its constructor returned, and the loop drops it after
  // printing. In the calls that take several children, the closing nullptr ends the list and is
  // not a child. Absent strings print as '(null)' and empty ones as '', so the two stay distinct.
  struct Row {
    const char *name;
    Expression *tree;
    const char *text;
  } rows[] = {
      {"true", true_const_new_expression(), "'true'"},
      {"false", false_const_new_expression(), "'false'"},
      {"equal", equal_op_new_expression("topic0", "Device", "onvif"),
       "'topic0' == 'Device' == 'onvif'"},
      {"not equal absent", not_equal_op_new_expression("topic3", nullptr, nullptr),
       "'topic3' != '(null)' != '(null)'"},
      {"quote unescaped", equal_op_new_expression("a'b", "", nullptr), "'a'b' == '' == '(null)'"},
      {"empty and", EXPRESSION(and_op_new(nullptr)), "and()"},
      {"empty or", EXPRESSION(or_op_new(nullptr)), "or()"},
      {"one child or", or_op_new_take(true_const_new_expression(), nullptr), "or('true')"},
      {"nested",
       or_op_new_take(and_op_new_take(equal_op_new_expression("topic0", "Device", "onvif"),
                                      true_const_new_expression(), nullptr),
                      not_op_new_take(false_const_new_expression()), nullptr),
       "or(and('topic0' == 'Device' == 'onvif', 'true'), not('false'))"},
      {"take does not flatten",
       and_op_new_take(and_op_new_take(true_const_new_expression(), nullptr),
                       false_const_new_expression(), nullptr),
       "and(and('true'), 'false')"},
  };
  for (Row &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(printed(row.tree), row.text);
    expression_unref(row.tree);
  }
}

TEST(ExpressionPrint, PrintlnWritesOneNewline) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buffer, &size);
  Expression *e = true_const_new_expression();
  expression_println(e, out);
  // The buffer and size of a memory stream are valid only after a flush or close, so the stream is
  // closed before they are read. The buffer then belongs to the test and is released with free.
  fclose(out);
  EXPECT_EQ(std::string(buffer, size), "'true'\n");
  free(buffer);
  expression_unref(e);
}

TEST(ExpressionOwnership, LeafCopiesItsStrings) {
  char key[] = "IsMotion";
  EqualOp *op = equal_op_new(key, nullptr, "onvif");
  // Changes the caller's array after construction; a node that kept the pointer would now read
  // "XsMotion".
  key[0] = 'X';
  EXPECT_STREQ(equal_op_get_key(op), "IsMotion");
  // An absent value stays null and is not turned into an empty string.
  EXPECT_EQ(equal_op_get_value(op), nullptr);
  EXPECT_STREQ(equal_op_get_name_space(op), "onvif");
  expression_unref(EXPRESSION(op));
}

TEST(ExpressionOwnership, AndOpNewTakesItsOwnReferences) {
  Expression *a = equal_op_new_expression("a", "1", nullptr);
  Expression *b = equal_op_new_expression("b", "2", nullptr);
  // The list only borrows the two nodes, so each count is still one before the constructor runs.
  GSList *list = g_slist_append(g_slist_append(nullptr, a), b);
  AndOp *op = and_op_new(list);
  EXPECT_EQ(ref_count(a), 2u);
  EXPECT_EQ(g_slist_length(list), 2u);  // the caller's list is untouched
  EXPECT_NE(and_op_get_children(op), list);
  // List and references are given up before printing, so the text can only come out right if the
  // node keeps its own list and its own references.
  g_slist_free(list);
  expression_unref(a);
  expression_unref(b);
  EXPECT_EQ(printed(EXPRESSION(op)), "and('a' == '1' == '(null)', 'b' == '2' == '(null)')");
  expression_unref(EXPRESSION(op));
}

TEST(ExpressionOwnership, SameChildTwiceHoldsTwoReferences) {
  Expression *leaf = true_const_new_expression();
  Watch watch(leaf);
  OrOp *op = or_op_new(nullptr);
  or_op_add(op, leaf);
  or_op_add(op, leaf);
  // One reference is the test's and two are from the adds; the same child is neither merged nor
  // counted once.
  EXPECT_EQ(ref_count(leaf), 3u);
  EXPECT_EQ(g_slist_length(or_op_get_children(op)), 2u);
  expression_unref(leaf);
  expression_unref(EXPRESSION(op));
  EXPECT_TRUE(watch.gone);
}

TEST(ExpressionOwnership, SharedNodeSurvivesOneParent) {
  Expression *leaf = equal_op_new_expression("k", "v", nullptr);
  Watch watch(leaf);
  AndOp *first = and_op_new(nullptr);
  AndOp *second = and_op_new(nullptr);
  and_op_add(first, leaf);
  and_op_add(second, leaf);
  // From here only the two parents keep the leaf alive, so it must outlast the first and go with
  // the second.
  expression_unref(leaf);
  expression_unref(EXPRESSION(first));
  EXPECT_FALSE(watch.gone);
  EXPECT_EQ(printed(EXPRESSION(second)), "and('k' == 'v' == '(null)')");
  expression_unref(EXPRESSION(second));
  EXPECT_TRUE(watch.gone);
}

TEST(ExpressionOwnership, NotOpNewRetainsNotOpNewTakeAdopts) {
  Expression *operand = false_const_new_expression();
  NotOp *kept = not_op_new(operand);
  EXPECT_EQ(ref_count(operand), 2u);
  // The count goes from 1 to 2 with not_op_new and stays at 2 here, because the test's reference
  // changes hands. The two parents now hold one each, and the test must not release the operand
  // itself.
  Expression *taken = not_op_new_take(operand);  // our reference passes
  EXPECT_EQ(ref_count(operand), 2u);
  EXPECT_EQ(not_op_get_operand(NOT_OP(taken)), operand);
  Watch watch(operand);
  expression_unref(EXPRESSION(kept));
  EXPECT_FALSE(watch.gone);
  expression_unref(taken);
  EXPECT_TRUE(watch.gone);
}

TEST(ExpressionOwnership, DisposeTwiceReleasesOnce) {
  Expression *leaf = true_const_new_expression();
  Watch watch(leaf);
  Expression *op = not_op_new_take(leaf);
  // Runs dispose while the node itself is still referenced. It must drop the operand and clear the
  // pointer, or the final unref would release the same child again.
  g_object_run_dispose(G_OBJECT(op));
  EXPECT_TRUE(watch.gone);
  EXPECT_EQ(not_op_get_operand(NOT_OP(op)), nullptr);
  expression_unref(op);  // the second dispose finds nothing to release
}

TEST(ExpressionOwnership, RefOwnerReleasesOnScopeExit) {
  Expression *leaf = true_const_new_expression();
  Watch watch(leaf);
  {
    kolm::ExprRef owner = kolm::ExprRef::retain(leaf);
    EXPECT_EQ(ref_count(leaf), 2u);
    // Moving hands over the reference without touching the count and leaves the source empty, so
    // only one of the two owners releases at the end of the block.
    kolm::ExprRef moved = std::move(owner);
    EXPECT_FALSE(owner);
    EXPECT_EQ(ref_count(leaf), 2u);
  }
  EXPECT_EQ(ref_count(leaf), 1u);
  kolm::ExprRef adopted = kolm::ExprRef::adopt(leaf);
  // Gives the reference back to the caller without dropping it; without the unref below the leaf
  // would never be freed.
  Expression *handed = adopted.release();
  EXPECT_FALSE(adopted);
  expression_unref(handed);
  EXPECT_TRUE(watch.gone);
}

TEST(ExpressionTeardown, DeepTreesReleaseWithoutDeepRecursion) {
  // A chain this deep would overflow the stack if each release nested.
  Expression *chain = true_const_new_expression();
  // Each step passes the only reference to the new parent, so the chain is held by its top node
  // alone and releasing that must take down a million levels.
  for (int i = 0; i < 1000000; ++i) chain = not_op_new_take(chain);
  Expression *wide = EXPRESSION(and_op_new(nullptr));
  // Each add takes another reference to the same chain, so 100000 children share one tree.
  for (int i = 0; i < 100000; ++i) and_op_add(AND_OP(wide), chain);
  // Frees nothing yet, as the wide node still holds the chain. The next release drops its 100000
  // references, and the last of them sets off the deep teardown.
  expression_unref(chain);
  expression_unref(wide);
}

}  // namespace
