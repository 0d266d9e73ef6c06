// SPDX-License-Identifier: LGPL-2.1-or-later
// kolm_filter_explain_error: one row per kind of hint, and errors that must
// get none because the hint would speak of something else.
#include <gtest/gtest.h>

#include <string>

#include "filter/filter.h"
#include "filter/url_params.h"

namespace {

// Checks the one-line advice kolm_filter_explain_error gives for a refused filter, and the cases
// where it must give none. A table row is turned into a filter by build, the filter is converted
// to obtain a real error, and that error goes back to the same filter for its hint. The later
// tests break that pairing on purpose, with errors from another filter, another domain or without
// a message, and then look at filters past the size limits. A hint depends on both filter and
// error, so the conversion has to come before the question.
enum class Kind { Topic, Content, Url };

// One table row: what to build, the error it must give and the hint expected for it. The code is
// the plain number of a KOLM_ERROR value: 0 and 1 for an unsupported topic or content dialect, 2
// and 3 for a topic or content text that does not parse, 4 for no match, 5 for too complex.
struct HintRow {
  const char *name;
  Kind kind;
  const char *text;
  int code;
  const char *hint;  // a part of the expected hint; nullptr: no hint
  // Settings few rows need. The defaults let a row leave out the whole group or name just the
  // member it changes, as in {.copies = 7}.
  struct {
    const char *dialect = nullptr;  // nullptr: the kind's usual dialect
    // A flag of its own, because a null dialect above already selects the usual one. An empty
    // string is a third case and is passed on as it is.
    bool no_dialect = false;
    const char *onvif_prefix = "tns1";
    const char *vendor_prefix = nullptr;
    // Records of one kind are combined with "and", so copies multiply their alternatives: seven
    // copies of a text with four alternatives make 4^7 = 16384 conjunctions.
    int copies = 1;  // records of the same text
  } with = {};
};

// GoogleTest names a row by its name; printing the struct byte for byte
// would read its padding.
void PrintTo(const HintRow &row, std::ostream *os) { *os << row.name; }

// Makes the filter a row describes, without converting it. The caller owns the result. For
// Kind::Url the text is the topic value of the URL form, and the row's dialect and prefixes are
// not used.
KolmFilter *build(const HintRow &row) {
  KolmFilter *filter = kolm_filter_new();
  for (int i = 0; i < row.with.copies; ++i) {
    // Picks the dialect to pass: no_dialect wins and gives null, then the row's own dialect, then
    // the usual one for the kind.
    auto dialect_or = [&](const char *usual) {
      return row.with.no_dialect ? nullptr : row.with.dialect ? row.with.dialect : usual;
    };
    switch (row.kind) {
      case Kind::Topic:
        kolm_filter_add_topic_expression(filter, row.with.onvif_prefix, row.with.vendor_prefix,
                                         dialect_or(KOLM_DIALECT_CONCRETE_SET), row.text);
        break;
      case Kind::Content:
        kolm_filter_add_message_content(filter, dialect_or(KOLM_DIALECT_ITEM_FILTER), row.text);
        break;
      case Kind::Url: url_params_add_records(filter, row.text, nullptr); break;
    }
  }
  return filter;
}

// Fixture of the table only. The plain TEST cases below share the name Hints but run on
// ::testing::Test; the table's cases are listed under Table/Hints, so the two groups do not clash.
class Hints : public ::testing::TestWithParam<HintRow> {};

// Takes one row through build, conversion and explanation. Expected hints are matched as a part of
// the text, so the wording around that part may change without touching the table.
TEST_P(Hints, NameTheMistakeBehindTheError) {
  const HintRow &row = GetParam();
  g_autoptr(KolmFilter) filter = build(row);
  GError *error = nullptr;
  // The subscription itself is not wanted, so null is passed for it. The assertion must stop the
  // test on success, since the next line reads the error.
  ASSERT_FALSE(kolm_filter_to_subscription(filter, nullptr, &error));
  // Fixes the error first: a hint compared after a different error would say nothing about the
  // row.
  ASSERT_EQ(error->code, row.code) << error->message;
  gchar *hint = kolm_filter_explain_error(filter, error);
  if (row.hint) {
    ASSERT_NE(hint, nullptr) << error->message;
    EXPECT_NE(strstr(hint, row.hint), nullptr) << hint;
    // The hint has to fit on one line, so a line break, even one copied from the filter's text,
    // fails the row.
    EXPECT_EQ(strchr(hint, '\n'), nullptr) << "one line: " << hint;
  } else {
    EXPECT_EQ(hint, nullptr) << hint;
  }
  // Rows that expect no hint come here with null, which g_free accepts.
  g_free(hint);
  g_error_free(error);
}

// Four alternatives, used by the TooComplex row in seven copies. Six copies would give 4^6 = 4096
// conjunctions, still below the default limit of 10000; the seventh gives 16384.
const char kSeven[] = "tns1:a|tns1:b|tns1:c|tns1:d";

// The rows follow the error codes: dialects, topic texts, content texts, whole filters, then
// errors without a hint, except for QuotesAfterTheError, which gets one for another cause. A row's
// name becomes part of the test name, so it must be unique and hold only letters, digits and
// underscores. In EncodedTwice, %2522 decodes once to %22, which is what its hint speaks of.
INSTANTIATE_TEST_SUITE_P(
    Table, Hints,
    ::testing::Values(
        // Dialects.
        HintRow{"TopicNoDialect", Kind::Topic, "tns1:a", 0,
                "came without a dialect; give " KOLM_DIALECT_CONCRETE_SET " or", {.no_dialect = true}},
        HintRow{"TopicEmptyDialect", Kind::Topic, "tns1:a", 0, "came without a dialect",
                {.dialect = ""}},
        HintRow{"TopicNearMiss", Kind::Topic, "tns1:a", 0, "did you mean " KOLM_DIALECT_CONCRETE_SET,
                {.dialect = KOLM_DIALECT_CONCRETE_SET "/"}},
        HintRow{"TopicUnsupported", Kind::Topic, "tns1:a", 0,
                "the supported ones are " KOLM_DIALECT_CONCRETE_SET " and " KOLM_DIALECT_CONCRETE,
                {.dialect = "http://docs.oasis-open.org/wsn/t-1/TopicExpression/Full"}},
        HintRow{"TopicGivenContentDialect", Kind::Topic, "tns1:a", 0, "for the other kind",
                {.dialect = KOLM_DIALECT_ITEM_FILTER}},
        HintRow{"ContentNoDialect", Kind::Content, "boolean(//SimpleItem[@Name=\"a\"])", 1,
                "came without a dialect; give " KOLM_DIALECT_ITEM_FILTER, {.no_dialect = true}},
        HintRow{"ContentNearMiss", Kind::Content, "boolean(//SimpleItem[@Name=\"a\"])", 1,
                "did you mean " KOLM_DIALECT_ITEM_FILTER,
                {.dialect = "http://www.onvif.org/ver10/tev/messageContentFilter/itemfilter"}},
        HintRow{"ContentGivenTopicDialect", Kind::Content, "boolean(//SimpleItem[@Name=\"a\"])", 1,
                "for the other kind", {.dialect = KOLM_DIALECT_CONCRETE_SET}},
        HintRow{"ContentUnsupported", Kind::Content, "boolean(//SimpleItem[@Name=\"a\"])", 1,
                "the supported ones are " KOLM_DIALECT_ITEM_FILTER,
                {.dialect = "http://www.w3.org/TR/1999/REC-xpath-19991116"}},
        // Topic texts.
        HintRow{"TopicEmpty", Kind::Topic, " \n", 2, "is empty"},
        HintRow{"TopicInnerSpace", Kind::Topic, "tns1:a | tns1:b", 2, "white space"},
        HintRow{"TopicWildcard", Kind::Topic, "tns1:RuleEngine/*/Motion", 2, "no '*' wildcard"},
        HintRow{"TopicBadCharacter", Kind::Topic, "tns1:Device/Trigger[1]", 2,
                "'[' cannot appear"},
        HintRow{"TopicNonAscii", Kind::Topic, "tns1:VideoSource/Cam\xc3\xa9ra", 2,
                "a byte outside ASCII"},
        HintRow{"TopicNoOnvifPrefixDeclared", Kind::Topic, "tns1:a", 2,
                "no prefix was declared for the ONVIF topic namespace", {.onvif_prefix = nullptr}},
        HintRow{"ConcreteAlternatives", Kind::Topic, "tns1:a|tns1:b", 2,
                "the Concrete dialect takes one path", {.dialect = KOLM_DIALECT_CONCRETE}},
        HintRow{"ConcreteAnyDepth", Kind::Topic, "tns1:a//.", 2,
                "the Concrete dialect takes one path", {.dialect = KOLM_DIALECT_CONCRETE}},
        HintRow{"FirstLevelWithoutPrefix", Kind::Topic, "Device/Trigger", 2,
                "the first level 'Device' needs the prefix the client declared"},
        HintRow{"UndeclaredPrefix", Kind::Topic, "tt:Device", 2,
                "prefix 'tt' is not one the client declared"},
        HintRow{"VendorPrefixNotDeclared", Kind::Topic, "tns1:Device/velk:IO", 2,
                "prefix 'velk' is not one the client declared"},
        HintRow{"LaterPrefixWithoutVendor", Kind::Topic, "tns1:Device/tns1:Trigger", 2,
                "only the first level may carry a prefix"},
        HintRow{"TrailingSlash", Kind::Topic, "tns1:Device/", 2, "may not end in '/'"},
        HintRow{"UrlFirstLevel", Kind::Url, "Device/Trigger", 2, "needs a prefix: onvif:Device"},
        HintRow{"UrlPrefix", Kind::Url, "tns1:Device", 2,
                "prefix 'tns1' is not one of the URL form's prefixes"},
        // Content texts: the hint is about the character the message names.
        HintRow{"Typographic", Kind::Content, "boolean(//SimpleItem[@Name=\xe2\x80\x9cIsMotion\xe2\x80\x9d])",
                3, "typographic quotes"},
        HintRow{"SingleQuotes", Kind::Content, "boolean(//SimpleItem[@Name='IsMotion'])", 3,
                "single quotes"},
        HintRow{"XmlEscapedQuote", Kind::Content,
                "boolean(//SimpleItem[@Name=&quot;IsMotion&quot;])", 3, "&quot; is an XML escape"},
        HintRow{"UnquotedValue", Kind::Content, "boolean(//SimpleItem[@Value=true])", 3,
                "needs double quotes"},
        HintRow{"EncodedTwice", Kind::Content, "boolean(//SimpleItem[@Name=%2522IsMotion%2522])",
                3, "%22 is still there after decoding",
                {.dialect = KOLM_DIALECT_ITEM_FILTER_URLENCODED}},
        HintRow{"DecodedNul", Kind::Content, "boolean(//SimpleItem[@Name=\"a\"])%00 or boolean(//SimpleItem)",
                3, "NUL byte (%00)", {.dialect = KOLM_DIALECT_ITEM_FILTER_URLENCODED}},
        HintRow{"XPathFunction", Kind::Content,
                "boolean(//SimpleItem[contains(@Name, \"Motion\")])", 3,
                "contains() is XPath"},
        HintRow{"XPathPathStep", Kind::Content, "boolean(//SimpleItem[@Name=\"a\"]/@Value)", 3,
                "'/' is XPath"},
        HintRow{"XPathOperator", Kind::Content, "boolean(//SimpleItem[@Value!=\"a\"])", 3,
                "'!=' is XPath"},
        HintRow{"XPathAxis", Kind::Content, "boolean(//SimpleItem[attribute::Name=\"a\"])", 3,
                "the axis attribute::"},
        HintRow{"KeywordCase", Kind::Content,
                "boolean(//SimpleItem[@Name=\"a\" AND @Value=\"b\"])", 3, "write and, not AND"},
        HintRow{"AttributeCase", Kind::Content, "boolean(//SimpleItem[@name=\"a\"])", 3,
                "write @Name, not @name"},
        HintRow{"ItemTestWithoutPredicate", Kind::Content, "boolean(//tt:ElementItem)", 3,
                "takes a predicate in brackets, as in //SimpleItem[@Name="},
        // Whole filters.
        HintRow{"NoMatch", Kind::Content, "boolean(//ElementItem[@Name=\"a\"])", 4,
                "no event can match"},
        HintRow{"TooComplex", Kind::Topic, kSeven, 5, "split the subscription", {.copies = 7}},
        // No hint: what the tool used to say would speak of something else.
        // The error is at "document", not at the single quotes.
        HintRow{"QuotesAfterTheError", Kind::Content, "document(//tt:SimpleItem[@Name='State'])",
                3, "document() is XPath"},
        HintRow{"QuoteElsewhere", Kind::Content,
                "boolean(//SimpleItem[@Name=\"a\"]]) or boolean(//SimpleItem[@Name='b'])", 3,
                nullptr},
        HintRow{"EndedEarly", Kind::Content, "boolean(//SimpleItem[@Name=\"a\"]", 3, nullptr},
        HintRow{"AnyDepthAsAlternative", Kind::Topic, "tns1:Device//.|//.", 2, nullptr},
        HintRow{"EmptyLevelName", Kind::Topic, "tns1:Device/tns1:.//.", 2, nullptr,
                {.vendor_prefix = "tv"}}),
    [](const ::testing::TestParamInfo<HintRow> &info) { return std::string(info.param.name); });

// A hint is for the error the filter's own conversion gave.
TEST(Hints, OnlyForTheFiltersOwnError) {
  // Two filters that fail differently, one in its content record and one in its topic record, so
  // that their errors can be swapped.
  g_autoptr(KolmFilter) quoted = kolm_filter_new();
  kolm_filter_add_message_content(quoted, KOLM_DIALECT_ITEM_FILTER,
                                  "boolean(//SimpleItem[@Name='a'])");
  g_autoptr(KolmFilter) spaced = kolm_filter_new();
  kolm_filter_add_topic_expression(spaced, "tns1", nullptr, KOLM_DIALECT_CONCRETE_SET,
                                   "tns1:a | tns1:b");
  GError *content_error = nullptr;
  GError *topic_error = nullptr;
  ASSERT_FALSE(kolm_filter_to_subscription(quoted, nullptr, &content_error));
  ASSERT_FALSE(kolm_filter_to_subscription(spaced, nullptr, &topic_error));
  // Swapped on purpose: spaced has no content record and quoted no topic record, so neither can
  // have given the error it is shown.
  EXPECT_EQ(kolm_filter_explain_error(spaced, content_error), nullptr);
  EXPECT_EQ(kolm_filter_explain_error(quoted, topic_error), nullptr);

  // A message of the right code that this record does not give.
  GError *other = g_error_new_literal(KOLM_ERROR, KOLM_ERROR_CONTENT_PARSE_FAILED,
                                      "around character 1: syntax error");
  // The conversion of quoted fails at character 28, at the first single quote, not at character 1.
  // An equal domain and code are therefore not enough; the message has to agree too.
  EXPECT_EQ(kolm_filter_explain_error(quoted, other), nullptr);
  g_error_free(other);
  // Another domain.
  other = g_error_new_literal(G_FILE_ERROR, KOLM_ERROR_TOPIC_PARSE_FAILED, topic_error->message);
  // Code number and message are those of the filter's own error, so only the domain can rule the
  // hint out.
  EXPECT_EQ(kolm_filter_explain_error(spaced, other), nullptr);
  g_error_free(other);

  // The counterpart to the refusals above: the same filter does explain the error it gave, which
  // shows that the null results come from the mismatches.
  gchar *hint = kolm_filter_explain_error(spaced, topic_error);
  EXPECT_NE(hint, nullptr);
  g_free(hint);
  g_error_free(content_error);
  g_error_free(topic_error);
}

// Converts a filter that is expected to fail and hands its error to the caller, who frees it.
// EXPECT_FALSE is used because the ASSERT macros return without a value and so cannot stand in a
// function that returns one.
GError *conversion_error(KolmFilter *filter) {
  GError *error = nullptr;
  EXPECT_FALSE(kolm_filter_to_subscription(filter, nullptr, &error));
  return error;
}

// The verdicts on a whole filter are hinted at only for a filter whose
// conversion gives them.
TEST(Hints, VerdictsOnlyForAFilterThatGivesThem) {
  // One item cannot have two names at once, so the text parses but its conjunction can match
  // nothing, and the conversion ends in KOLM_ERROR_NO_MATCH.
  g_autoptr(KolmFilter) no_match = kolm_filter_new();
  kolm_filter_add_message_content(no_match, KOLM_DIALECT_ITEM_FILTER,
                                  "boolean(//SimpleItem[@Name=\"a\" and @Name=\"b\"])");
  GError *error = conversion_error(no_match);
  ASSERT_EQ(error->code, KOLM_ERROR_NO_MATCH);
  gchar *hint = kolm_filter_explain_error(no_match, error);
  EXPECT_NE(hint, nullptr);
  g_free(hint);

  g_autoptr(KolmFilter) empty = kolm_filter_new();
  g_autoptr(KolmFilter) fine = kolm_filter_new();
  kolm_filter_add_topic_expression(fine, "tns1", nullptr, KOLM_DIALECT_CONCRETE_SET, "tns1:a");
  // Makes sure that this filter converts, so the checks below ask a filter that has no verdict of
  // its own to explain.
  ASSERT_TRUE(kolm_filter_to_subscription(fine, nullptr, nullptr));
  // The error is a real one with the library's own message, but it comes from no_match. Neither a
  // filter without records nor one that converts may claim it.
  EXPECT_EQ(kolm_filter_explain_error(empty, error), nullptr);
  EXPECT_EQ(kolm_filter_explain_error(fine, error), nullptr);
  g_error_free(error);

  GError *too_complex = g_error_new_literal(KOLM_ERROR, KOLM_ERROR_FILTER_TOO_COMPLEX,
                                            "specified filter is too complex");
  // The message is word for word the one a conversion gives, so the text cannot tell it apart. The
  // filter decides: fine converts, and no_match is refused with another verdict.
  EXPECT_EQ(kolm_filter_explain_error(fine, too_complex), nullptr);
  EXPECT_EQ(kolm_filter_explain_error(no_match, too_complex), nullptr);
  g_error_free(too_complex);
}

// An error of the library's domain set without a message is none the
// library gives.
TEST(Hints, NoneForAnErrorWithoutMessage) {
  // Both records have a dialect that is not supported, so the two dialect codes in the loop meet a
  // record that really has that fault; the missing message alone must prevent the hint.
  g_autoptr(KolmFilter) filter = kolm_filter_new();
  kolm_filter_add_topic_expression(filter, "tns1", nullptr, "urn:unknown", "tns1:a");
  kolm_filter_add_message_content(filter, "urn:unknown", "x");
  // Walks the error codes by number, from the first dialect error to the too complex one, and so
  // relies on their values being consecutive.
  for (int code = KOLM_ERROR_TOPIC_DIALECT_NOT_SUPPORTED; code <= KOLM_ERROR_FILTER_TOO_COMPLEX;
       ++code) {
    SCOPED_TRACE(code);
    GError *error = g_new0(GError, 1);
    // Domain and code are the only members filled in; message stays null from the zeroed
    // allocation.
    error->domain = KOLM_ERROR;
    error->code = code;
    EXPECT_EQ(kolm_filter_explain_error(filter, error), nullptr);
    g_error_free(error);
  }
}

// A record found well formed but too large for a tree is not the one that
// failed: the hint is for the record after it.
TEST(Hints, ForTheRecordAfterOneTooLarge) {
  // A first level and KOLM_MAX_LEAVES further ones: a valid path whose tests, all in one
  // conjunction, are more than the limit allows.
  std::string large = "tns1:a";
  for (int i = 0; i < KOLM_MAX_LEAVES; ++i) large += "/b";
  struct {
    Kind kind;
    const char *text;
    int code;
    const char *hint;
  } const rows[] = {
      {Kind::Content, "boolean(//SimpleItem[@Name='a'])", KOLM_ERROR_CONTENT_PARSE_FAILED,
       "single quotes"},
      {Kind::Topic, "tns1:a b", KOLM_ERROR_TOPIC_PARSE_FAILED, "white space"},
  };
  // The large record always goes in first. The failing one follows either among the topics too or
  // as content, so the search for it is tried within one kind and across the two.
  for (const auto &row : rows) {
    SCOPED_TRACE(row.text);
    g_autoptr(KolmFilter) filter = kolm_filter_new();
    kolm_filter_add_topic_expression(filter, "tns1", nullptr, KOLM_DIALECT_CONCRETE,
                                     large.c_str());
    if (row.kind == Kind::Topic)
      kolm_filter_add_topic_expression(filter, "tns1", nullptr, KOLM_DIALECT_CONCRETE_SET,
                                       row.text);
    else
      kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER, row.text);
    GError *error = conversion_error(filter);
    // The parse error must win over the size: with the large path alone the code would be
    // KOLM_ERROR_FILTER_TOO_COMPLEX.
    ASSERT_EQ(error->code, row.code);
    gchar *hint = kolm_filter_explain_error(filter, error);
    ASSERT_NE(hint, nullptr);
    EXPECT_NE(strstr(hint, row.hint), nullptr) << hint;
    g_free(hint);
    g_error_free(error);
  }
}

// The hint for a filter too complex names the limit it passed: too many
// conjunctions, or too many tests in one conjunction or in all of them.
TEST(Hints, TooComplexSaysWhatIsTooLarge) {
  // Joins n copies of unit with sep between them and none at the ends: "b" with "/" and 3 gives
  // "b/b/b". The long paths below therefore insert the leading "/" themselves.
  auto repeat = [](const std::string &unit, const char *sep, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? sep : "") + unit;
    return s;
  };
  const std::string term = "boolean(//SimpleItem[@Name=\"a\"])";
  // Two alternatives in parentheses. Joining 14 of them with "and" gives 2^14 = 16384
  // conjunctions, while 13 would give 8192 and stay within 10000.
  const std::string pair = "(boolean(//SimpleItem[@Name=\"a\"]) or boolean(//SimpleItem[@Name=\"b\"]))";
  // The texts are mostly sized from the limit macros, but the hints spell out 10000 and 100000, so
  // both must agree with the limits built in. The last row passes neither single limit: 100 paths
  // are 100 conjunctions, each of 1001 levels and far below 100000 tests, yet together they hold
  // more than 100000.
  struct {
    const char *name;
    Kind kind;
    std::string text;
    // Read for topic rows only; content rows leave it null and get the item filter dialect in the
    // loop.
    const char *dialect;
    const char *hint;
  } const rows[] = {
      {"alternatives", Kind::Topic, repeat("tns1:a", "|", KOLM_MAX_CONJUNCTS + 1),
       KOLM_DIALECT_CONCRETE_SET, "more than 10000 conjunctions"},
      {"pairs multiplied", Kind::Content, repeat(pair, " and ", 14), nullptr,
       "more than 10000 conjunctions"},
      {"long path", Kind::Topic, "tns1:a" + repeat("b", "/", KOLM_MAX_LEAVES).insert(0, "/"),
       KOLM_DIALECT_CONCRETE, "a single conjunction holds more than 100000 tests"},
      {"and-joined terms", Kind::Content, repeat(term, " and ", KOLM_MAX_LEAVES + 1), nullptr,
       "a single conjunction holds more than 100000 tests"},
      {"paths of many levels", Kind::Topic,
       repeat("tns1:a" + repeat("b", "/", 1000).insert(0, "/"), "|", 100),
       KOLM_DIALECT_CONCRETE_SET, "more than 100000 tests in all"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    g_autoptr(KolmFilter) filter = kolm_filter_new();
    if (row.kind == Kind::Topic)
      kolm_filter_add_topic_expression(filter, "tns1", nullptr, row.dialect, row.text.c_str());
    else
      kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER, row.text.c_str());
    GError *error = conversion_error(filter);
    // The code is the same for every row, so the hint is the only thing that tells which limit was
    // passed.
    ASSERT_EQ(error->code, KOLM_ERROR_FILTER_TOO_COMPLEX);
    gchar *hint = kolm_filter_explain_error(filter, error);
    ASSERT_NE(hint, nullptr);
    EXPECT_NE(strstr(hint, row.hint), nullptr) << hint;
    g_free(hint);
    g_error_free(error);
  }
}

}  // namespace
