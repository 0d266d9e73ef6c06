// SPDX-License-Identifier: LGPL-2.1-or-later
// Parses within a budget: a text that needs more than the budget allows is
// told apart from one that does not parse, and what such a parse builds is
// bounded by the budget, not by the text.
#include <gtest/gtest.h>

#include <string>

#include "content/content.h"
#include "fuzz/hostile_seeds.h"
#include "support/node_count.h"
#include "support/print.h"
#include "topic/topic.h"

namespace {

using kolm::fuzz::repeat;

struct ContentRow {
  const char *name;
  std::string text;
  guint64 max_leaves;
  bool tree;       // a tree comes back
  bool too_large;  // else: a message
};

// GoogleTest names a row by its name; printing the struct byte for byte
// would read its padding.
void PrintTo(const ContentRow &row, std::ostream *os) { *os << row.name; }

class ContentWithin : public ::testing::TestWithParam<ContentRow> {};

TEST_P(ContentWithin, BuildsNoMoreThanTheBudget) {
  const ContentRow &row = GetParam();
  gchar *message = nullptr;
  gboolean too_large = FALSE;
  guint64 before = kolm::test::nodes_built();
  Expression *tree =
      content_filter_parse_within(row.text.c_str(), row.text.size(), row.max_leaves, &too_large, &message);
  guint64 built = kolm::test::nodes_built() - before;
  EXPECT_EQ(tree != nullptr, row.tree);
  EXPECT_EQ(too_large, row.too_large);
  EXPECT_EQ(message != nullptr, !row.tree && !row.too_large);
  // Leaves, their AndOp and OrOp nodes, and the filter-level operators
  // between terms: a few per leaf allowed.
  if (row.too_large) {
    EXPECT_LE(built, 6 * row.max_leaves + 6);
  }
  // What fits is the very tree of a parse without a budget.
  if (tree) {
    Expression *unbounded = content_filter_parse_length(row.text.c_str(), row.text.size(), nullptr);
    EXPECT_EQ(kolm::test::printed(tree), kolm::test::printed(unbounded));
    if (unbounded) expression_unref(unbounded);
    expression_unref(tree);
  }
  g_free(message);
}

const std::string kTerm = "boolean(//SimpleItem[@Name=\"a\"])";
const std::string kOrs = repeat("@Name=\"a\"", " or ", 100000);

std::string Predicate(const std::string &predicate) { return "boolean(//SimpleItem[" + predicate + "])"; }

const ContentRow kContentRows[] = {
    {"TermsWithin", repeat(kTerm, " or ", 100), 100, true, false},
    {"TermsPast", repeat(kTerm, " or ", 101), 100, false, true},
    {"ManyTermsPast", repeat(kTerm, " and ", 100000), 100, false, true},
    {"ElementItemsPast", repeat("boolean(//ElementItem[@Name=\"a\"])", " or ", 1000), 10, false, true},
    {"OrPredicatePast", "boolean(//SimpleItem[" + repeat("@Name=\"a\"", " or ", 100000) + "])", 100, false, true},
    {"NestedPredicatePast",
     "boolean(//SimpleItem[" + repeat("(@Name=\"a\" or @Value=\"b\") and (@Name=\"c\" or @Value=\"d\")", " or ", 10000) + "])",
     100, false, true},
    // Binding merges the tests of a conjunction: a conflict below, the last
    // test on top, two leaves in all.
    {"AndPredicateWithin", "boolean(//SimpleItem[" + repeat("@Name=\"a\"", " and ", 100000) + "])", 2, true, false},
    {"ZeroBudget", kTerm, 0, false, true},
    // A conjunction whose tests conflict is one FalseConst, whatever else it
    // holds: an operand too large on its own fits once a later test, or one
    // of an enclosing conjunction, drops it. Only an operand that binding
    // reaches makes the filter too large.
    {"LaterConflictDropsLargeConjunction",
     Predicate("(@Name=\"a\" or @Value=\"b\") and (@Name=\"c\" or @Value=\"d\") and @Name=\"x\" and @Name=\"y\""), 3,
     true, false},
    {"LaterConflictDropsLargeOr", Predicate("(" + kOrs + ") and @Name=\"x\" and @Name=\"y\""), 2, true, false},
    {"EnclosingConflictDropsLargeOr", Predicate("@Name=\"x\" and (@Name=\"y\" and (" + kOrs + "))"), 2, true, false},
    {"LargeOrReached", Predicate("(" + kOrs + ") and @Name=\"x\""), 100, false, true},
    {"LargeOrUnderNotReached", Predicate("not(" + kOrs + ")"), 100, false, true},
    {"ConflictBeforeKeepsLargeOr", Predicate("@Name=\"x\" and @Name=\"y\" and (" + kOrs + ")"), 100, false, true},
    // An //ElementItem term is one FalseConst, whatever its predicate holds.
    {"ElementItemPredicateWithin", "boolean(//ElementItem[" + repeat("@Name=\"a\"", " or ", 1000) + "])", 1, true, false},
    {"ElementItemThenSimpleItemPast",
     "boolean(//ElementItem[" + repeat("@Name=\"a\"", " or ", 1000) + "]) and boolean(//SimpleItem[" +
         repeat("@Name=\"a\"", " or ", 1000) + "])",
     10, false, true},
    // A syntax error anywhere wins over the budget.
    {"PastThenSyntaxError", repeat(kTerm, " or ", 1000) + " or", 10, false, false},
    {"PastThenUnclosedString", repeat(kTerm, " or ", 1000) + " or boolean(//SimpleItem[@Name=\"a", 10, false, false},
    {"PastInsidePredicateThenSyntaxError", "boolean(//SimpleItem[" + repeat("@Name=\"a\"", " or ", 1000) + " or ])", 10, false, false},
    {"PastThenNul", repeat(kTerm, " or ", 1000) + std::string(1, '\0') + kTerm, 10, false, false},
};

INSTANTIATE_TEST_SUITE_P(Table, ContentWithin, ::testing::ValuesIn(kContentRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TopicWithin, TellsTooLargeFromRejected) {
  struct Row {
    const char *name;
    std::string text;
    bool concrete;
    guint64 max_conjuncts, max_leaves;
    bool tree, too_large;
  } rows[] = {
      {"AlternativesWithin", repeat("onvif:a", "|", 10), false, 10, 20, true, false},
      {"TooManyAlternatives", repeat("onvif:a", "|", 11), false, 10, 100, false, true},
      {"TooManyTests", repeat("onvif:a", "|", 10), false, 10, 19, false, true},
      {"AnyDepthTestsLess", repeat("onvif:a//.", "|", 10), false, 10, 10, true, false},
      {"PathWithin", "onvif:a" + repeat("/b", "", 9), true, 1, 11, true, false},
      {"PathPast", "onvif:a" + repeat("/b", "", 10), true, 1, 11, false, true},
      {"NoConjunctAllowed", "onvif:a", true, 0, 10, false, true},
      {"PastThenEmptyLevel", repeat("onvif:a", "|", 11) + "|onvif:a/", false, 10, 100, false, false},
      {"PastThenBadPrefix", repeat("onvif:a", "|", 11) + "|x:a", false, 10, 100, false, false},
      {"PathPastThenBadLevel", "onvif:a" + repeat("/b", "", 100) + "/.", true, 1, 11, false, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    gboolean too_large = TRUE;
    Expression *tree =
        row.concrete ? topic_parse_concrete_within(row.text.c_str(), "onvif", "velk", row.max_conjuncts,
                                                   row.max_leaves, &too_large)
                     : topic_parse_concrete_set_within(row.text.c_str(), "onvif", "velk",
                                                       row.max_conjuncts, row.max_leaves, &too_large);
    EXPECT_EQ(tree != nullptr, row.tree);
    EXPECT_EQ(too_large, row.too_large);
    if (tree) expression_unref(tree);
  }
}

}  // namespace
