// SPDX-License-Identifier: LGPL-2.1-or-later
// What kolm.h promises beyond conversions: records added without text are
// refused rather than dropped, topic text is trimmed, the _free functions
// take NULL, and the names of verdicts and faults.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e.h"

using kolm::test::call_log;

namespace {

// Counts the criticals logged while it lives.
class CriticalCounter {
 public:
  CriticalCounter() {
    old_ = g_log_set_default_handler(
        [](const gchar *, GLogLevelFlags level, const gchar *, gpointer data) {
          if (level & G_LOG_LEVEL_CRITICAL) ++*static_cast<int *>(data);
        },
        &count_);
  }
  ~CriticalCounter() { g_log_set_default_handler(old_, nullptr); }
  int count() const { return count_; }

 private:
  GLogFunc old_;
  int count_ = 0;
};

struct AbsentRow {
  const char *name;
  bool topic;  // the record without text is a topic expression, else content
  const char *dialect;
  int code;
  const char *message;
};

// GoogleTest names a row by its name; printing the struct byte for byte
// would read its padding.
void PrintTo(const AbsentRow &row, std::ostream *os) { *os << row.name; }

class AbsentText : public ::testing::TestWithParam<AbsentRow> {};

// A record added without text used to be dropped, and the filter then
// matched every event. Every conversion must now refuse it, whatever its
// dialect and whatever the other records say.
TEST_P(AbsentText, EveryConversionFails) {
  const AbsentRow &row = GetParam();
  g_autoptr(KolmFilter) filter = kolm_filter_new();
  kolm_filter_add_topic_expression(filter, "tns1", nullptr, KOLM_DIALECT_CONCRETE_SET,
                                   "tns1:Device//.");
  {
    CriticalCounter criticals;
    if (row.topic)
      kolm_filter_add_topic_expression(filter, "tns1", nullptr, row.dialect, nullptr);
    else
      kolm_filter_add_message_content(filter, row.dialect, nullptr);
    EXPECT_EQ(criticals.count(), 1);
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    SubscribeExpression *expression = nullptr;
    GError *error = nullptr;
    EXPECT_FALSE(kolm_filter_to_subscription(filter, &expression, &error));
    EXPECT_EQ(expression, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, KOLM_ERROR);
    EXPECT_EQ(error->code, row.code);
    EXPECT_STREQ(error->message, row.message);
    gchar *hint = kolm_filter_explain_error(filter, error);
    EXPECT_NE(hint, nullptr);
    EXPECT_NE(strstr(hint ? hint : "", "without text (NULL)"), nullptr) << hint;
    g_free(hint);
    g_clear_error(&error);

    gchar *params = nullptr;
    EXPECT_FALSE(kolm_filter_to_url_params(filter, &params, &error));
    EXPECT_EQ(params, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, row.code);
    EXPECT_STREQ(error->message, row.message);
    g_clear_error(&error);
  }
  // Freed by g_autoptr; ASan and the leak checker watch that.
}

INSTANTIATE_TEST_SUITE_P(
    Records, AbsentText,
    ::testing::Values(
        AbsentRow{"Topic", true, KOLM_DIALECT_CONCRETE_SET, KOLM_ERROR_TOPIC_PARSE_FAILED,
                  "failed to parse topic expression '(null)'"},
        // The missing text is reported before the missing dialect.
        AbsentRow{"TopicWithoutDialect", true, nullptr, KOLM_ERROR_TOPIC_PARSE_FAILED,
                  "failed to parse topic expression '(null)'"},
        AbsentRow{"Content", false, KOLM_DIALECT_ITEM_FILTER, KOLM_ERROR_CONTENT_PARSE_FAILED,
                  "failed to parse message content '(null)'"},
        AbsentRow{"ContentUrlEncoded", false, KOLM_DIALECT_ITEM_FILTER_URLENCODED,
                  KOLM_ERROR_CONTENT_PARSE_FAILED, "failed to parse message content '(null)'"},
        AbsentRow{"ContentWithoutDialect", false, nullptr, KOLM_ERROR_CONTENT_PARSE_FAILED,
                  "failed to parse message content '(null)'"}),
    [](const ::testing::TestParamInfo<AbsentRow> &info) { return std::string(info.param.name); });

// Clients indent the topic inside pretty-printed envelopes: XML white space
// at the ends goes, in the URL form's eventtopic too; inside it is refused.
TEST(TopicText, XmlWhiteSpaceAtTheEndsIsTrimmed) {
  const char kCalls[] =
      "add_key_value(topic0, Device)\nset_name_space(topic0, tns1)\n"
      "add_key_value(topic1, Trigger)\nset_name_space(topic1, tns1)\nadd_not_key(topic2)\n";
  for (const char *text : {"tns1:Device/Trigger", "\n    tns1:Device/Trigger\n  ",
                           " \t\r\ntns1:Device/Trigger \t\r\n"}) {
    SCOPED_TRACE(text);
    g_autoptr(KolmFilter) filter = kolm_filter_new();
    kolm_filter_add_topic_expression(filter, "tns1", nullptr, KOLM_DIALECT_CONCRETE_SET, text);
    SubscribeExpression *expression = nullptr;
    ASSERT_TRUE(kolm_filter_to_subscription(filter, &expression, nullptr));
    EXPECT_EQ(call_log(expression), kCalls);
    subscribe_expression_free(expression);
  }
  SubscribeExpression *expression = nullptr;
  ASSERT_TRUE(kolm_url_params_to_subscription(" onvif:Device/Trigger\t", nullptr, &expression,
                                              nullptr));
  EXPECT_EQ(call_log(expression), kCalls);
  subscribe_expression_free(expression);

  for (const char *text : {"tns1:Device /Trigger", "tns1:Device/Trigger | tns1:Device/Relay",
                           "\vtns1:Device/Trigger", "  \n "}) {
    SCOPED_TRACE(text);
    g_autoptr(KolmFilter) filter = kolm_filter_new();
    kolm_filter_add_topic_expression(filter, "tns1", nullptr, KOLM_DIALECT_CONCRETE_SET, text);
    GError *error = nullptr;
    EXPECT_FALSE(kolm_filter_to_subscription(filter, nullptr, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, KOLM_ERROR_TOPIC_PARSE_FAILED);
    g_error_free(error);
  }
}

// The three _free functions take NULL alike: nothing happens, nothing is
// logged, as with g_free().
TEST(Handles, FreeTakesNull) {
  CriticalCounter criticals;
  kolm_filter_free(nullptr);
  kolm_event_serializer_free(nullptr);
  kolm_notification_serializer_free(nullptr);
  EXPECT_EQ(criticals.count(), 0);
}

TEST(Names, VerdictsAndFaults) {
  EXPECT_STREQ(kolm_property_to_string(KOLM_PROPERTY_INITIALIZED), "Initialized");
  EXPECT_STREQ(kolm_property_to_string(KOLM_PROPERTY_CHANGED), "Changed");
  EXPECT_STREQ(kolm_property_to_string(KOLM_PROPERTY_DELETED), "Deleted");
  EXPECT_EQ(kolm_property_to_string(KOLM_PROPERTY_IGNORE), nullptr);
  EXPECT_EQ(kolm_property_to_string(KOLM_PROPERTY_NOT_PROPERTY), nullptr);
  EXPECT_EQ(kolm_property_to_string(static_cast<KolmProperty>(5)), nullptr);

  const struct {
    gint code;
    const char *fault;
  } faults[] = {{KOLM_ERROR_TOPIC_DIALECT_NOT_SUPPORTED, "TopicExpressionDialectUnknownFault"},
                {KOLM_ERROR_CONTENT_DIALECT_NOT_SUPPORTED, "InvalidMessageContentExpressionFault"},
                {KOLM_ERROR_TOPIC_PARSE_FAILED, "InvalidTopicExpressionFault"},
                {KOLM_ERROR_CONTENT_PARSE_FAILED, "InvalidMessageContentExpressionFault"},
                {KOLM_ERROR_NO_MATCH, "InvalidFilterFault"},
                {KOLM_ERROR_FILTER_TOO_COMPLEX, "InvalidFilterFault"},
                {-1, nullptr},
                {6, nullptr}};
  for (const auto &row : faults) {
    SCOPED_TRACE(row.code);
    if (row.fault)
      EXPECT_STREQ(kolm_error_get_fault(row.code), row.fault);
    else
      EXPECT_EQ(kolm_error_get_fault(row.code), nullptr);
  }
}

TEST(Version, MacrosAgree) {
  static_assert(KOLM_CHECK_VERSION(KOLM_MAJOR_VERSION, KOLM_MINOR_VERSION, KOLM_MICRO_VERSION));
  static_assert(KOLM_CHECK_VERSION(0, 0, 0));
  static_assert(!KOLM_CHECK_VERSION(KOLM_MAJOR_VERSION + 1, 0, 0));
  static_assert(!KOLM_CHECK_VERSION(KOLM_MAJOR_VERSION, KOLM_MINOR_VERSION + 1, 0));
  static_assert(
      !KOLM_CHECK_VERSION(KOLM_MAJOR_VERSION, KOLM_MINOR_VERSION, KOLM_MICRO_VERSION + 1));
}

}  // namespace
