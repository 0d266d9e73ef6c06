// SPDX-License-Identifier: LGPL-2.1-or-later
// Filters end to end through kolm.h: conversion to a subscription (call
// logs and what the subscription matches), the URL parameter form, and the
// round trip between them.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cgicodec.h"
#include "support/e2e.h"

using kolm::test::call_log;
using kolm::test::Item;
using kolm::test::topic_event;

namespace {

constexpr const char *kMotionContent = "boolean(//SimpleItem[@Name=\"IsMotion\" and @Value=\"true\"])";

// Both pointers are borrowed from the caller. The dialect may be nullptr, which the tables use to
// provoke the missing-dialect error.
struct Topic {
  const char *dialect;
  const char *text;
};

// One filter as plain data, so that a table row can describe it. The texts are pointers and not
// copies: whatever they point to has to live until build() has run.
struct FilterDef {
  std::vector<Topic> topics;
  std::vector<std::pair<const char *, const char *>> contents;  // dialect, text
  // The prefixes that the topic texts of the tables use. In the library they come out differently:
  // "tns1:a" is stored as "onvif:a", and a "tv:" level has the namespace tnsvelk in the call log
  // and the prefix velk in the URL form.
  const char *onvif_prefix = "tns1";
  const char *vendor_prefix = "tv";
};

// Adds all topic records before all content records, each group in table order. The order is
// visible in the results, because the first record that fails decides the error. The caller owns
// the filter.
KolmFilter *build(const FilterDef &def) {
  KolmFilter *f = kolm_filter_new();
  for (const Topic &t : def.topics)
    kolm_filter_add_topic_expression(f, def.onvif_prefix, def.vendor_prefix, t.dialect, t.text);
  for (const auto &[dialect, text] : def.contents) kolm_filter_add_message_content(f, dialect, text);
  return f;
}

Topic set(const char *text) { return {KOLM_DIALECT_CONCRETE_SET, text}; }
Topic concrete(const char *text) { return {KOLM_DIALECT_CONCRETE, text}; }
std::pair<const char *, const char *> item_filter(const char *text) {
  return {KOLM_DIALECT_ITEM_FILTER, text};
}

// ---- Conversion: the calls made, in order ----

struct ConversionRow {
  const char *name;
  FilterDef def;
  // An empty string and nullptr differ here: "" expects a conversion that succeeds and makes no
  // calls, which is a filter that matches every event, while nullptr expects the code and message
  // below.
  const char *log;  // expected call log, or nullptr when an error is expected
  int code = -1;
  const char *message = nullptr;
};

// GoogleTest names a row by its name; printing the struct byte for byte
// would read its padding.
void PrintTo(const ConversionRow &row, std::ostream *os) { *os << row.name; }

class Conversion : public ::testing::TestWithParam<ConversionRow> {};

// Runs one row in both directions: a row with a log must convert to exactly those calls, and a row
// without one must fail with exactly that code and text and leave x untouched at nullptr.
TEST_P(Conversion, CallsOrError) {
  const ConversionRow &row = GetParam();
  g_autoptr(KolmFilter) filter = build(row.def);
  SubscribeExpression *x = nullptr;
  GError *error = nullptr;
  gboolean ok = kolm_filter_to_subscription(filter, &x, &error);
  if (row.log) {
    // error is nullptr when the conversion works. Reading its message here is fine because
    // GoogleTest evaluates the streamed part only when the assertion fails.
    ASSERT_TRUE(ok) << error->message;
    EXPECT_EQ(call_log(x), row.log);
    subscribe_expression_free(x);
  } else {
    ASSERT_FALSE(ok);
    EXPECT_EQ(x, nullptr);
    EXPECT_EQ(error->domain, KOLM_ERROR);
    EXPECT_EQ(error->code, row.code);
    EXPECT_STREQ(error->message, row.message);
    g_error_free(error);
  }
  // Without an expression location the verdict is the same and nothing is built.
  EXPECT_EQ(kolm_filter_to_subscription(filter, nullptr, nullptr), row.log != nullptr);
}

// Reading the logs: topic level N becomes the key topicN with its namespace, and a final
// add_not_key() forbids a deeper level. "tns1:a//." leaves that call out, so everything below a
// matches too. Content calls come before topic calls, and or() separates alternatives. In
// negations, the not() over three alternatives turns into three negated calls in a single
// conjunction. In content_parse_failed, character 28 is the single quote, counting from 1:
// "boolean(//SimpleItem[@Name=" has 27 characters.
const ConversionRow kConversionRows[] = {
    {"typical_request",
     {{set("tns1:RuleEngine/CellMotionDetector/Motion")}, {item_filter(kMotionContent)}},
     "add_key_value(IsMotion, true)\n"
     "add_key_value(topic0, RuleEngine)\nset_name_space(topic0, tns1)\n"
     "add_key_value(topic1, CellMotionDetector)\nset_name_space(topic1, tns1)\n"
     "add_key_value(topic2, Motion)\nset_name_space(topic2, tns1)\n"
     "add_not_key(topic3)\n"},
    {"empty_filter", {}, ""},
    {"any_topic", {{set("//.")}}, ""},
    {"topic_only",
     {{set("tns1:RuleEngine/CellMotionDetector/Motion")}},
     "add_key_value(topic0, RuleEngine)\nset_name_space(topic0, tns1)\n"
     "add_key_value(topic1, CellMotionDetector)\nset_name_space(topic1, tns1)\n"
     "add_key_value(topic2, Motion)\nset_name_space(topic2, tns1)\n"
     "add_not_key(topic3)\n"},
    {"alternatives",
     {{set("tns1:a//.|tns1:b")}},
     "add_key_value(topic0, a)\nset_name_space(topic0, tns1)\n"
     "or()\n"
     "add_key_value(topic0, b)\nset_name_space(topic0, tns1)\nadd_not_key(topic1)\n"},
    {"vendor_namespace",
     {{concrete("tns1:Device/tv:IO/Port")}},
     "add_key_value(topic0, Device)\nset_name_space(topic0, tns1)\n"
     "add_key_value(topic1, IO)\nset_name_space(topic1, tnsvelk)\n"
     "add_key_value(topic2, Port)\nset_name_space(topic2, tnsvelk)\n"
     "add_not_key(topic3)\n"},
    {"name_only", {{}, {item_filter("boolean(//SimpleItem[@Name=\"Level\"])")}}, "add_key(Level)\n"},
    {"value_only", {{}, {item_filter("boolean(//SimpleItem[@Value=\"42\"])")}}, "add_value(42)\n"},
    {"negations",
     {{},
      {item_filter("not(boolean(//SimpleItem[@Name=\"a\" and @Value=\"1\"]) or "
                   "boolean(//SimpleItem[@Name=\"b\"]) or boolean(//tt:SimpleItem[@Value=\"2\"]))")}},
     "add_key_not_value(a, 1)\nadd_not_key(b)\nadd_not_value(2)\n"},
    {"content_or",
     {{}, {item_filter("boolean(//SimpleItem[@Name=\"a\"]) or boolean(//SimpleItem[@Name=\"b\"])")}},
     "add_key(a)\nor()\nadd_key(b)\n"},
    {"element_item_never_matches",
     {{}, {item_filter("boolean(//ElementItem[@Name=\"x\"])")}},
     nullptr, KOLM_ERROR_NO_MATCH, "specified filter does not match anything"},
    {"two_names_never_match",
     {{}, {item_filter("boolean(//SimpleItem[@Name=\"a\" and @Name=\"a\"])")}},
     nullptr, KOLM_ERROR_NO_MATCH, "specified filter does not match anything"},
    {"topic_dialect_missing",
     {{{nullptr, "tns1:a"}}},
     nullptr, KOLM_ERROR_TOPIC_DIALECT_NOT_SUPPORTED, "topic expression dialect 'NULL' not supported"},
    {"topic_dialect_unknown",
     {{{"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet/", "tns1:a"}}},
     nullptr, KOLM_ERROR_TOPIC_DIALECT_NOT_SUPPORTED,
     "topic expression dialect 'http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet/' not supported"},
    {"content_dialect_missing",
     {{}, {{nullptr, kMotionContent}}},
     nullptr, KOLM_ERROR_CONTENT_DIALECT_NOT_SUPPORTED, "mesage content filter dialect '(null)' not supported"},
    {"topic_parse_failed_shows_stored_text",
     {{set("tns1:a/")}},
     nullptr, KOLM_ERROR_TOPIC_PARSE_FAILED, "failed to parse topic expression 'onvif:a/'"},
    {"first_failing_record_wins",
     {{set("tns1:a"), set("tns1:a b")}, {{nullptr, "x"}}},
     nullptr, KOLM_ERROR_TOPIC_PARSE_FAILED, "failed to parse topic expression 'onvif:a b'"},
    {"content_parse_failed",
     {{}, {item_filter("boolean(//SimpleItem[@Name='x'])")}},
     nullptr, KOLM_ERROR_CONTENT_PARSE_FAILED,
     "around character 28: syntax error, unexpected FAIL_TO_MATCH_TOKEN, expecting STRING"},
};

// The row name becomes part of the test name, so it has to be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Conversion, ::testing::ValuesIn(kConversionRows),
                         [](const ::testing::TestParamInfo<ConversionRow> &info) { return info.param.name; });

// Separate topic records are ANDed, while the alternatives inside one record are ORed. The result
// is a flat list of conjunctions, so the alternatives have to be multiplied out.
TEST(ConversionShape, TwoTopicExpressionsDistribute) {
  g_autoptr(KolmFilter) filter = build({{set("tns1:a|tns1:b|tns1:c"), set("tns1:x//.|tns1:y//.")}});
  SubscribeExpression *x = nullptr;
  ASSERT_TRUE(kolm_filter_to_subscription(filter, &x, nullptr));
  std::string log = call_log(x);
  size_t ors = 0;
  // Six conjunctions need five or() calls between them, so counting the separators counts the
  // conjunctions.
  for (size_t p = log.find("or()"); p != std::string::npos; p = log.find("or()", p + 1)) ++ors;
  EXPECT_EQ(ors, 5u);  // 3 x 2 conjunctions
  subscribe_expression_free(x);
}

TEST(ConversionShape, TooComplexFilterIsRefusedBeforeBuilding) {
  // 30 two-way alternatives ANDed: 2^30 conjunctions if multiplied out.
  std::string content;
  // Builds (a0 or b0) and (a1 or b1) and so on up to 29. The text stays short, and only
  // multiplying it out would explode, so the refusal cannot come from the length of the input.
  for (int i = 0; i < 30; ++i) {
    if (i) content += " and ";
    content += "(boolean(//SimpleItem[@Name=\"a" + std::to_string(i) + "\"]) or boolean(//SimpleItem[@Name=\"b" +
               std::to_string(i) + "\"]))";
  }
  g_autoptr(KolmFilter) filter = build({{}, {item_filter(content.c_str())}});
  GError *error = nullptr;
  SubscribeExpression *x = nullptr;
  EXPECT_FALSE(kolm_filter_to_subscription(filter, &x, &error));
  EXPECT_EQ(x, nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, KOLM_ERROR_FILTER_TOO_COMPLEX);
  EXPECT_STREQ(error->message, "specified filter is too complex");
  g_error_free(error);
}

// The bad record is the URL-encoded content, where "%zz" is not a valid escape. The second attempt
// has to fail in the same way: a failure must neither use up the record nor leave the filter
// looking converted.
TEST(ConversionShape, FilterStaysUsableAfterAFailure) {
  g_autoptr(KolmFilter) filter = build({{set("tns1:a")}, {{KOLM_DIALECT_ITEM_FILTER_URLENCODED, "%zz"}}});
  GError *error = nullptr;
  EXPECT_FALSE(kolm_filter_to_subscription(filter, nullptr, &error));
  EXPECT_EQ(error->code, KOLM_ERROR_CONTENT_PARSE_FAILED);
  g_clear_error(&error);
  EXPECT_FALSE(kolm_filter_to_subscription(filter, nullptr, &error));
  EXPECT_EQ(error->code, KOLM_ERROR_CONTENT_PARSE_FAILED);
  g_clear_error(&error);
}

// A filter remembers the result of its last conversion; adding a record
// must make the next conversion see it, a no-match verdict included.
TEST(ConversionShape, RepeatedConversionsFollowAddedRecords) {
  g_autoptr(KolmFilter) filter = build({{set("tns1:a")}});
  // Turns a conversion into one comparable string, either the call log or "error " with the code,
  // so that successes and failures can be checked by the same comparisons. Expression and error
  // are released inside.
  auto log_of = [&filter]() {
    SubscribeExpression *x = nullptr;
    GError *error = nullptr;
    if (!kolm_filter_to_subscription(filter, &x, &error)) {
      std::string code = "error " + std::to_string(error->code);
      g_error_free(error);
      return code;
    }
    std::string log = call_log(x);
    subscribe_expression_free(x);
    return log;
  };
  const std::string one = log_of();
  // Nothing was added in between, so a repeated conversion has to give the same answer. The same
  // check follows each of the next two stages.
  EXPECT_EQ(log_of(), one);
  kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER,
                                  "boolean(//SimpleItem[@Name=\"x\" and @Value=\"1\"])");
  const std::string two = log_of();
  EXPECT_NE(two, one);
  EXPECT_NE(two.find("x"), std::string::npos);
  EXPECT_EQ(log_of(), two);
  kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER,
                                  "boolean(//SimpleItem[@Name=\"a\" and @Name=\"b\"])");
  // One item cannot be named both a and b, so the whole conjunction can never match. The second
  // call checks that this verdict is repeated as well.
  EXPECT_EQ(log_of(), "error " + std::to_string(KOLM_ERROR_NO_MATCH));
  EXPECT_EQ(log_of(), "error " + std::to_string(KOLM_ERROR_NO_MATCH));
  kolm_filter_add_topic_expression(filter, "tns1", nullptr, KOLM_DIALECT_CONCRETE_SET, "tns1:a b");
  // The space inside the topic makes the new record unparsable. The earlier no-match verdict must
  // give way to the parse error, which shows that the new record was really looked at.
  EXPECT_EQ(log_of(), "error " + std::to_string(KOLM_ERROR_TOPIC_PARSE_FAILED));
}

// ---- Real-looking subscriptions: what they match ----

struct MatchRow {
  const char *name;
  FilterDef def;
  // A function and not an event, so that the event is made inside the test that uses it. Each test
  // owns its event and frees it.
  std::function<Event *()> event;
  bool matches;
};

void PrintTo(const MatchRow &row, std::ostream *os) { *os << row.name; }

class Matching : public ::testing::TestWithParam<MatchRow> {};

// Checks the meaning of a filter rather than its calls: the converted expression is matched
// against a real event. On a mismatch the call log is printed, to show which condition decided.
TEST_P(Matching, Verdict) {
  const MatchRow &row = GetParam();
  g_autoptr(KolmFilter) filter = build(row.def);
  SubscribeExpression *x = nullptr;
  GError *error = nullptr;
  ASSERT_TRUE(kolm_filter_to_subscription(filter, &x, &error)) << error->message;
  Event *event = row.event();
  EXPECT_EQ(subscribe_expression_matches(x, event), row.matches) << call_log(x);
  event_free(event);
  subscribe_expression_free(x);
}

// The helpers from here on build sample events: first the topic levels, each with its namespace,
// then the items as name and value. The caller owns the event that comes back.
Event *motion(const char *state) {
  return topic_event({{"tns1", "RuleEngine"}, {"tns1", "CellMotionDetector"}, {"tns1", "Motion"}},
                     {{"VideoSourceConfigurationToken", "vsc0"}, {"Rule", "MyMotion"}, {"IsMotion", state}});
}
Event *digital_input(const char *token, const char *state) {
  return topic_event({{"tns1", "Device"}, {"tns1", "Trigger"}, {"tns1", "DigitalInput"}},
                     {{"InputToken", token}, {"LogicalState", state}});
}
Event *relay(const char *state) {
  return topic_event({{"tns1", "Device"}, {"tns1", "Trigger"}, {"tns1", "Relay"}},
                     {{"RelayToken", "relay0"}, {"LogicalState", state}});
}
Event *tamper() {
  return topic_event({{"tns1", "VideoSource"}, {"tns1", "GlobalSceneChange"}, {"tns1", "ImagingService"}},
                     {{"Source", "vs0"}, {"State", "true"}});
}
// Only the first level is in the ONVIF namespace, the other two are in the vendor's. This lets the
// rows below tell a level with the right name from one with the right namespace.
Event *vendor_port() {
  return topic_event({{"tns1", "Device"}, {"tnsvelk", "IO"}, {"tnsvelk", "Port"}}, {{"port", "1"}, {"state", "1"}});
}

// Two boolean() terms are needed because the conditions are about two different items. Both names
// inside one pair of brackets would ask for a single item with two names, which never matches.
const char *kDigitalContent =
    "boolean(//SimpleItem[@Name=\"InputToken\" and @Value=\"di0\"]) and "
    "boolean(//SimpleItem[@Name=\"LogicalState\" and @Value=\"true\"])";

// Most rows come in pairs that differ in one detail and so show what decides. In
// exact_topic_is_not_a_prefix the event has a third level, Motion, which a topic without "//."
// forbids. In vendor_topic_wrong_namespace the level IO has no prefix and takes over tns1 from
// Device, so it misses the event's tnsvelk. In two_records_and both records must hold, but the
// first topic level cannot be RuleEngine and Device at once.
const MatchRow kMatchRows[] = {
    {"motion_true", {{set("tns1:RuleEngine/CellMotionDetector/Motion")}, {item_filter(kMotionContent)}},
     [] { return motion("true"); }, true},
    {"motion_false", {{set("tns1:RuleEngine/CellMotionDetector/Motion")}, {item_filter(kMotionContent)}},
     [] { return motion("false"); }, false},
    {"motion_topic_elsewhere", {{set("tns1:RuleEngine/CellMotionDetector/Motion")}, {}},
     [] { return relay("active"); }, false},
    {"rule_engine_subtree", {{set("tns1:RuleEngine//.")}}, [] { return motion("false"); }, true},
    {"exact_topic_is_not_a_prefix", {{set("tns1:RuleEngine/CellMotionDetector")}}, [] { return motion("true"); },
     false},
    {"digital_input_token_and_state", {{set("tns1:Device/Trigger/DigitalInput")}, {item_filter(kDigitalContent)}},
     [] { return digital_input("di0", "true"); }, true},
    {"digital_input_other_token", {{set("tns1:Device/Trigger/DigitalInput")}, {item_filter(kDigitalContent)}},
     [] { return digital_input("di1", "true"); }, false},
    {"relay_or_input_relay", {{set("tns1:Device/Trigger/DigitalInput|tns1:Device/Trigger/Relay")}},
     [] { return relay("inactive"); }, true},
    {"relay_or_input_tamper", {{set("tns1:Device/Trigger/DigitalInput|tns1:Device/Trigger/Relay")}},
     [] { return tamper(); }, false},
    {"relay_not_active",
     {{set("tns1:Device/Trigger/Relay")},
      {item_filter("not(boolean(//SimpleItem[@Name=\"LogicalState\" and @Value=\"active\"]))")}},
     [] { return relay("inactive"); }, true},
    {"relay_not_active_active",
     {{set("tns1:Device/Trigger/Relay")},
      {item_filter("not(boolean(//SimpleItem[@Name=\"LogicalState\" and @Value=\"active\"]))")}},
     [] { return relay("active"); }, false},
    {"tamper_concrete", {{concrete("tns1:VideoSource/GlobalSceneChange/ImagingService")}}, [] { return tamper(); },
     true},
    {"tamper_any_video_source", {{set("tns1:VideoSource//.|tns1:Device//.")}}, [] { return tamper(); }, true},
    {"vendor_topic", {{set("tns1:Device/tv:IO//.")}}, [] { return vendor_port(); }, true},
    {"vendor_topic_wrong_namespace", {{set("tns1:Device/IO//.")}}, [] { return vendor_port(); }, false},
    {"two_records_and", {{set("tns1:RuleEngine//."), set("tns1:Device//.")}}, [] { return motion("true"); }, false},
    {"two_contents_and",
     {{}, {item_filter(kMotionContent), item_filter("boolean(//SimpleItem[@Name=\"Rule\" and @Value=\"MyMotion\"])")}},
     [] { return motion("true"); }, true},
};

INSTANTIATE_TEST_SUITE_P(Onvif, Matching, ::testing::ValuesIn(kMatchRows),
                         [](const ::testing::TestParamInfo<MatchRow> &info) { return info.param.name; });

// ---- URL parameter form ----

struct UrlRow {
  const char *name;
  FilterDef def;
  // The complete text, compared byte for byte, so the order of the parameters and the choice of
  // escapes are part of the expectation.
  const char *params;
};

void PrintTo(const UrlRow &row, std::ostream *os) { *os << row.name; }

class UrlParams : public ::testing::TestWithParam<UrlRow> {};

TEST_P(UrlParams, Text) {
  const UrlRow &row = GetParam();
  g_autoptr(KolmFilter) filter = build(row.def);
  gchar *params = nullptr;
  GError *error = nullptr;
  ASSERT_TRUE(kolm_filter_to_url_params(filter, &params, &error)) << error->message;
  EXPECT_STREQ(params, row.params);
  g_free(params);
}

// In the topic value "|" separates alternatives and "," separates records, and a prefix is written
// only where the namespace changes: "tns1:a/tv:b/c" gives "onvif:a/velk:b/c". Content records are
// joined with "and" into one value. As "and" binds tighter than "or", a record with a top-level
// "or" gets parentheses when there are several, or "a or b" with "c" would read as a or (b and c).
// A lone record needs none.
const UrlRow kUrlRows[] = {
    {"empty", {}, "eventtopic="},
    {"motion", {{set("tns1:RuleEngine/CellMotionDetector/Motion")}},
     "eventtopic=onvif:RuleEngine/CellMotionDetector/Motion"},
    {"any_depth", {{set("tns1:Device//.")}}, "eventtopic=onvif:Device//."},
    {"any_topic", {{set("//.")}}, "eventtopic=//."},
    {"prefix_once", {{set("tns1:a/tns1:b")}}, "eventtopic=onvif:a/b"},
    {"namespace_change", {{set("tns1:a/tv:b/c")}}, "eventtopic=onvif:a/velk:b/c"},
    {"alternatives_and_records", {{set("tns1:a|tns1:b//."), concrete("tns1:c")}},
     "eventtopic=onvif:a|onvif:b//.,onvif:c"},
    {"content_only", {{}, {item_filter("boolean(//SimpleItem[@Name=\"a b\"])")}},
     "eventcontent=boolean%28%2F%2FSimpleItem%5B%40Name%3D%22a%20b%22%5D%29"},
    {"both", {{set("tns1:a")}, {item_filter("boolean(//SimpleItem[@Name=\"a\"])")}},
     "eventtopic=onvif:a&eventcontent=boolean%28%2F%2FSimpleItem%5B%40Name%3D%22a%22%5D%29"},
    {"two_contents",
     {{}, {item_filter("boolean(//SimpleItem[@Name=\"a\"])"), item_filter("boolean(//SimpleItem[@Name=\"b\"])")}},
     "eventcontent=boolean%28%2F%2FSimpleItem%5B%40Name%3D%22a%22%5D%29%20and%20"
     "boolean%28%2F%2FSimpleItem%5B%40Name%3D%22b%22%5D%29"},
    {"or_record_among_several_is_grouped",
     {{},
      {item_filter("boolean(//SimpleItem[@Name=\"a\"]) or boolean(//SimpleItem[@Name=\"b\"])"),
       item_filter("boolean(//SimpleItem[@Name=\"c\"])")}},
     "eventcontent=%28boolean%28%2F%2FSimpleItem%5B%40Name%3D%22a%22%5D%29%20or%20"
     "boolean%28%2F%2FSimpleItem%5B%40Name%3D%22b%22%5D%29%29%20and%20"
     "boolean%28%2F%2FSimpleItem%5B%40Name%3D%22c%22%5D%29"},
    {"single_or_record_is_not_grouped",
     {{}, {item_filter("boolean(//SimpleItem[@Name=\"a\"]) or boolean(//SimpleItem[@Name=\"b\"])")}},
     "eventcontent=boolean%28%2F%2FSimpleItem%5B%40Name%3D%22a%22%5D%29%20or%20"
     "boolean%28%2F%2FSimpleItem%5B%40Name%3D%22b%22%5D%29"},
    {"never_matching_is_still_written", {{}, {item_filter("boolean(//ElementItem[@Name=\"x\"])")}},
     "eventcontent=boolean%28%2F%2FElementItem%5B%40Name%3D%22x%22%5D%29"},
    {"urlencoded_content_is_decoded_then_encoded",
     {{}, {{KOLM_DIALECT_ITEM_FILTER_URLENCODED, "boolean(//SimpleItem[@Name=%22a%22])"}}},
     "eventcontent=boolean%28%2F%2FSimpleItem%5B%40Name%3D%22a%22%5D%29"},
    // Bytes from 0x80 up are written as themselves, whatever the sign of char.
    {"high_bytes_are_encoded", {{}, {item_filter("boolean(//SimpleItem[@Value=\"caf\xC3\xA9\xFF\"])")}},
     "eventcontent=boolean%28%2F%2FSimpleItem%5B%40Value%3D%22caf%C3%A9%FF%22%5D%29"},
};

INSTANTIATE_TEST_SUITE_P(Table, UrlParams, ::testing::ValuesIn(kUrlRows),
                         [](const ::testing::TestParamInfo<UrlRow> &info) { return info.param.name; });

// Each row fails for a different reason, and in the last one only after a good topic. Even then no
// partial text may be handed out, so params stays at nullptr.
TEST(UrlParamsErrors, FailingRecordLeavesTextUntouched) {
  struct Row {
    FilterDef def;
    int code;
  } rows[] = {
      {{{{"bogus", "tns1:a"}}}, KOLM_ERROR_TOPIC_DIALECT_NOT_SUPPORTED},
      {{{set("tns1:a/")}}, KOLM_ERROR_TOPIC_PARSE_FAILED},
      {{{}, {{"bogus", "x"}}}, KOLM_ERROR_CONTENT_DIALECT_NOT_SUPPORTED},
      {{{set("tns1:a")}, {item_filter("boolean(")}}, KOLM_ERROR_CONTENT_PARSE_FAILED},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.code);
    g_autoptr(KolmFilter) filter = build(row.def);
    gchar *params = nullptr;
    GError *error = nullptr;
    EXPECT_FALSE(kolm_filter_to_url_params(filter, &params, &error));
    EXPECT_EQ(params, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, row.code);
    g_error_free(error);
  }
}

TEST(UrlParamsToSubscription, ReadsTheParameterValues) {
  struct Row {
    // The raw value of eventtopic, or nullptr when the parameter is absent. The first two rows
    // show that an absent and an empty topic both restrict nothing.
    const char *topic;
    const char *content;
    // The content value is percent-decoded while the topic value is taken as it is, so "onvif%3Aa"
    // fails. The topic must also use the prefixes of the URL form: "tns1:a" is refused. An empty
    // record, as in "onvif:a,,onvif:b" or after a trailing comma, is a parse error and is not
    // skipped.
    const char *log;  // nullptr: fails with code
    int code;
  } rows[] = {
      {nullptr, nullptr, "", 0},
      {"", nullptr, "", 0},
      {"onvif:a//.", nullptr, "add_key_value(topic0, a)\nset_name_space(topic0, tns1)\n", 0},
      {"onvif:a/velk:b", nullptr,
       "add_key_value(topic0, a)\nset_name_space(topic0, tns1)\nadd_key_value(topic1, b)\n"
       "set_name_space(topic1, tnsvelk)\nadd_not_key(topic2)\n",
       0},
      {nullptr, "boolean%28%2F%2FSimpleItem%5B%40Name%3D%22a%22%5D%29", "add_key(a)\n", 0},
      {"onvif:a,,onvif:b", nullptr, nullptr, KOLM_ERROR_TOPIC_PARSE_FAILED},
      {"onvif:a,", nullptr, nullptr, KOLM_ERROR_TOPIC_PARSE_FAILED},
      {"tns1:a", nullptr, nullptr, KOLM_ERROR_TOPIC_PARSE_FAILED},
      {"onvif%3Aa", nullptr, nullptr, KOLM_ERROR_TOPIC_PARSE_FAILED},  // not decoded
      {nullptr, "boolean%28", nullptr, KOLM_ERROR_CONTENT_PARSE_FAILED},
      // Decoded high bytes: kept inside a string, refused outside one.
      {nullptr, "boolean%28%2F%2FSimpleItem%5B%40Name%3D%22caf%C3%A9%FF%22%5D%29", "add_key(caf\xC3\xA9\xFF)\n", 0},
      {nullptr, "boolean%28%2F%2FSimpleItem%5B%40Name%3D%22a%22%5D%29%C3%A9", nullptr,
       KOLM_ERROR_CONTENT_PARSE_FAILED},
      {"onvif:a//.", "boolean%28%2F%2FElementItem%5B%40Name%3D%22a%22%5D%29", nullptr, KOLM_ERROR_NO_MATCH},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.topic ? row.topic : "(no topic)");
    SCOPED_TRACE(row.content ? row.content : "(no content)");
    SubscribeExpression *x = nullptr;
    GError *error = nullptr;
    gboolean ok = kolm_url_params_to_subscription(row.topic, row.content, &x, &error);
    // The log decides which half runs, so the code of a succeeding row is never read.
    if (row.log) {
      ASSERT_TRUE(ok) << error->message;
      EXPECT_EQ(call_log(x), row.log);
      subscribe_expression_free(x);
    } else {
      EXPECT_FALSE(ok);
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->code, row.code);
      g_error_free(error);
    }
  }
}

// ---- Round trip: filter -> URL parameters -> subscription ----

// Splits "eventtopic=...&eventcontent=..." into the two values.
void split_params(const std::string &params, std::string *topic, bool *has_topic, std::string *content,
                  bool *has_content) {
  *has_topic = *has_content = false;
  // Cuts at each "&" and sorts the pieces by their names. For "eventtopic=a&eventcontent=b" the
  // "&" is at 12, so the next piece starts at 13. The flags tell an empty value from an absent
  // parameter, which the strings alone cannot do. The values are not decoded, since the reader
  // expects them as written.
  size_t start = 0;
  while (start <= params.size()) {
    size_t amp = params.find('&', start);
    std::string pair = params.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    if (pair.rfind("eventtopic=", 0) == 0) {
      *topic = pair.substr(11);
      *has_topic = true;
    } else if (pair.rfind("eventcontent=", 0) == 0) {
      *content = pair.substr(13);
      *has_content = true;
    }
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
}

// Compares two ways to the same subscription: the filter converted directly, and the filter
// written as URL parameters and read back. The test compares which events match, not the call
// logs, as the two may be built differently and still mean the same.
TEST(RoundTrip, UrlFormMatchesTheSameEvents) {
  const char *topics[] = {"tns1:RuleEngine/CellMotionDetector/Motion", "tns1:RuleEngine//.",
                          "tns1:Device/Trigger/Relay|tns1:Device/Trigger/DigitalInput", "tns1:Device/tv:IO//.",
                          "tns1:VideoSource//.|tns1:RuleEngine/CellMotionDetector/Motion", "//."};
  // Some terms have "or" or "not" inside the brackets, so their alternatives have to survive the
  // trip along with those between the terms.
  const char *terms[] = {
      "boolean(//SimpleItem[@Name=\"IsMotion\" and @Value=\"true\"])",
      "boolean(//SimpleItem[@Name=\"LogicalState\"])",
      "boolean(//SimpleItem[@Value=\"active\"])",
      "boolean(//SimpleItem[@Name=\"IsMotion\" or @Value=\"false\"])",
      "boolean(//tt:SimpleItem[@Name=\"State\" and not(@Value=\"false\")])",
      "boolean(//SimpleItem[@Name=\"port\" and (@Value=\"1\" or @Value=\"2\")])",
  };
  // The events are shared by all rounds and freed at the end. Together they contain topics and
  // items that the texts above ask for, and the last one has a topic of a single level.
  std::vector<Event *> events = {motion("true"), motion("false"), relay("active"), relay("inactive"),
                                 digital_input("di0", "true"), tamper(), vendor_port(),
                                 topic_event({{"tns1", "RuleEngine"}}, {{"State", "false"}})};
  // The fixed seed gives the same filters on every run, so a failure can be repeated. pick() takes
  // a plain remainder because the results of the standard distributions differ between library
  // implementations, while those of mt19937 do not.
  std::mt19937 rng(2026);
  auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
  // Joins one to three terms. The first two cases add no parentheses, so a text such as "A or B
  // and C" also tests that precedence is kept through the URL form.
  auto random_content = [&]() {
    std::string text = terms[pick(std::size(terms))];
    int more = static_cast<int>(pick(3));
    for (int i = 0; i < more; ++i) {
      std::string next = terms[pick(std::size(terms))];
      switch (pick(3)) {
        case 0: text = text + " and " + next; break;
        case 1: text = text + " or " + next; break;
        default: text = "not(" + text + ") and " + next; break;
      }
    }
    return text;
  };
  int converted = 0;
  for (int n = 0; n < 400; ++n) {
    FilterDef def;
    // Adds zero, one or two topic records; pick(3) is called once, when the loop starts. Three in
    // four are concrete sets, the rest a plain concrete topic.
    for (size_t i = pick(3); i > 0; --i)
      def.topics.push_back(pick(4) ? set(topics[pick(std::size(topics))])
                                    : concrete("tns1:Device/Trigger/Relay"));
    // Half of the content records arrive URL-encoded.
    std::vector<std::string> contents;
    // Remembers for each content whether it was encoded, because the dialect is chosen only in the
    // second loop.
    std::vector<bool> encoded;
    for (size_t i = pick(3); i > 0; --i) {
      std::string c = random_content();
      encoded.push_back(pick(2) == 0);
      if (encoded.back()) {
        gchar *e = CGI_encode(c.c_str());
        // The assignment copies the characters into c, so the buffer from CGI_encode() can be
        // freed right after it.
        c = e;
        g_free(e);
      }
      contents.push_back(c);
    }
    // def keeps bare pointers into contents, so they are taken only once the vector is complete. A
    // push_back() that moves the strings would leave earlier pointers dangling.
    for (size_t i = 0; i < contents.size(); ++i)
      def.contents.emplace_back(encoded[i] ? KOLM_DIALECT_ITEM_FILTER_URLENCODED : KOLM_DIALECT_ITEM_FILTER,
                                 contents[i].c_str());
    g_autoptr(KolmFilter) filter = build(def);
    SubscribeExpression *direct = nullptr;
    // Random records can contradict each other, such as two different exact topics, and are then
    // refused. Such a round has no subscription to compare and nothing in direct to free.
    if (!kolm_filter_to_subscription(filter, &direct, nullptr)) continue;
    ++converted;
    gchar *params = nullptr;
    ASSERT_TRUE(kolm_filter_to_url_params(filter, &params, nullptr));
    std::string topic, content;
    bool has_topic, has_content;
    split_params(params, &topic, &has_topic, &content, &has_content);
    SubscribeExpression *read_back = nullptr;
    GError *error = nullptr;
    // A parameter that was not written is passed as nullptr, as if it were missing from a request.
    // The params text is printed on failure, which is enough to try the case by hand.
    ASSERT_TRUE(kolm_url_params_to_subscription(has_topic ? topic.c_str() : nullptr,
                                                has_content ? content.c_str() : nullptr, &read_back, &error))
        << params << ": " << error->message;
    for (Event *event : events)
      EXPECT_EQ(subscribe_expression_matches(direct, event), subscribe_expression_matches(read_back, event))
          << params;
    g_free(params);
    subscribe_expression_free(direct);
    subscribe_expression_free(read_back);
  }
  // Skipped rounds check nothing. This keeps the test from passing when nearly all of the 400
  // filters were refused.
  EXPECT_GT(converted, 100);
  for (Event *event : events) event_free(event);
}

}  // namespace
