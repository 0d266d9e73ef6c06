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
        [](const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer data) {
          if (!(level & G_LOG_LEVEL_CRITICAL)) return;
          auto *self = static_cast<CriticalCounter *>(data);
          ++self->count_;
          self->domain_ = domain ? domain : "";
          self->message_ = message;
        },
        this);
  }
  ~CriticalCounter() { g_log_set_default_handler(old_, nullptr); }
  int count() const { return count_; }
  const std::string &domain() const { return domain_; }
  const std::string &message() const { return message_; }

 private:
  GLogFunc old_;
  int count_ = 0;
  std::string domain_, message_;  // of the last critical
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
                {KOLM_ERROR_FAILED, "SubscribeCreationFailedFault"},
                {-1, nullptr},
                {7, nullptr}};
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

TEST(Version, RunTimeAgreesWithTheHeader) {
  EXPECT_EQ(kolm_get_major_version(), guint(KOLM_MAJOR_VERSION));
  EXPECT_EQ(kolm_get_minor_version(), guint(KOLM_MINOR_VERSION));
  EXPECT_EQ(kolm_get_micro_version(), guint(KOLM_MICRO_VERSION));
  const guint major = KOLM_MAJOR_VERSION, minor = KOLM_MINOR_VERSION, micro = KOLM_MICRO_VERSION;
  EXPECT_TRUE(kolm_check_version(major, minor, micro));
  EXPECT_TRUE(kolm_check_version(major, 0, 0));
  EXPECT_FALSE(kolm_check_version(major, minor, micro + 1));
  EXPECT_FALSE(kolm_check_version(major, minor + 1, 0));
  EXPECT_FALSE(kolm_check_version(major + 1, 0, 0));
}

// The argument guards log in the library's domain, naming the function as
// a C caller knows it.
TEST(Guards, LogInTheKolmDomain) {
  CriticalCounter criticals;
  EXPECT_FALSE(kolm_filter_check(nullptr, nullptr));
  ASSERT_EQ(criticals.count(), 1);
  EXPECT_EQ(criticals.domain(), "Kolm");
  EXPECT_EQ(criticals.message().rfind("kolm_filter_check: assertion ", 0), 0u) << criticals.message();
}

// The handles are boxed types for the bindings: a reference keeps a filter
// or an event serializer alive and free drops only one; a copy of a filter
// (a binding's copy()) is a filter of its own with the same records.
TEST(Boxed, ReferencesKeepAHandleAlive) {
  ASSERT_TRUE(G_TYPE_IS_BOXED(KOLM_TYPE_FILTER));
  KolmFilter *filter = kolm_filter_new();
  EXPECT_EQ(kolm_filter_ref(filter), filter);
  EXPECT_EQ(kolm_filter_ref(filter), filter);
  kolm_filter_free(filter);  // two left
  g_boxed_free(KOLM_TYPE_FILTER, filter);  // one left
  kolm_filter_free(filter);

  // Converted before the copy, so the URL-encoded content is decoded in
  // place and the copy takes the decoded text.
  filter = kolm_filter_new();
  kolm_filter_add_topic_expression(filter, "tns1", nullptr, KOLM_DIALECT_CONCRETE, "tns1:Device");
  kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER_URLENCODED,
                                  "boolean%28%2F%2FSimpleItem%5B%40Name%3D%22a%22%5D%29");
  gchar *before = nullptr;
  ASSERT_TRUE(kolm_filter_to_url_params(filter, &before, nullptr));
  auto *duplicate = static_cast<KolmFilter *>(g_boxed_copy(KOLM_TYPE_FILTER, filter));
  ASSERT_NE(duplicate, filter);
  gchar *copied = nullptr;
  ASSERT_TRUE(kolm_filter_to_url_params(duplicate, &copied, nullptr));
  EXPECT_STREQ(copied, before);
  EXPECT_TRUE(kolm_filter_check(duplicate, nullptr));
  // A record added to the copy leaves the original as it was.
  kolm_filter_add_topic_expression(duplicate, "tns1", nullptr, KOLM_DIALECT_CONCRETE, "tns1:A|");
  EXPECT_FALSE(kolm_filter_check(duplicate, nullptr));
  EXPECT_TRUE(kolm_filter_check(filter, nullptr));
  g_free(before);
  g_free(copied);
  g_boxed_free(KOLM_TYPE_FILTER, duplicate);
  kolm_filter_unref(filter);  // released; ASan tells if it leaked or was freed early

  // URL topics not made into records yet are copied as well, however far
  // the original has made them.
  filter = kolm_filter_new();
  kolm_filter_add_url_params(filter, "onvif:a,onvif:b|onvif:c,onvif:d//.", nullptr);
  ASSERT_TRUE(kolm_filter_get_record(filter, 1, nullptr, nullptr, nullptr, nullptr));
  duplicate = static_cast<KolmFilter *>(g_boxed_copy(KOLM_TYPE_FILTER, filter));
  ASSERT_TRUE(kolm_filter_to_url_params(duplicate, &copied, nullptr));
  EXPECT_STREQ(copied, "eventtopic=onvif:a,onvif:b|onvif:c,onvif:d//.");
  g_free(copied);
  EXPECT_FALSE(kolm_filter_get_record(duplicate, 3, nullptr, nullptr, nullptr, nullptr));
  g_boxed_free(KOLM_TYPE_FILTER, duplicate);
  kolm_filter_unref(filter);

  ASSERT_TRUE(G_TYPE_IS_BOXED(KOLM_TYPE_EVENT_SERIALIZER));
  KolmEventSerializer *serializer = kolm_event_serializer_new();
  EXPECT_EQ(kolm_event_serializer_ref(serializer), serializer);
  kolm_event_serializer_free(serializer);
  kolm_event_serializer_reset_properties(serializer);
  kolm_event_serializer_unref(serializer);

  // Stateless: a copy is another serializer.
  KolmNotificationSerializer *notifications = kolm_notification_serializer_new();
  auto *copy = static_cast<KolmNotificationSerializer *>(
      g_boxed_copy(KOLM_TYPE_NOTIFICATION_SERIALIZER, notifications));
  EXPECT_NE(copy, notifications);
  g_boxed_free(KOLM_TYPE_NOTIFICATION_SERIALIZER, copy);
  kolm_notification_serializer_free(notifications);
}

TEST(Boxed, EnumerationsHaveTheirNames) {
  struct Row {
    GType type;
    gint value;
    const char *name, *nick;
  } rows[] = {
      {KOLM_TYPE_ERROR, KOLM_ERROR_NO_MATCH, "KOLM_ERROR_NO_MATCH", "no-match"},
      {KOLM_TYPE_ERROR, KOLM_ERROR_FAILED, "KOLM_ERROR_FAILED", "failed"},
      {KOLM_TYPE_PROPERTY, KOLM_PROPERTY_NOT_PROPERTY, "KOLM_PROPERTY_NOT_PROPERTY", "not-property"},
  };
  for (const Row &row : rows) {
    auto *klass = static_cast<GEnumClass *>(g_type_class_ref(row.type));
    const GEnumValue *v = g_enum_get_value(klass, row.value);
    ASSERT_NE(v, nullptr) << row.name;
    EXPECT_STREQ(v->value_name, row.name);
    EXPECT_STREQ(v->value_nick, row.nick);
    g_type_class_unref(klass);
  }
  EXPECT_STREQ(g_type_name(KOLM_TYPE_ERROR), "KolmError");
  EXPECT_STREQ(g_type_name(KOLM_TYPE_FILTER), "KolmFilter");
}

// What tools read back: records as stored, the normal form without a
// conversion before it.
TEST(Inspection, RecordsAndNormalForm) {
  g_autoptr(KolmFilter) filter = kolm_filter_new();
  kolm_filter_add_topic_expression(filter, "tt", nullptr, KOLM_DIALECT_CONCRETE, " tt:Device ");
  kolm_filter_add_url_params(filter, nullptr, "boolean%28%2F%2FSimpleItem%5B%40Name%3D%22a%22%5D%29");

  gboolean topic = FALSE, parsed = TRUE;
  const gchar *text = nullptr, *dialect = nullptr;
  ASSERT_TRUE(kolm_filter_get_record(filter, 0, &topic, &text, &dialect, &parsed));
  EXPECT_TRUE(topic);
  EXPECT_STREQ(text, "onvif:Device");
  EXPECT_STREQ(dialect, KOLM_DIALECT_CONCRETE);
  EXPECT_FALSE(parsed);
  ASSERT_TRUE(kolm_filter_get_record(filter, 1, &topic, nullptr, &dialect, nullptr));
  EXPECT_FALSE(topic);
  EXPECT_STREQ(dialect, KOLM_DIALECT_ITEM_FILTER_URLENCODED);
  EXPECT_FALSE(kolm_filter_get_record(filter, 2, nullptr, nullptr, nullptr, nullptr));

  // The getter parses the records itself, as check() would.
  gchar *normal = kolm_filter_get_normal_form(filter);
  EXPECT_STREQ(normal, "or(and('topic0' == 'Device' == 'onvif', 'topic1' != '(null)' != '(null)', "
                       "'a' == '(null)' == '(null)'))");
  g_free(normal);
  ASSERT_TRUE(kolm_filter_get_record(filter, 1, nullptr, &text, nullptr, &parsed));
  EXPECT_STREQ(text, "boolean(//SimpleItem[@Name=\"a\"])");  // decoded once parsed
  EXPECT_TRUE(parsed);
  EXPECT_TRUE(kolm_filter_check(filter, nullptr));
}

// Without a form, the getter reports nothing and leaves the error to check();
// a filter that can never match still shows its form.
TEST(Inspection, NormalFormOfRefusedFilters) {
  struct Row {
    const char *topic, *content;
    gint code;
    bool has_form;
  } rows[] = {
      {"tt:A|", nullptr, KOLM_ERROR_TOPIC_PARSE_FAILED, false},
      {"tt:A", "boolean(//SimpleItem[@Name='a'])", KOLM_ERROR_CONTENT_PARSE_FAILED, false},
      {"tt:A", "boolean(//ElementItem[@Name=\"x\"])", KOLM_ERROR_NO_MATCH, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.content ? row.content : row.topic);
    g_autoptr(KolmFilter) filter = kolm_filter_new();
    kolm_filter_add_topic_expression(filter, "tt", nullptr, KOLM_DIALECT_CONCRETE_SET, row.topic);
    if (row.content) kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER, row.content);
    for (int twice = 0; twice < 2; ++twice) {
      g_autofree gchar *normal = kolm_filter_get_normal_form(filter);
      EXPECT_EQ(normal != nullptr, row.has_form);
    }
    g_autoptr(GError) error = nullptr;
    EXPECT_FALSE(kolm_filter_check(filter, &error));
    EXPECT_TRUE(g_error_matches(error, KOLM_ERROR, row.code)) << (error ? error->message : "");
  }
  // Too complex: every record parses, but the form is not made.
  g_autoptr(KolmFilter) filter = kolm_filter_new();
  std::string alternatives = "tt:T0";
  for (int i = 1; i <= 100; ++i) alternatives += "|tt:T" + std::to_string(i);
  for (int i = 0; i < 2; ++i)
    kolm_filter_add_topic_expression(filter, "tt", nullptr, KOLM_DIALECT_CONCRETE_SET, alternatives.c_str());
  EXPECT_EQ(kolm_filter_get_normal_form(filter), nullptr);
  g_autoptr(GError) error = nullptr;
  EXPECT_FALSE(kolm_filter_check(filter, &error));
  EXPECT_TRUE(g_error_matches(error, KOLM_ERROR, KOLM_ERROR_FILTER_TOO_COMPLEX));
}

// URL writing reads every record: each one it found well formed reads back
// as parsed, the one that failed as not, whether or not a tree was kept.
TEST(Inspection, ParsedAfterUrlWriting) {
  struct {
    const char *content;
    bool written;
  } const rows[] = {
      {"boolean(//SimpleItem[@Name=\"a\"])", true},
      {"boolean(//SimpleItem[@Name=\"a\"]) or boolean(//SimpleItem[@Name=\"b\"])", true},
      {"boolean(//SimpleItem[@Name=\"a\"", false},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.content);
    g_autoptr(KolmFilter) filter = kolm_filter_new();
    kolm_filter_add_topic_expression(filter, "tt", nullptr, KOLM_DIALECT_CONCRETE_SET, "tt:a|tt:b");
    kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER, row.content);
    kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER, row.content);
    gchar *params = nullptr;
    EXPECT_EQ(kolm_filter_to_url_params(filter, &params, nullptr), row.written);
    g_free(params);
    for (guint i = 0; i < 3; ++i) {
      gboolean parsed = !row.written;
      ASSERT_TRUE(kolm_filter_get_record(filter, i, nullptr, nullptr, nullptr, &parsed));
      // A failed content record stops the writing: the one after it is not read.
      EXPECT_EQ(parsed, i == 0 || row.written) << i;
    }
  }
}

// Reading records back by position, with records added between reads
// (the index is extended, never rebuilt).
TEST(Inspection, RecordsByPositionAsTheFilterGrows) {
  g_autoptr(KolmFilter) filter = kolm_filter_new();
  std::string topics;
  for (int i = 0; i < 1000; ++i) topics += (i ? ",onvif:t" : "onvif:t") + std::to_string(i);
  kolm_filter_add_url_params(filter, topics.c_str(), "c");
  const gchar *text = nullptr;
  gboolean topic = FALSE;
  ASSERT_TRUE(kolm_filter_get_record(filter, 1000, &topic, &text, nullptr, nullptr));
  EXPECT_FALSE(topic);
  EXPECT_STREQ(text, "c");
  kolm_filter_add_topic_expression(filter, "tns1", nullptr, KOLM_DIALECT_CONCRETE, "tns1:late");
  kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER, "d");
  for (guint i = 0; i < 1000; ++i) {
    ASSERT_TRUE(kolm_filter_get_record(filter, i, &topic, &text, nullptr, nullptr));
    ASSERT_TRUE(topic);
    ASSERT_EQ(text, "onvif:t" + std::to_string(i));
  }
  ASSERT_TRUE(kolm_filter_get_record(filter, 1000, &topic, &text, nullptr, nullptr));
  EXPECT_TRUE(topic);
  EXPECT_STREQ(text, "onvif:late");
  ASSERT_TRUE(kolm_filter_get_record(filter, 1002, &topic, &text, nullptr, nullptr));
  EXPECT_FALSE(topic);
  EXPECT_STREQ(text, "d");
  EXPECT_FALSE(kolm_filter_get_record(filter, 1003, nullptr, nullptr, nullptr, nullptr));
}

// A filter refused as too complex may hold every record's tree; its normal
// form is not built for the text either.
TEST(Inspection, NoNormalFormPastTheLimits) {
  std::string pairs;
  for (int i = 0; i < 40; ++i)
    pairs += std::string(i ? " and " : "") +
             "boolean(//SimpleItem[@Name=\"a" + std::to_string(i) + "\" or @Name=\"b\"])";
  g_autoptr(KolmFilter) filter = kolm_filter_new();
  kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER, pairs.c_str());
  GError *error = nullptr;
  ASSERT_FALSE(kolm_filter_check(filter, &error));
  EXPECT_EQ(error->code, KOLM_ERROR_FILTER_TOO_COMPLEX);
  g_error_free(error);
  gboolean parsed = FALSE;
  ASSERT_TRUE(kolm_filter_get_record(filter, 0, nullptr, nullptr, nullptr, &parsed));
  EXPECT_TRUE(parsed);
  EXPECT_EQ(kolm_filter_get_normal_form(filter), nullptr);
}

}  // namespace
