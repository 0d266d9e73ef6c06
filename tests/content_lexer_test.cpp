// SPDX-License-Identifier: LGPL-2.1-or-later
// The message-content lexer: token streams of small texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/content.h"

namespace {

// One token as "name[length]", with ="value" for tokens that carry one.
std::string describe(ContentLexer *lexer, int token, const gchar *value) {
  std::string out(token_display_name(content_symbol_name(token)));
  out += "[" + std::to_string(content_lexer_last_length(lexer)) + "]";
  if (value) out += "=\"" + std::string(value) + "\"";
  return out;
}

// Every token up to and including $end.
std::vector<std::string> lex(const std::string &text) {
  ContentParseContext context;
  ContentLexer *lexer = content_lexer_new(text.c_str(), &context);
  context.lexer = lexer;
  std::vector<std::string> tokens;
  for (;;) {
    gchar *value = nullptr;
    int token = content_lexer_next(lexer, &value);
    tokens.push_back(describe(lexer, token, value));
    if (token == CONTENT_TOKEN_END) break;
  }
  content_lexer_free(lexer);
  return tokens;
}

struct LexCase {
  const char *name;
  std::string text;
  std::vector<std::string> tokens;  // the whole stream, $end included
};

void PrintTo(const LexCase &c, std::ostream *os) { *os << c.name; }

const std::string F = "FAIL_TO_MATCH_TOKEN[1]";
const std::string END = "$end[1]";

const LexCase kLexCases[] = {
    {"Empty", "", {END}},
    {"OnlyWhitespace", " \t\r\n \n", {END}},
    {"Punctuation", "=()[]", {"=[1]", "([1]", ")[1]", "[[1]", "][1]", END}},
    {"Keywords", "boolean and or not @Name @Value",
     {"boolean[7]", "and[3]", "or[2]", "not[3]", "@Name[5]", "@Value[6]", END}},
    {"KeywordsNeedNoSeparator", "notary", {"not[3]", F, F, F, END}},
    {"BooleanThenLetter", "booleanx", {"boolean[7]", F, END}},
    {"CapitalBoolean", "Bo", {F, F, END}},
    {"CaseSensitive", "AND Or @name", {F, F, F, F, F, F, F, F, F, F, END}},
    {"AnIsNotAnd", "an ", {F, F, END}},
    {"NamesIsNameThenS", "@Names", {"@Name[5]", F, END}},
    {"SimpleItem", "//SimpleItem", {"//SimpleItem[12]", END}},
    {"PrefixedSimpleItem", "//tt:SimpleItem", {"//SimpleItem[15]", END}},
    {"TwoColonPrefix", "//x:y:ElementItem", {"//ElementItem[17]", END}},
    {"PrefixRunsOverAnythingButSlash", "//a b[\"c]:SimpleItem", {"//SimpleItem[20]", END}},
    {"EmptyPrefixIsNoPrefix", "//:S", {F, F, F, F, END}},
    {"ThirdSlash", "///SimpleItem", {F, "//SimpleItem[12]", END}},
    {"LastColonWins", "//a:SimpleItem:SimpleItem", {"//SimpleItem[25]", END}},
    {"LongerThanWord", "//a:ElementItemx", {"//ElementItem[15]", F, END}},
    {"PrefixStopsAtSlash", "//a/b:SimpleItem", {F, F, F, F, F, F, F, F, F, F, F, F, F, F, F, F, END}},
    {"ColonAtEnd", "//a:", {F, F, F, F, END}},
    {"ElementItemThenPath", "//ElementItem/SimpleItem",
     {"//ElementItem[13]", F, F, F, F, F, F, F, F, F, F, F, END}},
    {"PrefixReachesIntoString", "//SimpleItem[@Name=\"tns1:SimpleItem\"]",
     {"//SimpleItem[35]", F, "][1]", END}},
    {"LongestMatchFallsBack", "//SimpleItem[@Name=\"x\"]",
     {"//SimpleItem[12]", "[[1]", "@Name[5]", "=[1]", "STRING[3]=\"x\"", "][1]", END}},
    {"EmptyString", "\"\"", {"STRING[2]=\"\"", END}},
    {"StringKeepsSpacesAndHighBytes", "\"a b\xC3\xA9\"", {"STRING[7]=\"a b\xC3\xA9\"", END}},
    {"HighBytesOutsideString", "\xC3\xA9", {F, F, END}},
    {"BackslashDoesNotEscape", "\"a\\\"", {"STRING[4]=\"a\\\"", END}},
    {"ApostropheIsNoQuote", "'x'", {F, F, F, END}},
    {"FormFeedAndVerticalTab", "\f\v", {F, F, END}},
    {"ControlBytes", "\x01\x7f", {F, F, END}},
    {"StringCutByNewline", "\"ab\ncd", {"FAIL_TO_MATCH_TOKEN[4]=\"ab\n\"", F, F, END}},
    {"StringCutByEnd", "\"ab", {F, F, F, END}},
    // Partial matches at the end of the text: the matcher stops at the
    // terminator and falls back.
    {"PartialKeywordAtEnd", "boo", {F, F, F, END}},
    {"PartialPrefixAtEnd", "//x:Simple", {F, F, F, F, F, F, F, F, F, F, END}},
    {"PrefixWithoutSlashToEnd", "//SimpleItem abc", {"//SimpleItem[12]", F, F, F, END}},
};

class LexTest : public testing::TestWithParam<LexCase> {};

TEST_P(LexTest, Tokens) {
  const LexCase &c = GetParam();
  EXPECT_EQ(lex(c.text), c.tokens);
}

INSTANTIATE_TEST_SUITE_P(Lexer, LexTest, testing::ValuesIn(kLexCases),
                         [](const testing::TestParamInfo<LexCase> &info) {
                           return std::string(info.param.name);
                         });

TEST(Lexer, EndIsFinalAndReportsWhereTheTextEnds) {
  ContentParseContext context;
  ContentLexer *lexer = content_lexer_new("  or ", &context);
  gchar *value = nullptr;
  EXPECT_EQ(content_lexer_next(lexer, &value), CONTENT_TOKEN_OR);
  EXPECT_EQ(content_lexer_last_offset(lexer), 2u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(content_lexer_next(lexer, &value), CONTENT_TOKEN_END);
    EXPECT_EQ(content_lexer_last_length(lexer), 1u);
    EXPECT_EQ(content_lexer_last_offset(lexer), 5u);
  }
  EXPECT_EQ(value, nullptr);
  content_lexer_free(lexer);
}

// String values live in the parse's arena: they outlive the lexer, and
// the text itself is never written to.
TEST(Lexer, ValuesOutliveTheLexer) {
  const std::string text = "\"abc\" \"d\ne";
  ContentParseContext context;
  ContentLexer *lexer = content_lexer_new(text.c_str(), &context);
  gchar *first = nullptr;
  gchar *second = nullptr;
  EXPECT_EQ(content_lexer_next(lexer, &first), CONTENT_TOKEN_STRING);
  EXPECT_EQ(content_lexer_next(lexer, &second), CONTENT_TOKEN_FAIL_TO_MATCH);
  content_lexer_free(lexer);
  EXPECT_STREQ(first, "abc");
  EXPECT_STREQ(second, "d\n");
  EXPECT_EQ(text, "\"abc\" \"d\ne");
}

TEST(Lexer, NameTable) {
  const char *printed[CONTENT_SYMBOL_COUNT] = {
      "$end",          "error",         "$undefined",
      "boolean",       "and",           "or",
      "not",           "=",             "(",
      ")",             "STRING",        "//SimpleItem",
      "//ElementItem", "@Name",         "@Value",
      "[",             "]",             "FAIL_TO_MATCH_TOKEN",
      "$accept",       "start",         "filter_expression",
      "and_filter_expression", "primary_filter_expression", "bool_expr",
      "path_expr",     "node_test",     "attr_expr",
      "and_attr_expr", "primary_attr_expr", "attr_comp"};
  for (int i = 0; i < CONTENT_SYMBOL_COUNT; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(token_display_name(content_symbol_name(i)), printed[i]);
  }
  EXPECT_STREQ(content_symbol_name(CONTENT_TOKEN_OR), "\"or\"");
  EXPECT_STREQ(content_symbol_name(CONTENT_TOKEN_END), "$end");
  EXPECT_EQ(content_symbol_name(CONTENT_SYMBOL_COUNT), nullptr);
  EXPECT_EQ(token_display_name("\"\"\""), "\"");
}

}  // namespace
