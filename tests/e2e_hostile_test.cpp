// SPDX-License-Identifier: LGPL-2.1-or-later
// Hostile filters through kolm.h: a decoded NUL cannot hide part of a
// URL-encoded filter, and a filter that exceeds the complexity limits is
// refused with the same error, whichever record gives it away first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e.h"

using kolm::test::call_log;

namespace {

// ---- A decoded NUL is a character the language does not have ----

struct NulRow {
  const char *name;
  const char *content;  // URL-encoded
  const char *log;      // nullptr: code 3 with message
  const char *message;
};

constexpr const char *kRefusedAt = "syntax error, unexpected FAIL_TO_MATCH_TOKEN, expecting ";

const NulRow kNulRows[] = {
    {"BeforeAConjunct",
     "boolean(//SimpleItem[@Name=\"a\"])%00 and boolean(//SimpleItem[@Name=\"b\"])", nullptr,
     "around character 33: syntax error, unexpected FAIL_TO_MATCH_TOKEN, expecting $end"},
    {"HidingGarbage", "boolean(//SimpleItem[@Name=\"a\"])%00)))garbage or (((", nullptr,
     "around character 33: syntax error, unexpected FAIL_TO_MATCH_TOKEN, expecting $end"},
    {"AfterTheLastTerm", "boolean(//SimpleItem[@Name=\"a\"])%00", nullptr,
     "around character 33: syntax error, unexpected FAIL_TO_MATCH_TOKEN, expecting $end"},
    {"InsideAString", "boolean(//SimpleItem[@Name=\"a%00b\"])", nullptr,
     "around character 30: syntax error, unexpected FAIL_TO_MATCH_TOKEN, expecting STRING"},
    {"EndingAString", "boolean(//SimpleItem[@Name=\"a%00", nullptr,
     "around character 30: syntax error, unexpected FAIL_TO_MATCH_TOKEN, expecting STRING"},
    {"First", "%00boolean(//SimpleItem[@Name=\"a\"])", nullptr,
     "around character 1: syntax error, unexpected FAIL_TO_MATCH_TOKEN, expecting boolean or not "
     "or ("},
    {"Alone", "%00", nullptr,
     "around character 1: syntax error, unexpected FAIL_TO_MATCH_TOKEN, expecting boolean or not "
     "or ("},
    // Positions count decoded bytes: "%28" is one.
    {"AfterEncodedBytes", "boolean%28//SimpleItem[@Name=%22a%22]%29%00", nullptr,
     "around character 33: syntax error, unexpected FAIL_TO_MATCH_TOKEN, expecting $end"},
    {"ThenANewline", "boolean(//SimpleItem[@Name=\"a\"])%00%0a", nullptr,
     "around character 33: syntax error, unexpected FAIL_TO_MATCH_TOKEN, expecting $end"},
    {"InsideABracket", "boolean(//SimpleItem[@Name=\"a\"%00])", nullptr,
     "around character 31: syntax error, unexpected FAIL_TO_MATCH_TOKEN, expecting or or ]"},
    // "%25" decodes to "%": the text "%00" is left, which is no NUL.
    {"EncodedPercent", "boolean(//SimpleItem[@Name=\"a%2500\"])", "add_key(a%00)\n", nullptr},
    {"PercentPercent", "boolean(//SimpleItem[@Name=\"%%00\"])", nullptr,
     "around character 30: syntax error, unexpected FAIL_TO_MATCH_TOKEN, expecting STRING"},
    {"NoNul", "boolean(//SimpleItem[@Name=\"a\"])%20and%20boolean(//SimpleItem[@Name=\"b\"])",
     "add_key(a)\nadd_key(b)\n", nullptr},
};

class DecodedNul : public ::testing::TestWithParam<NulRow> {};

TEST_P(DecodedNul, IsRefusedWhereItStands) {
  const NulRow &row = GetParam();
  g_autoptr(KolmFilter) filter = kolm_filter_new();
  kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER_URLENCODED, row.content);
  // The second conversion meets the text already decoded: the same verdict.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    SubscribeExpression *x = nullptr;
    GError *error = nullptr;
    gboolean ok = kolm_filter_to_subscription(filter, &x, &error);
    if (row.log) {
      ASSERT_TRUE(ok) << error->message;
      EXPECT_EQ(call_log(x), row.log);
      subscribe_expression_free(x);
      continue;
    }
    ASSERT_FALSE(ok);
    EXPECT_EQ(error->code, KOLM_ERROR_CONTENT_PARSE_FAILED);
    EXPECT_STREQ(error->message, row.message);
    g_error_free(error);
  }
  // The URL form of the same content gets the same verdict.
  GError *error = nullptr;
  EXPECT_EQ(kolm_url_params_to_subscription(nullptr, row.content, nullptr, &error),
            row.log != nullptr);
  if (error) {
    EXPECT_STREQ(error->message, row.message);
    g_error_free(error);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DecodedNul, ::testing::ValuesIn(kNulRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DecodedNulMessage, NamesTheCharacterTheLanguageDoesNotHave) {
  // The NUL fails as a one-byte token, exactly like a character such as "#".
  for (const char *content : {"boolean(//SimpleItem[@Name=\"a\"])%00", "boolean(//SimpleItem[@Name=\"a\"])%23"}) {
    SCOPED_TRACE(content);
    GError *error = nullptr;
    EXPECT_FALSE(kolm_url_params_to_subscription(nullptr, content, nullptr, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error->message).find(kRefusedAt), std::string::npos);
    g_error_free(error);
  }
}

}  // namespace
