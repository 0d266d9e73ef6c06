// SPDX-License-Identifier: LGPL-2.1-or-later
// Dialect dispatch and lazy parsing of topic expression records.
#include <gtest/gtest.h>

#include <string>

#include "filter/filter.h"
#include "support/print.h"

namespace {

using kolm::test::printed;

// Checks how a topic expression record goes from stored text to a parsed tree on demand. Some
// records are built directly, others by giving a filter a client expression, whose prefixes are
// rewritten before it is stored. Each record then goes to topic_expression_ensure_parsed, which
// works by dialect and either sets record->tree or reports a GError. One table covers the choice
// of dialect, another the parse failures, and single tests cover caching and calls without an
// error location.
const char kOneLevelSet[] = "or(and('topic0' == 'a' == 'onvif', 'topic1' != '(null)' != '(null)'))";
// The concrete dialect gives the bare and(), without an or() around alternatives. The last term,
// on the key one past the last level, closes the path against deeper topics.
const char kOneLevel[] = "and('topic0' == 'a' == 'onvif', 'topic1' != '(null)' != '(null)')";

struct DialectCase {
  const char *name;
  const char *dialect;
  // A row sets either tree or message; a null tree tells the test to expect a failure.
  const char *tree;     // printed tree on success
  const char *message;  // code 0 message on failure
};

class TopicRecordDialect : public testing::TestWithParam<DialectCase> {};

TEST_P(TopicRecordDialect, ParsesOrReportsCode0) {
  const DialectCase &c = GetParam();
  // The text is the same valid one for each row, so the dialect alone decides the outcome.
  TopicExpression *record = topic_expression_new(KOLM_NS_ONVIF, KOLM_NS_VENDOR, c.dialect, "onvif:a");
  GError *error = nullptr;
  gboolean ok = topic_expression_ensure_parsed(record, &error);
  if (c.tree) {
    ASSERT_TRUE(ok);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(printed(record->tree), c.tree);
  } else {
    EXPECT_FALSE(ok);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, KOLM_ERROR);
    EXPECT_EQ(error->code, KOLM_ERROR_TOPIC_DIALECT_NOT_SUPPORTED);
    EXPECT_STREQ(error->message, c.message);
    EXPECT_EQ(record->tree, nullptr);
    g_error_free(error);
  }
  topic_expression_free(record);
}

// Joins string literals at compile time, so d must be a literal or a macro for one. The null and
// empty rows spell their message out, as both are reported as 'NULL'.
#define UNSUPPORTED(d) "topic expression dialect '" d "' not supported"

// Near misses in case, a trailing slash or a leading space must fail, which pins the match to an
// exact comparison.
INSTANTIATE_TEST_SUITE_P(
    Table, TopicRecordDialect,
    testing::Values(
        DialectCase{"ConcreteSet", KOLM_DIALECT_CONCRETE_SET, kOneLevelSet, nullptr},
        DialectCase{"Concrete", KOLM_DIALECT_CONCRETE, kOneLevel, nullptr},
        DialectCase{"Absent", nullptr, nullptr, "topic expression dialect 'NULL' not supported"},
        DialectCase{"Empty", "", nullptr, "topic expression dialect 'NULL' not supported"},
        DialectCase{"ConcreteSetLowerCase",
                    "http://www.onvif.org/ver10/tev/topicexpression/concreteset", nullptr,
                    UNSUPPORTED("http://www.onvif.org/ver10/tev/topicexpression/concreteset")},
        DialectCase{"ConcreteSetTrailingSlash", KOLM_DIALECT_CONCRETE_SET "/", nullptr,
                    UNSUPPORTED(KOLM_DIALECT_CONCRETE_SET "/")},
        DialectCase{"ConcreteLowerCase",
                    "http://docs.oasis-open.org/wsn/t-1/TopicExpression/concrete", nullptr,
                    UNSUPPORTED("http://docs.oasis-open.org/wsn/t-1/TopicExpression/concrete")},
        DialectCase{"ConcreteTrailingSlash", KOLM_DIALECT_CONCRETE "/", nullptr,
                    UNSUPPORTED(KOLM_DIALECT_CONCRETE "/")},
        DialectCase{"ConcreteSetLeadingSpace", " " KOLM_DIALECT_CONCRETE_SET, nullptr,
                    UNSUPPORTED(" " KOLM_DIALECT_CONCRETE_SET)},
        DialectCase{"ContentDialect", KOLM_DIALECT_ITEM_FILTER, nullptr,
                    UNSUPPORTED(KOLM_DIALECT_ITEM_FILTER)},
        // A "%" in the dialect is printed, never read as a format.
        DialectCase{"PercentInDialect", "%s%n", nullptr, UNSUPPORTED("%s%n")}),
    [](const testing::TestParamInfo<DialectCase> &info) { return std::string(info.param.name); });

// Through the filter: code 2 names the stored text, after prefix rewriting.
struct ParseFailureCase {
  const char *name;
  const char *onvif_prefix;
  const char *vendor_prefix;
  const char *dialect;
  const char *expression;  // as the client sent it
  const char *message;
};

class TopicRecordParseFailure : public testing::TestWithParam<ParseFailureCase> {};

TEST_P(TopicRecordParseFailure, ReportsCode2WithStoredText) {
  const ParseFailureCase &c = GetParam();
  g_autoptr(KolmFilter) filter = kolm_filter_new();
  kolm_filter_add_topic_expression(filter, c.onvif_prefix, c.vendor_prefix, c.dialect,
                                   c.expression);
  // One expression was added, so the head of the list is its record. The filter owns it, hence no
  // topic_expression_free here.
  auto *record = static_cast<TopicExpression *>(filter->topic_expressions->data);
  // A failed parse leaves the record unparsed, so a second attempt fails the
  // same way.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    // GLib wants the error location to be null before a call, so each attempt starts with a fresh
    // one.
    GError *error = nullptr;
    EXPECT_FALSE(topic_expression_ensure_parsed(record, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, KOLM_ERROR);
    EXPECT_EQ(error->code, KOLM_ERROR_TOPIC_PARSE_FAILED);
    EXPECT_STREQ(error->message, c.message);
    EXPECT_EQ(record->tree, nullptr);
    g_error_free(error);
  }
}

// With prefixes tns1 and tv, "tns1:a|tv:b" is stored as 'onvif:a|velk:b' and then fails because
// the concrete dialect takes no alternatives. A prefix that was not declared, such as x, stays as
// sent and is refused by the parser. "tns1:Device/." shows another rewrite: its final "/." is
// stored as "//.".
INSTANTIATE_TEST_SUITE_P(
    Table, TopicRecordParseFailure,
    testing::Values(
        ParseFailureCase{"TrailingSlash", "tns1", nullptr, KOLM_DIALECT_CONCRETE_SET, "tns1:a/",
                         "failed to parse topic expression 'onvif:a/'"},
        ParseFailureCase{"ConcreteAlternatives", "tns1", "tv", KOLM_DIALECT_CONCRETE,
                         "tns1:a|tv:b", "failed to parse topic expression 'onvif:a|velk:b'"},
        ParseFailureCase{"ConcreteAnyDepth", "tns1", nullptr, KOLM_DIALECT_CONCRETE,
                         "tns1:Device/.", "failed to parse topic expression 'onvif:Device//.'"},
        ParseFailureCase{"UndeclaredPrefix", "tns1", "tv", KOLM_DIALECT_CONCRETE_SET,
                         "tns1:a/x:b", "failed to parse topic expression 'onvif:a/x:b'"},
        ParseFailureCase{"NoOnvifPrefixDeclared", nullptr, nullptr, KOLM_DIALECT_CONCRETE_SET,
                         "tns1:a", "failed to parse topic expression 'tns1:a'"},
        ParseFailureCase{"Empty", "tns1", nullptr, KOLM_DIALECT_CONCRETE_SET, "",
                         "failed to parse topic expression ''"},
        ParseFailureCase{"NonAsciiByte", "tns1", nullptr, KOLM_DIALECT_CONCRETE_SET,
                         "tns1:a\xff", "failed to parse topic expression 'onvif:a\xff'"}),
    [](const testing::TestParamInfo<ParseFailureCase> &info) {
      return std::string(info.param.name);
    });

TEST(TopicRecord, ClientExpressionThroughFilter) {
  g_autoptr(KolmFilter) filter = kolm_filter_new();
  kolm_filter_add_topic_expression(filter, "tns1", "tv", KOLM_DIALECT_CONCRETE_SET,
                                   "tns1:RuleEngine/CellMotionDetector/Motion|tv:Io//.");
  auto *record = static_cast<TopicExpression *>(filter->topic_expressions->data);
  // The bar splits the text into two and() groups. The first has three levels and is closed on
  // topic3; the second ends in "//.", so it has no closing term and leaves the depth open.
  ASSERT_TRUE(topic_expression_ensure_parsed(record, nullptr));
  EXPECT_EQ(printed(record->tree),
            "or(and('topic0' == 'RuleEngine' == 'onvif', 'topic1' == 'CellMotionDetector' == "
            "'onvif', 'topic2' == 'Motion' == 'onvif', 'topic3' != '(null)' != '(null)'), "
            "and('topic0' == 'Io' == 'velk'))");
}

// After a success the record keeps its tree: another call parses nothing
// and hands back the same node, still held once.
TEST(TopicRecord, ParsesOnceAfterSuccess) {
  TopicExpression *record =
      topic_expression_new(KOLM_NS_ONVIF, nullptr, KOLM_DIALECT_CONCRETE_SET, "onvif:a");
  ASSERT_TRUE(topic_expression_ensure_parsed(record, nullptr));
  Expression *first = record->tree;
  ASSERT_NE(first, nullptr);
  GError *error = nullptr;
  EXPECT_TRUE(topic_expression_ensure_parsed(record, &error));
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(record->tree, first);
  // A count of 1 shows that the second call took no extra reference.
  EXPECT_EQ(kolm::test::ref_count(first), 1u);
  topic_expression_free(record);
}

// Without an error location a failure is still a plain FALSE.
TEST(TopicRecord, FailsWithoutErrorLocation) {
  // A null dialect fails although the text itself is valid.
  TopicExpression *dialect = topic_expression_new(KOLM_NS_ONVIF, nullptr, nullptr, "onvif:a");
  EXPECT_FALSE(topic_expression_ensure_parsed(dialect, nullptr));
  topic_expression_free(dialect);
  // Here the dialect is supported and the trailing slash makes the parser fail, the other path
  // that reports an error.
  TopicExpression *parse =
      topic_expression_new(KOLM_NS_ONVIF, nullptr, KOLM_DIALECT_CONCRETE, "onvif:a/");
  EXPECT_FALSE(topic_expression_ensure_parsed(parse, nullptr));
  EXPECT_EQ(parse->tree, nullptr);
  topic_expression_free(parse);
}

TEST(TopicRecord, ErrorDomain) {
  // GLib gives one quark per string, so this pins the name of the domain as well as its value.
  EXPECT_EQ(kolm_error_quark(), g_quark_from_string("kolm-error-quark"));
  EXPECT_EQ(KOLM_ERROR, kolm_error_quark());
}

}  // namespace
