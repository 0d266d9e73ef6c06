// SPDX-License-Identifier: LGPL-2.1-or-later
// The message-content lexer: token streams of small texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "content/internal.h"

namespace {

// One token as "name[length]", with ="value" for tokens that carry one.
std::string describe(ContentLexer *lexer, int token, const gchar *value) {
  std::string out(token_display_name(content_symbol_name(token)));
  // This is the number of source bytes matched, not the size of the value: an empty string literal
  // shows as STRING[2], for its two quotes.
  out += "[" + std::to_string(content_lexer_last_length(lexer)) + "]";
  // The pointer is tested, not the text, so a token with an empty value still prints ="" while a
  // token with no value prints nothing.
  if (value) out += "=\"" + std::string(value) + "\"";
  return out;
}

// Every token up to and including $end.
std::vector<std::string> lex(const std::string &text) {
  // The values handed out below live as long as this context. They are copied into the
  // descriptions before it goes out of scope.
  ContentParseContext context;
  ContentLexer *lexer = content_lexer_new(text.c_str(), &context);
  context.lexer = lexer;  // the context frees it
  std::vector<std::string> tokens;
  for (;;) {
    // Set to null again for each token, so the value of an earlier string cannot appear on a later
    // keyword.
    gchar *value = nullptr;
    int token = content_lexer_next(lexer, &value);
    tokens.push_back(describe(lexer, token, value));
    // Tested after the push, so $end is part of the result and a row also checks where the stream
    // stops.
    if (token == CONTENT_TOKEN_END) break;
  }
  return tokens;
}

struct LexCase {
  const char *name;
  std::string text;
  std::vector<std::string> tokens;  // the whole stream, $end included
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of LexCase.
// A failing row is then shown by its name, not as a dump of bytes.
void PrintTo(const LexCase &c, std::ostream *os) { *os << c.name; }

// A byte that starts no token is reported alone and lexing goes on with the next one: "notary"
// gives not[3] and then three of these for a, r and y. A two-byte UTF-8 letter gives two.
const std::string F = "FAIL_TO_MATCH_TOKEN[1]";
const std::string END = "$end[1]";

// The longest match wins, and the length covers all of it, prefix included. In
// PrefixReachesIntoString the prefix runs through the bracket and the opening quote up to "tns1",
// so one token takes 2 + 22 + 1 + 10 = 35 bytes and only the closing quote and "]" are left.
// LongestMatchFallsBack has no colon in its string, so the token ends after 12 bytes. A string cut
// by a newline is one failure token with a value, while one cut by the end of the text falls back
// to single bytes.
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
  // The streams are compared whole, so a missing, extra or reordered token fails the row as well
  // as a wrong length or value.
  EXPECT_EQ(lex(c.text), c.tokens);
}

INSTANTIATE_TEST_SUITE_P(Lexer, LexTest, testing::ValuesIn(kLexCases),
                         [](const testing::TestParamInfo<LexCase> &info) {
                           // The name becomes part of the test's name, so it must be unique in the
                           // table and hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

TEST(Lexer, EndIsFinalAndReportsWhereTheTextEnds) {
  ContentParseContext context;
  ContentLexer *lexer = content_lexer_new("  or ", &context);
  gchar *value = nullptr;
  EXPECT_EQ(content_lexer_next(lexer, &value), CONTENT_TOKEN_OR);
  // Offsets are 0-based bytes from the start of the text: the two leading spaces are skipped but
  // counted.
  EXPECT_EQ(content_lexer_last_offset(lexer), 2u);
  // Asking again after the end must neither move past the terminator nor change the reported
  // place.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(content_lexer_next(lexer, &value), CONTENT_TOKEN_END);
    EXPECT_EQ(content_lexer_last_length(lexer), 1u);
    // The text has five bytes, "  or ", so index 5 is its terminator. The trailing space is
    // skipped before the end is reported.
    EXPECT_EQ(content_lexer_last_offset(lexer), 5u);
  }
  EXPECT_EQ(value, nullptr);
  // Freed by hand because this context was never given the lexer. Setting context.lexer as well
  // would free it twice.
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
  // The second string is cut by the newline. It fails to match but still carries what was read
  // after the quote, newline included.
  EXPECT_EQ(content_lexer_next(lexer, &second), CONTENT_TOKEN_FAIL_TO_MATCH);
  // Only the lexer goes here. The context, and with it both values, lives until the end of the
  // test.
  content_lexer_free(lexer);
  EXPECT_STREQ(first, "abc");
  EXPECT_STREQ(second, "d\n");
  EXPECT_EQ(text, "\"abc\" \"d\ne");
}

// The grammar's symbols as bison lists them in its XML report of
// grammar.y, made at build time: symbol number to name, keyword and
// punctuation tokens by their quoted text.
std::map<int, std::string> grammar_symbols() {
  std::map<int, std::string> symbols;
  gchar *xml = nullptr;
  gsize length = 0;
  GError *error = nullptr;
  if (!g_file_get_contents(KOLM_GRAMMAR_XML, &xml, &length, &error)) {
    // ADD_FAILURE records the problem without returning. The ASSERT macros need a void function,
    // and this one returns a map, which stays empty here so that the caller's size check ends the
    // test.
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return symbols;
  }
  GMarkupParser parser{};
  // The lambda captures nothing, so it converts to the plain function pointer GLib wants. The map
  // reaches it through the user data pointer instead.
  parser.start_element = [](GMarkupParseContext *, const gchar *element, const gchar **names,
                            const gchar **values, gpointer data, GError **) {
    // Tokens and grammar rules share one numbering, so both kinds are collected; the other
    // elements of the report are passed over.
    if (strcmp(element, "terminal") != 0 && strcmp(element, "nonterminal") != 0) return;
    const gchar *number = nullptr, *name = nullptr;
    // GLib passes attributes as two parallel arrays ended by a null name. They are looked up by
    // name, so their order in the report does not matter.
    for (int i = 0; names[i]; ++i) {
      if (strcmp(names[i], "symbol-number") == 0) number = values[i];
      if (strcmp(names[i], "name") == 0) name = values[i];
    }
    if (number && name) (*static_cast<std::map<int, std::string> *>(data))[atoi(number)] = name;
  };
  GMarkupParseContext *markup =
      g_markup_parse_context_new(&parser, G_MARKUP_DEFAULT_FLAGS, &symbols, nullptr);
  // The end is only checked if the parse itself succeeded, so the error is set at most once before
  // it is reported and freed.
  if (!g_markup_parse_context_parse(markup, xml, static_cast<gssize>(length), &error) ||
      !g_markup_parse_context_end_parse(markup, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  g_markup_parse_context_free(markup);
  g_free(xml);
  return symbols;
}

TEST(Lexer, NameTableFollowsTheGrammar) {
  std::map<int, std::string> symbols = grammar_symbols();
  // Bison leaves out its own undefined-token symbol, which is never used;
  // the table keeps its traditional name.
  ASSERT_EQ(symbols.count(2), 0u);
  symbols[2] = "$undefined";
  // Equal sizes, together with the lookup of each number below, show that the table has neither a
  // missing nor a surplus entry.
  ASSERT_EQ(symbols.size(), size_t{CONTENT_SYMBOL_COUNT});
  // Compared as printed: the grammar writes the end token as "$end", in
  // quotes, where the table keeps the unquoted name.
  for (const auto &[number, name] : symbols) {
    SCOPED_TRACE(name);
    ASSERT_NE(content_symbol_name(number), nullptr);
    EXPECT_EQ(token_display_name(content_symbol_name(number)), token_display_name(name.c_str()));
  }
  EXPECT_STREQ(content_symbol_name(CONTENT_TOKEN_OR), "\"or\"");
  EXPECT_STREQ(content_symbol_name(CONTENT_TOKEN_END), "$end");
  // The first number past the table gives null instead of a read beyond its end.
  EXPECT_EQ(content_symbol_name(CONTENT_SYMBOL_COUNT), nullptr);
  EXPECT_EQ(token_display_name(content_symbol_name(CONTENT_TOKEN_OR)), "or");
  // Only the outer pair of quotes is removed, so a token that is itself a quote keeps its one
  // character.
  EXPECT_EQ(token_display_name("\"\"\""), "\"");
}

}  // namespace
