// SPDX-License-Identifier: LGPL-2.1-or-later
// Lazy parsing of message-content records: dialect dispatch, codes 1 and 3,
// URL decoding.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cgicodec.h"
#include "content/content.h"
#include "support/node_count.h"
#include "filter/filter.h"
#include "support/print.h"

namespace {

using kolm::test::printed;

// Creates records from a dialect and a filter text and asks for them to be parsed on demand. An
// unsupported dialect is refused with its own error, a URL-encoded text is first decoded inside
// the record, and the parser's result is then stored as the record's tree or reported as an error.
// The tests call the same record repeatedly, because its tree, content and decoded flag carry over
// from one call to the next: a stored tree is reused, a failed parse is tried again, and decoding
// is not repeated.
struct RecordDeleter {
  void operator()(MessageContent *r) const { message_content_free(r); }
};
using Record = std::unique_ptr<MessageContent, RecordDeleter>;

// Only creates the record; nothing is parsed until message_content_ensure_parsed is called. The
// dialect may be null.
Record record(const char *dialect, const char *content) {
  return Record(message_content_new(dialect, content));
}

const char *kMotion = "boolean(//SimpleItem[@Name=\"IsMotion\" and @Value=\"true\"])";
// The three parts are key, value and name space. A part that is not set prints as '(null)'.
const char *kMotionTree = "'IsMotion' == 'true' == '(null)'";

TEST(ContentRecord, ParsesOnceAndKeepsTheTree) {
  Record r = record(KOLM_DIALECT_ITEM_FILTER, kMotion);
  GError *error = nullptr;
  ASSERT_TRUE(message_content_ensure_parsed(r.get(), &error));
  EXPECT_EQ(error, nullptr);
  ASSERT_NE(r->tree, nullptr);
  EXPECT_EQ(printed(r->tree), kMotionTree);
  Expression *tree = r->tree;
  // Counted from after the first parse, so any growth would mean that the second call parsed
  // again.
  guint64 before = kolm::test::nodes_built();
  EXPECT_TRUE(message_content_ensure_parsed(r.get(), nullptr));
  EXPECT_EQ(r->tree, tree);
  EXPECT_EQ(kolm::test::nodes_built(), before);
  // The record holds the only reference, and the second call added none.
  EXPECT_EQ(kolm::test::ref_count(tree), 1u);
}

struct DialectCase {
  const char *name;
  const char *dialect;  // may be absent
  const char *message;
};

void PrintTo(const DialectCase &c, std::ostream *os) { *os << c.name; }

class UnsupportedDialect : public testing::TestWithParam<DialectCase> {};

// The text is a valid filter, so the failure can only come from the dialect.
TEST_P(UnsupportedDialect, Code1) {
  const DialectCase &c = GetParam();
  Record r = record(c.dialect, kMotion);
  GError *error = nullptr;
  EXPECT_FALSE(message_content_ensure_parsed(r.get(), &error));
  // Stops the test here if no error was set, since the lines below read through the pointer.
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain, KOLM_ERROR);
  EXPECT_EQ(error->code, KOLM_ERROR_CONTENT_DIALECT_NOT_SUPPORTED);
  EXPECT_STREQ(error->message, c.message);
  EXPECT_EQ(r->tree, nullptr);
  g_error_free(error);
  // No error location: the same failure, nothing set.
  EXPECT_FALSE(message_content_ensure_parsed(r.get(), nullptr));
}

// A null dialect is reported as '(null)' and an empty one as '', so the two stay distinguishable.
// The match is exact: a single added slash is enough to be refused.
const DialectCase kDialects[] = {
    {"Absent", nullptr, "mesage content filter dialect '(null)' not supported"},
    {"Empty", "", "mesage content filter dialect '' not supported"},
    {"OtherCase", "http://www.onvif.org/ver10/tev/messageContentFilter/itemFilter",
     "mesage content filter dialect 'http://www.onvif.org/ver10/tev/messageContentFilter/"
     "itemFilter' not supported"},
    {"TrailingSlash", KOLM_DIALECT_ITEM_FILTER "/",
     "mesage content filter dialect '" KOLM_DIALECT_ITEM_FILTER "/' not supported"},
    {"TopicDialect", KOLM_DIALECT_CONCRETE_SET,
     "mesage content filter dialect '" KOLM_DIALECT_CONCRETE_SET "' not supported"},
};

INSTANTIATE_TEST_SUITE_P(ContentRecord, UnsupportedDialect, testing::ValuesIn(kDialects),
                         [](const testing::TestParamInfo<DialectCase> &info) {
                           return std::string(info.param.name);
                         });

// Code 3 carries the parser's message unchanged; the tree stays absent and
// the next attempt parses again.
TEST(ContentRecord, ParseFailureIsCode3) {
  // The last parenthesis is missing. The text has 31 bytes, so the end is reported at character
  // 32.
  Record r = record(KOLM_DIALECT_ITEM_FILTER, "boolean(//SimpleItem[@Name=\"a\"]");
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A fresh null for each attempt, as GLib requires of an error place before a call.
    GError *error = nullptr;
    EXPECT_FALSE(message_content_ensure_parsed(r.get(), &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, KOLM_ERROR);
    EXPECT_EQ(error->code, KOLM_ERROR_CONTENT_PARSE_FAILED);
    EXPECT_STREQ(error->message,
                 "around character 32: syntax error, unexpected $end, expecting )");
    EXPECT_EQ(r->tree, nullptr);
    g_error_free(error);
  }
  EXPECT_FALSE(message_content_ensure_parsed(r.get(), nullptr));
}

// The plain dialect is never decoded: "%20" reaches the parser as it is.
TEST(ContentRecord, ItemFilterTextIsNotDecoded) {
  // Inside the quotes "%20" is ordinary string text, so it ends up in the key unchanged.
  Record inside = record(KOLM_DIALECT_ITEM_FILTER, "boolean(//SimpleItem[@Name=\"a%20b\"])");
  ASSERT_TRUE(message_content_ensure_parsed(inside.get(), nullptr));
  EXPECT_EQ(printed(inside->tree), "'a%20b' == '(null)' == '(null)'");

  // Outside the quotes "%" begins no token. The string ends at byte 30, so the failure is at 31.
  Record between = record(KOLM_DIALECT_ITEM_FILTER, "boolean(//SimpleItem[@Name=\"a\"%20])");
  GError *error = nullptr;
  EXPECT_FALSE(message_content_ensure_parsed(between.get(), &error));
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error->message,
               "around character 31: syntax error, unexpected FAIL_TO_MATCH_TOKEN, expecting or or ]");
  EXPECT_STREQ(between->content, "boolean(//SimpleItem[@Name=\"a\"%20])");
  g_error_free(error);
}

TEST(ContentRecord, UrlEncodedTextIsDecodedInPlace) {
  gchar *encoded = CGI_encode(kMotion);
  Record r = record(KOLM_DIALECT_ITEM_FILTER_URLENCODED, encoded);
  // The record has its own copy of the text, so the encoded string can go before the parse.
  g_free(encoded);
  ASSERT_TRUE(message_content_ensure_parsed(r.get(), nullptr));
  EXPECT_EQ(printed(r->tree), kMotionTree);
  // The content now holds the decoded text; the encoded form is no longer in the record.
  EXPECT_STREQ(r->content, kMotion);
  EXPECT_TRUE(r->decoded);

  // Covers both kinds of decoding: "%22" becomes a quote and "+" a space, so the parser reads
  // @Name="a b".
  Record plus = record(KOLM_DIALECT_ITEM_FILTER_URLENCODED,
                       "boolean(//SimpleItem[@Name=%22a+b%22])");
  ASSERT_TRUE(message_content_ensure_parsed(plus.get(), nullptr));
  EXPECT_EQ(printed(plus->tree), "'a b' == '(null)' == '(null)'");
}

// A record is decoded once in its life: a retry after a failed parse sees
// the same text, so "%2522" stays "%22" and the filter fails the same way
// instead of turning into a different filter.
TEST(ContentRecord, UrlEncodedTextIsDecodedOnlyOnce) {
  Record r = record(KOLM_DIALECT_ITEM_FILTER_URLENCODED,
                    "boolean(//SimpleItem[@Name=%2522a%2522])");
  // The first attempt decodes "%2522" to "%22". If the second decoded again it would read
  // @Name="a", a valid filter, and succeed.
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    GError *error = nullptr;
    EXPECT_FALSE(message_content_ensure_parsed(r.get(), &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, KOLM_ERROR_CONTENT_PARSE_FAILED);
    EXPECT_STREQ(error->message,
                 "around character 28: syntax error, unexpected FAIL_TO_MATCH_TOKEN, expecting STRING");
    // Checked after each attempt: one level of encoding is gone and the other stays. The "%" that
    // follows "@Name=" is byte 28, where the error is reported.
    EXPECT_STREQ(r->content, "boolean(//SimpleItem[@Name=%22a%22])");
    EXPECT_EQ(r->tree, nullptr);
    g_error_free(error);
  }
}

}  // namespace
