// SPDX-License-Identifier: LGPL-2.1-or-later
// Binding of attribute tests: each predicate inside the brackets of a
// //SimpleItem term, and the binder called directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/internal.h"
#include "support/node_count.h"
#include "support/print.h"

namespace {

using kolm::ExprRef;
using kolm::test::printed;
using kolm::test::ref_count;

using kolm::test::count_nodes;
using kolm::test::T;

struct BindCase {
  const char *name;
  const char *predicate;
  std::string expected;
};

void PrintTo(const BindCase &c, std::ostream *os) { *os << c.name; }

const std::string F = "'false'";

const BindCase kBindCases[] = {
    {"NameAndValue", "@Name=\"a\" and @Value=\"1\"", T("a", "1")},
    {"ValueAndName", "@Value=\"1\" and @Name=\"a\"", T("a", "1")},
    {"NameOnly", "@Name=\"a\"", T("a", nullptr)},
    {"ParenthesizedName", "(@Name=\"a\")", T("a", nullptr)},
    {"NameOrValue", "@Name=\"a\" or @Value=\"1\"",
     "or(" + T("a", nullptr) + ", " + T(nullptr, "1") + ")"},
    {"TwoNames", "@Name=\"a\" and @Name=\"b\"", F},
    {"SameNameTwice", "@Name=\"a\" and @Name=\"a\"", F},
    {"NameAndValues", "@Name=\"a\" and (@Value=\"1\" or @Value=\"2\")",
     "and(or(" + T("a", "1") + ", " + T("a", "2") + "), " + T("a", nullptr) + ")"},
    {"NamesAndValue", "(@Name=\"a\" or @Name=\"b\") and @Value=\"1\"",
     "and(or(" + T("a", "1") + ", " + T("b", "1") + "), " + T(nullptr, "1") + ")"},
    {"NameAndConflictingAlternative", "@Name=\"a\" and (@Name=\"b\" or @Value=\"1\")",
     "and(or(" + F + ", " + T("a", "1") + "), " + T("a", nullptr) + ")"},
    {"ConjunctionInDisjunction", "(@Name=\"a\" and @Value=\"1\") or @Name=\"b\"",
     "or(" + T("a", "1") + ", " + T("b", nullptr) + ")"},
    {"NegatedTestIsNotBound", "@Name=\"a\" and not(@Value=\"1\")",
     "and(not(" + T(nullptr, "1") + "), " + T("a", nullptr) + ")"},
    {"NegatedDisjunctionIsBound", "@Name=\"a\" and not(@Value=\"1\" or @Value=\"2\")",
     "and(not(or(" + T("a", "1") + ", " + T("a", "2") + ")), " + T("a", nullptr) + ")"},
    {"NegatedConjunction", "not(@Name=\"a\" and @Value=\"1\")", "not(" + T("a", "1") + ")"},
    {"ThreeTestsTwoNames", "@Name=\"a\" and @Value=\"1\" and @Name=\"b\"",
     "and(" + F + ", " + T("b", nullptr) + ")"},
    {"ThreeTestsTwoValues", "@Name=\"a\" and @Value=\"1\" and @Value=\"2\"",
     "and(" + F + ", " + T(nullptr, "2") + ")"},
};

class BindTest : public testing::TestWithParam<BindCase> {};

TEST_P(BindTest, Term) {
  const BindCase &c = GetParam();
  std::string text = std::string("boolean(//SimpleItem[") + c.predicate + "])";
  gchar *message = nullptr;
  guint64 before = kolm::test::nodes_built();
  ExprRef tree = ExprRef::adopt(content_filter_parse(text.c_str(), &message));
  ASSERT_TRUE(tree) << message;
  EXPECT_EQ(printed(tree.get()), c.expected);
  // Only the nodes of the bound tree are ever built.
  EXPECT_EQ(kolm::test::nodes_built() - before, count_nodes(tree.get()));
  EXPECT_EQ(ref_count(tree.get()), 1u);
}

// The same predicate as an Expression tree, shaped as the grammar shapes
// it, bound by attr_expr_bind. The filter level has the same operators,
// precedence and associativity, so writing each test as a term of its own
// gives that tree.
TEST_P(BindTest, ExpressionTree) {
  const BindCase &c = GetParam();
  GRegex *test = g_regex_new("(@Name|@Value)=\"([^\"]*)\"", G_REGEX_DEFAULT,
                             G_REGEX_MATCH_DEFAULT, nullptr);
  gchar *text = g_regex_replace(test, c.predicate, -1, 0, "boolean(//SimpleItem[\\0])",
                                G_REGEX_MATCH_DEFAULT, nullptr);
  g_regex_unref(test);
  gchar *message = nullptr;
  ExprRef unbound = ExprRef::adopt(content_filter_parse(text, &message));
  g_free(text);
  ASSERT_TRUE(unbound) << message;
  const std::string before = printed(unbound.get());
  ExprRef bound = ExprRef::adopt(attr_expr_bind(unbound.get(), nullptr, nullptr, nullptr));
  EXPECT_EQ(printed(bound.get()), c.expected);
  EXPECT_EQ(printed(unbound.get()), before);
}

INSTANTIATE_TEST_SUITE_P(Predicates, BindTest, testing::ValuesIn(kBindCases),
                         [](const testing::TestParamInfo<BindCase> &info) {
                           return std::string(info.param.name);
                         });

ExprRef equal(const char *key, const char *value, const char *name_space = nullptr) {
  return ExprRef::adopt(equal_op_new_expression(key, value, name_space));
}

// Leaves come back as themselves, with one more reference, and are not
// merged with what is inherited.
TEST(Bind, LeavesAreShared) {
  ExprRef leaves[] = {equal("a", nullptr), ExprRef::adopt(true_const_new_expression()),
                      ExprRef::adopt(false_const_new_expression()),
                      ExprRef::adopt(not_equal_op_new_expression("k", "v", nullptr))};
  for (ExprRef &leaf : leaves) {
    SCOPED_TRACE(printed(leaf.get()));
    ExprRef bound = ExprRef::adopt(attr_expr_bind(leaf.get(), "x", "y", "z"));
    EXPECT_EQ(bound.get(), leaf.get());
    EXPECT_EQ(ref_count(leaf.get()), 2u);
  }
}

// The inherited binding, name_space included, reaches the tests of a
// disjunction and of a conjunction; the input is left as it was.
TEST(Bind, InheritedBinding) {
  ExprRef a = equal("a", nullptr);
  ExprRef v = equal(nullptr, "1");
  ExprRef either = ExprRef::adopt(or_op_new_take(expression_ref(a.get()), expression_ref(v.get()),
                                                 nullptr));
  ExprRef both = ExprRef::adopt(and_op_new_take(expression_ref(v.get()), nullptr));
  const std::string before = printed(either.get());

  ExprRef r1 = ExprRef::adopt(attr_expr_bind(either.get(), nullptr, "2", "ns"));
  EXPECT_EQ(printed(r1.get()), "or('a' == '2' == 'ns', 'false')");
  ExprRef r2 = ExprRef::adopt(attr_expr_bind(both.get(), "k", nullptr, "ns"));
  EXPECT_EQ(printed(r2.get()), "'k' == '1' == 'ns'");
  ExprRef r3 = ExprRef::adopt(attr_expr_bind(both.get(), nullptr, nullptr, "ns"));
  EXPECT_EQ(printed(r3.get()), "'(null)' == '1' == 'ns'");
  ExprRef ns_only = equal("b", nullptr, "other");
  ExprRef r4 = ExprRef::adopt(attr_expr_bind(
      ExprRef::adopt(and_op_new_take(expression_ref(ns_only.get()), nullptr)).get(), nullptr,
      nullptr, "ns"));
  EXPECT_EQ(printed(r4.get()), "'false'");

  EXPECT_EQ(printed(either.get()), before);
  EXPECT_EQ(ref_count(a.get()), 2u);  // ours and the input OrOp's
}

// A conjunction with no tests and nothing else binds to the empty
// conjunction; one with only a name space to carry adds no test.
TEST(Bind, EmptyConjunction) {
  ExprRef empty = ExprRef::adopt(EXPRESSION(and_op_new(nullptr)));
  ExprRef r = ExprRef::adopt(attr_expr_bind(empty.get(), nullptr, nullptr, "ns"));
  ASSERT_TRUE(IS_AND_OP(r.get()));
  EXPECT_EQ(and_op_get_children(AND_OP(r.get())), nullptr);
  ExprRef empty_or = ExprRef::adopt(EXPRESSION(or_op_new(nullptr)));
  ExprRef r2 = ExprRef::adopt(attr_expr_bind(empty_or.get(), "k", nullptr, nullptr));
  EXPECT_EQ(printed(r2.get()), "or()");
}

}  // namespace
