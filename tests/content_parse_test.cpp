// SPDX-License-Identifier: LGPL-2.1-or-later
// The message-content grammar: filter text in, printed tree or message out.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "content/content.h"
#include "support/node_count.h"
#include "support/print.h"

namespace {

using kolm::test::printed;
using kolm::test::count_nodes;
using kolm::test::T;

// Runs filter texts through content_filter_parse and checks the printed tree or the error message
// that comes out. A helper folds both outcomes into one string, so the table of accepted texts and
// the table of rejected ones share a single parameterized test. That helper also compares the
// growth of the node counter with the size of the tree, which exposes nodes built and thrown away.
// The remaining tests look at references, very deep or cut-off input, and parses running at the
// same time.
std::string term(const std::string &predicate) {
  return "boolean(//SimpleItem[" + predicate + "])";
}

// The printed tree, or the message after "error: ". A successful parse
// builds no node that its tree does not hold and keeps no reference.
std::string parse(const std::string &text) {
  // Starts as null so that the check after a successful parse shows the parser left it alone.
  gchar *message = nullptr;
  guint64 before = kolm::test::nodes_built();
  Expression *tree = content_filter_parse(text.c_str(), &message);
  if (!tree) {
    EXPECT_NE(message, nullptr);
    // The prefix keeps a failure from ever being equal to a printed tree in the tables.
    return "error: " + kolm::test::take_string(message);
  }
  EXPECT_EQ(message, nullptr);
  EXPECT_EQ(kolm::test::ref_count(tree), 1u) << "the parse kept a reference";
  // The counter only serves as a difference: a node made during the parse and dropped again would
  // make it larger than the tree.
  EXPECT_EQ(kolm::test::nodes_built() - before, count_nodes(tree));
  // Printed before the unref, which gives up the tree's only reference and so frees it.
  std::string out = printed(tree);
  expression_unref(tree);
  return out;
}

// The expected text is either a printed tree or "error: " and the parser's message, in the form
// parse() returns.
struct ParseCase {
  const char *name;
  std::string text;
  std::string expected;
};

void PrintTo(const ParseCase &c, std::ostream *os) { *os << c.name; }

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, Result) {
  const ParseCase &c = GetParam();
  EXPECT_EQ(parse(c.text), c.expected);
}

std::string param_name(const testing::TestParamInfo<ParseCase> &info) { return info.param.name; }

// These must stand above the tables: objects of one file are initialized in order of definition,
// and the rows are built from them. Each is 32 bytes long (8 for "boolean(", 12 for the item, 11
// for the predicate with its brackets, 1 for the last parenthesis), and the positions in kRejected
// rest on that: A followed by " or " ends at byte 36, so $end is reported at 37.
const std::string A = term("@Name=\"a\"");
const std::string B = term("@Name=\"b\"");
const std::string C = term("@Name=\"c\"");

// NodesBuilt picks rows 0, 4 and 5 by index and ConcurrentParses picks some by name, so new rows
// are best added at the end. A name and a value joined by "and" inside one pair of brackets merge
// into a single test, while two bracketed terms joined by "and" stay separate under an and node.
// An ElementItem term comes out as 'false' whatever its predicate says.
const ParseCase kAccepted[] = {
    {"Motion", "boolean(//SimpleItem[@Name=\"IsMotion\" and @Value=\"true\"])", T("IsMotion", "true")},
    {"NameOnly", term("@Name=\"IsMotion\""), T("IsMotion", nullptr)},
    {"ValueOnly", term("@Value=\"true\""), T(nullptr, "true")},
    {"EmptyString", term("@Name=\"\""), T("", nullptr)},
    {"ElementItem", "boolean(//ElementItem[@Name=\"x\"])", "'false'"},
    {"ElementItemContradiction", "boolean(//ElementItem[@Name=\"x\" and @Name=\"y\"])", "'false'"},
    {"PrefixedItem", "boolean(//tt:SimpleItem[@Name=\"a\"])", T("a", nullptr)},
    {"Not", "not(" + A + ")", "not(" + T("a", nullptr) + ")"},
    {"Parenthesized", "((" + A + "))", T("a", nullptr)},
    {"TermsAreNotBoundTogether", term("@Name=\"a\" and @Value=\"1\"") + " and " + B,
     "and(" + T("a", "1") + ", " + T("b", nullptr) + ")"},
    {"OrIsLeftAssociative", A + " or " + B + " or " + C,
     "or(or(" + T("a", nullptr) + ", " + T("b", nullptr) + "), " + T("c", nullptr) + ")"},
    {"AndIsLeftAssociative", A + " and " + B + " and " + C,
     "and(and(" + T("a", nullptr) + ", " + T("b", nullptr) + "), " + T("c", nullptr) + ")"},
    {"AndBindsTighterThanOr", A + " or " + B + " and " + C,
     "or(" + T("a", nullptr) + ", and(" + T("b", nullptr) + ", " + T("c", nullptr) + "))"},
    {"ParenthesesGroup", "(" + A + " or " + B + ") and " + C,
     "and(or(" + T("a", nullptr) + ", " + T("b", nullptr) + "), " + T("c", nullptr) + ")"},
    {"NotOfDisjunction", "not(" + A + " or " + B + ")",
     "not(or(" + T("a", nullptr) + ", " + T("b", nullptr) + "))"},
    {"WhitespaceAnywhere", "\n boolean (\t//SimpleItem\r\n[ @Name = \"a b\" ] ) ",
     T("a b", nullptr)},
    {"StringKeepsEverything", term("@Value=\"%20 \\ ' \xC3\xA9 ( ] or\""),
     T(nullptr, "%20 \\ ' \xC3\xA9 ( ] or")},
};

// The same test body runs over both tables. The prefix given here goes into the test names, so a
// row name needs to be unique only within its own table.
INSTANTIATE_TEST_SUITE_P(Accepted, ParseTest, testing::ValuesIn(kAccepted), param_name);

// Builds the parser's message for a syntax error: syntax(33, ")", {"$end"}) gives "error: around
// character 33: syntax error, unexpected ), expecting $end".
std::string syntax(int position, const std::string &unexpected,
                   const std::vector<std::string> &expected) {
  std::string m = "error: around character " + std::to_string(position) +
                  ": syntax error, unexpected " + unexpected;
  // The first token follows ", expecting " and later ones " or ". As "or" is itself a token,
  // {"or", "]"} reads "expecting or or ]". The order of the list matters, since the whole message
  // is compared.
  for (size_t i = 0; i < expected.size(); ++i) m += (i ? " or " : ", expecting ") + expected[i];
  return m;
}

// The tokens that can begin an expression at the filter level; kAttrStart below holds those that
// can begin one inside the brackets. Each is written in the order the message lists them.
const std::vector<std::string> kFilterStart = {"boolean", "not", "("};
const std::vector<std::string> kAttrStart = {"not", "(", "@Name", "@Value"};
const std::string kFail = "FAIL_TO_MATCH_TOKEN";

// One row per place where an error can be found; the number is the 1-based
// byte position where the offending token starts.
const ParseCase kRejected[] = {
    {"Empty", "", syntax(1, "$end", kFilterStart)},
    {"Whitespace", " \t\n", syntax(4, "$end", kFilterStart)},
    {"AfterOpenParenthesis", "( )", syntax(3, ")", kFilterStart)},
    {"AfterNotParenthesis", "not()", syntax(5, ")", kFilterStart)},
    {"AfterFilterOr", A + " or ", syntax(37, "$end", kFilterStart)},
    {"AfterFilterAnd", A + " and x", syntax(38, kFail, kFilterStart)},
    {"AfterBoolean", "boolean //", syntax(9, kFail, {"("})},
    {"NotWithoutParenthesis", "not " + A, syntax(5, "boolean", {"("})},
    {"AttrNotWithoutParenthesis", term("not @Name=\"a\""), syntax(26, "@Name", {"("})},
    {"TwoTerms", A + " " + B, syntax(34, "boolean", {"$end"})},
    {"StrayParenthesis", A + ")", syntax(33, ")", {"$end"})},
    {"AfterBooleanParenthesis", "boolean([", syntax(9, "[", {"//SimpleItem", "//ElementItem"})},
    {"MisspeltItem", "boolean(//Simpleitem[", syntax(9, kFail, {"//SimpleItem", "//ElementItem"})},
    {"ItemWithoutPredicate", "boolean(//SimpleItem)", syntax(21, ")", {"["})},
    {"ElementItemWithoutPredicate", "boolean(//ElementItem(", syntax(22, "(", {"["})},
    {"MissingFinalParenthesis", "boolean(//SimpleItem[@Name=\"a\"]", syntax(32, "$end", {")"})},
    {"AfterPredicate", "boolean(//SimpleItem[@Name=\"a\"] or", syntax(33, "or", {")"})},
    {"InsideParentheses", "(" + A + "]", syntax(34, "]", {"or", ")"})},
    {"InsideNot", "not(" + A + " and " + B + "", syntax(74, "$end", {"or", ")"})},
    {"EmptyBrackets", term(""), syntax(22, "]", kAttrStart)},
    {"AfterAttrParenthesis", term("( )"), syntax(24, ")", kAttrStart)},
    {"AfterAttrNot", term("not(]"), syntax(26, "]", kAttrStart)},
    {"AfterAttrOr", term("@Name=\"a\" or "), syntax(35, "]", kAttrStart)},
    {"AfterAttrAnd", term("@Name=\"a\" and @name"), syntax(36, kFail, kAttrStart)},
    {"AfterName", term("@Name \"a\""), syntax(28, "STRING", {"="})},
    {"AfterValue", term("@Value]"), syntax(28, "]", {"="})},
    {"AfterEquals", term("@Name=]"), syntax(28, "]", {"STRING"})},
    {"SingleQuotes", term("@Name='x'"), syntax(28, kFail, {"STRING"})},
    {"StringCutByNewline", term("@Name=\"a\nb\""), syntax(28, kFail, {"STRING"})},
    {"UnterminatedString", "boolean(//SimpleItem[@Name=\"abc", syntax(28, kFail, {"STRING"})},
    {"MisspeltOperator", term("@Name=\"a\" an @Value=\"b\""), syntax(32, kFail, {"or", "]"})},
    {"AfterAttrExpression", "boolean(//SimpleItem[@Name=\"a\")", syntax(31, ")", {"or", "]"})},
    {"InsideAttrParentheses", term("(@Name=\"a\""), syntax(32, "]", {"or", ")"})},
    {"InsideAttrNot", term("not(@Name=\"a\" and @Value=\"b\""), syntax(50, "]", {"or", ")"})},
    {"CapitalBoolean", "Boolean(", syntax(1, kFail, kFilterStart)},
    {"NoLiteralTrue", "true", syntax(1, kFail, kFilterStart)},
    {"NoOtherComparison", term("@Name!=\"a\""), syntax(27, kFail, {"="})},
    {"ControlAndHighBytes", "\x01\xff", syntax(1, kFail, kFilterStart)},
    // 9999 opening parentheses and the initial state fill all 10000 entries.
    {"StackExhausted", std::string(9999, '('), "error: around character 9999: memory exhausted"},
    {"DeepestNesting", std::string(9998, '('), syntax(9999, "$end", kFilterStart)},
};

// The expected tokens in these rows are what the message names, not all that would be accepted:
// after a complete term in parentheses "and" is valid too, yet only "or" and ")" are listed. The
// position is that of the start of the bad token, so a string cut by a newline is reported at its
// opening quote, byte 28, and not at the newline.
INSTANTIATE_TEST_SUITE_P(Rejected, ParseTest, testing::ValuesIn(kRejected), param_name);

TEST(Parse, LeavesTheMessagePlaceAloneOnSuccess) {
  gchar *message = nullptr;
  Expression *tree = content_filter_parse(A.c_str(), &message);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(message, nullptr);
  expression_unref(tree);
  // A caller that does not want the message may pass no place.
  EXPECT_EQ(content_filter_parse("(", nullptr), nullptr);
}

// The tree must hold each child by exactly one reference; an extra one would leak the child when
// the tree is released.
TEST(Parse, ChildrenHaveOneReferenceEach) {
  gchar *message = nullptr;
  Expression *tree = content_filter_parse((A + " and not(" + B + ")").c_str(), &message);
  ASSERT_NE(tree, nullptr);
  ASSERT_TRUE(IS_AND_OP(tree));
  EXPECT_EQ(kolm::test::ref_count(tree), 1u);
  for (GSList *l = and_op_get_children(AND_OP(tree)); l; l = l->next)
    EXPECT_EQ(kolm::test::ref_count(l->data), 1u);
  // Children keep the order of the text, so index 1 is the negated term. Its operand hangs below
  // the not node and is not reached by the loop above.
  auto *negation = NOT_OP(g_slist_nth_data(and_op_get_children(AND_OP(tree)), 1));
  EXPECT_EQ(kolm::test::ref_count(not_op_get_operand(negation)), 1u);
  expression_unref(tree);
}

// The motion filter costs one node: its tests are bound before any node is
// made, and an ElementItem predicate is never built at all.
TEST(Parse, NodesBuilt) {
  // Rows are taken by index: the motion filter, where name and value merge into one test, and the
  // two ElementItem rows, whose whole result is a single false node. Changing the order of the
  // table changes what is tested here.
  for (const ParseCase &c : {kAccepted[0], kAccepted[4], kAccepted[5]}) {
    SCOPED_TRACE(c.name);
    guint64 before = kolm::test::nodes_built();
    Expression *tree = content_filter_parse(c.text.c_str(), nullptr);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(kolm::test::nodes_built() - before, 1u);
    expression_unref(tree);
  }
}

// Reserves the full size first, as the results reach megabytes: a filter chain of 100000 terms
// takes 100000 * 36 - 4 bytes. A count of zero gives an empty string.
std::string repeat(const std::string &s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Deep trees are built, bound and released without deep recursion. Long
// chains nest one node per operator and are limited only by the input.
TEST(Parse, DeepInput) {
  struct Row {
    const char *name;
    std::string text;
    size_t nodes;  // of the result
  };
  const size_t kChain = 100000;
  // A chain of n tests has n leaves and n - 1 operators, hence 2n - 1 nodes. In AttrAndOrChain the
  // name is bound into each value test and also kept as a test of its own under an and node, which
  // adds two: 2n + 1. Each open "not(" holds two parser stack entries, so 4990 levels take 9980 of
  // the 10000. The chains are left-associative and are reduced as they are read, so their length
  // does not fill the stack.
  const Row rows[] = {
      {"NestedNot", repeat("not(", 4990) + A + repeat(")", 4990), 4991},
      {"NestedAttrNot", term(repeat("not(", 4980) + "@Name=\"a\"" + repeat(")", 4980)), 4981},
      {"FilterOrChain", A + repeat(" or " + A, kChain - 1), 2 * kChain - 1},
      {"AttrOrChain", term("@Name=\"a\"" + repeat(" or @Value=\"b\"", kChain - 1)), 2 * kChain - 1},
      {"AttrAndOrChain",
       term("@Name=\"a\" and (@Value=\"v\"" + repeat(" or @Value=\"w\"", kChain - 1) + ")"),
       2 * kChain + 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    gchar *message = nullptr;
    Expression *tree = content_filter_parse(row.text.c_str(), &message);
    ASSERT_NE(tree, nullptr) << message;
    EXPECT_EQ(count_nodes(tree), row.nodes);
    // Releasing is part of the test: a chain nests about 100000 levels deep, which a release that
    // recursed per level could not be relied on to survive.
    expression_unref(tree);
  }
}

TEST(Parse, HostileInputFailsWithOneMessage) {
  const std::string rows[] = {
      repeat("not(", 16384),              // 64 KiB
      repeat("not(", 4990) + A,           // deep, then cut off
      term(repeat("(", 9990)),            // exhausted inside the brackets
      repeat(A + " or ", 50000) + "not(", // many nodes pending, then cut off
      repeat("(" + A + " or ", 3000),     // nodes pending at every level
  };
  for (const std::string &text : rows) {
    // Only the first 40 bytes are shown on failure, since some rows are very long.
    SCOPED_TRACE(text.substr(0, 40));
    gchar *message = nullptr;
    EXPECT_EQ(content_filter_parse(text.c_str(), &message), nullptr);
    ASSERT_NE(message, nullptr);
    // Only the common start is checked, because the rows do not all fail for the same reason or at
    // the same place.
    EXPECT_TRUE(g_str_has_prefix(message, "around character ")) << message;
    g_free(message);
  }
}

// Parses on several threads at once see only their own state.
TEST(Parse, ConcurrentParses) {
  std::vector<ParseCase> cases;
  // Rows are found by name, so the order of the tables is free here. A renamed row would silently
  // drop out, which the size check below catches.
  for (const char *name : {"Motion", "Not", "AndBindsTighterThanOr"})
    for (const ParseCase &c : kAccepted)
      if (std::string(c.name) == name) cases.push_back(c);
  for (const char *name : {"TwoTerms", "MisspeltOperator", "StackExhausted"})
    for (const ParseCase &c : kRejected)
      if (std::string(c.name) == name) cases.push_back(c);
  ASSERT_EQ(cases.size(), 6u);
  // One pass here first, so that the threads below race on parses only,
  // not on the first use of the node classes.
  for (const ParseCase &c : cases) ASSERT_EQ(parse(c.text), c.expected);
  std::vector<std::thread> threads;
  // One counter per thread. Each thread writes only its own element and the vector is never
  // resized, so no lock is needed.
  std::vector<int> failures(6, 0);
  for (size_t t = 0; t < failures.size(); ++t) {
    // The index is captured by value because the loop goes on changing it while the thread runs;
    // everything else is shared by reference and outlives the threads.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        for (size_t i = 0; i < cases.size(); ++i) {
          // Each thread starts at a different row, so different texts are parsed side by side:
          // thread 2 begins with cases[2] and wraps round after cases[5].
          const ParseCase &c = cases[(i + t) % cases.size()];
          gchar *message = nullptr;
          Expression *tree = content_filter_parse(c.text.c_str(), &message);
          // The message is read only when there is no tree, and copied before it is freed below.
          std::string got = tree ? printed(tree) : "error: " + std::string(message);
          if (tree) expression_unref(tree);
          // On success the message is still null, which g_free accepts.
          g_free(message);
          if (got != c.expected) ++failures[t];
        }
      }
    });
  }
  // All threads are joined before the counters are read, so the checks below see final values.
  for (std::thread &thread : threads) thread.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
