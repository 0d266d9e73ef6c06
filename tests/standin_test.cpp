// SPDX-License-Identifier: LGPL-2.1-or-later
// The stand-in platform libraries: how a subscription expression evaluates
// against events, its call log, event accessors and the CGI codec.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "cgicodec.h"
#include "standin.h"
#include "support/motion_event.h"
#include "support/print.h"

using kolm::test::take_string;

namespace {

// tns1:RuleEngine/CellMotionDetector/Motion with IsMotion=true.
Event *motion_event(const char *is_motion) {
  // With sources and tags off the event has four items, topic0 to topic2 and IsMotion, so a test
  // on a value under any key can find "true" or "false" only in IsMotion.
  return kolm::test::motion_event({.is_motion = is_motion, .sources = false, .tags = false});
}

// One case of the table: build fills a new expression, which is then matched against two events
// that differ only in IsMotion. The two expected results together show whether IsMotion decided
// the match.
struct EvalRow {
  const char *name;
  std::function<void(SubscribeExpression *)> build;
  bool matches_true;   // against IsMotion=true
  bool matches_false;  // against IsMotion=false
};

// Every row gets its own expression, because the add calls accumulate, while the two events are
// built once and serve all rows.
TEST(StandinSubscription, Evaluation) {
  const EvalRow rows[] = {
      {"empty matches all", [](SubscribeExpression *) {}, true, true},
      {"key value", [](SubscribeExpression *x) { subscribe_expression_add_key_value(x, "IsMotion", "true"); },
       true, false},
      {"key value with namespace",
       [](SubscribeExpression *x) {
         // The namespace call names a key and refines a test already added for it, so it has to
         // follow the add. The event's topic0 carries tns1, hence both events match.
         subscribe_expression_add_key_value(x, "topic0", "RuleEngine");
         subscribe_expression_set_name_space(x, "topic0", "tns1");
       },
       true, true},
      {"wrong namespace",
       [](SubscribeExpression *x) {
         // Key and value are the same as in the row before. Only the namespace differs from the
         // event's tns1, and that alone must make the test fail.
         subscribe_expression_add_key_value(x, "topic0", "RuleEngine");
         subscribe_expression_set_name_space(x, "topic0", "tnsvelk");
       },
       false, false},
      {"namespace goes to the newest test on its key",
       [](SubscribeExpression *x) {
         // The first test holds, since topic0 is RuleEngine and not Other. Both results are false
         // because the namespace lands on the second test, which then asks for a topic0 in
         // tnsvelk.
         subscribe_expression_add_key_not_value(x, "topic0", "Other");
         subscribe_expression_add_key_value(x, "topic0", "RuleEngine");
         subscribe_expression_set_name_space(x, "topic0", "tnsvelk");
       },
       false, false},
      {"namespace stays in its conjunction",
       [](SubscribeExpression *x) {
         // The second conjunction has no topic0 test when the namespace is set there. If the call
         // reached back across the or, the first conjunction would ask for tnsvelk and fail, and
         // the second fails anyway because IsMotion is never "none".
         subscribe_expression_add_key_value(x, "topic0", "RuleEngine");
         subscribe_expression_or(x);
         subscribe_expression_add_key_value(x, "IsMotion", "none");
         subscribe_expression_set_name_space(x, "topic0", "tnsvelk");
       },
       true, true},
      {"key", [](SubscribeExpression *x) { subscribe_expression_add_key(x, "IsMotion"); }, true, true},
      {"value under any key", [](SubscribeExpression *x) { subscribe_expression_add_value(x, "false"); }, false,
       true},
      {"key not value",
       [](SubscribeExpression *x) { subscribe_expression_add_key_not_value(x, "IsMotion", "true"); }, false,
       true},
      {"not key", [](SubscribeExpression *x) { subscribe_expression_add_not_key(x, "topic3"); }, true, true},
      {"not key present", [](SubscribeExpression *x) { subscribe_expression_add_not_key(x, "topic2"); }, false,
       false},
      {"not value", [](SubscribeExpression *x) { subscribe_expression_add_not_value(x, "true"); }, false, true},
      {"conjunction needs all",
       [](SubscribeExpression *x) {
         // Both events have topic2 = Motion, so the first test holds for both and the IsMotion
         // test decides.
         subscribe_expression_add_key_value(x, "topic2", "Motion");
         subscribe_expression_add_key_value(x, "IsMotion", "true");
       },
       true, false},
      {"disjunction needs one",
       [](SubscribeExpression *x) {
         // topic0 is RuleEngine in both events, so the second alternative fails and the result is
         // that of the first.
         subscribe_expression_add_key_value(x, "IsMotion", "true");
         subscribe_expression_or(x);
         subscribe_expression_add_key_value(x, "topic0", "Nothing");
       },
       true, false},
  };
  Event *on = motion_event("true");
  Event *off = motion_event("false");
  for (const EvalRow &row : rows) {
    // Names the row in a failure message, since all rows share the same two expectations.
    SCOPED_TRACE(row.name);
    SubscribeExpression *x = subscribe_expression_new();
    row.build(x);
    EXPECT_EQ(subscribe_expression_matches(x, on), row.matches_true);
    EXPECT_EQ(subscribe_expression_matches(x, off), row.matches_false);
    subscribe_expression_free(x);
  }
  event_free(on);
  event_free(off);
}

// The log has one line per call with its arguments, including or() and the namespace call, so a
// test can compare how an expression was built and not only what it matches.
TEST(StandinSubscription, LogsEveryCallInOrder) {
  SubscribeExpression *x = subscribe_expression_new();
  EXPECT_EQ(take_string(subscribe_expression_get_log(x)), "");
  subscribe_expression_add_key_value(x, "topic0", "RuleEngine");
  subscribe_expression_set_name_space(x, "topic0", "tns1");
  subscribe_expression_add_not_key(x, "topic1");
  subscribe_expression_or(x);
  subscribe_expression_add_value(x, "v");
  subscribe_expression_add_key(x, "k");
  subscribe_expression_add_key_not_value(x, "k", "v");
  // A null argument must be logged as "(null)" and not be dropped or crash the log.
  subscribe_expression_add_not_value(x, nullptr);
  EXPECT_EQ(take_string(subscribe_expression_get_log(x)),
            "add_key_value(topic0, RuleEngine)\n"
            "set_name_space(topic0, tns1)\n"
            "add_not_key(topic1)\n"
            "or()\n"
            "add_value(v)\n"
            "add_key(k)\n"
            "add_key_not_value(k, v)\n"
            "add_not_value((null))\n");
  subscribe_expression_free(x);
}

// The original is freed before anything is read, so every expectation below also checks that the
// copy owns its strings, tags and payload.
TEST(StandinEvent, AccessorsAndCopies) {
  Event *e = event_new();
  // The returned index addresses the item in the tag call that follows; as the first item added it
  // is 0, and State becomes 1.
  guint i = event_add_item(e, "Source", "vs0", "tt");
  event_add_item_tag(e, i, "onvif-source");
  event_add_item(e, "State", nullptr, nullptr);
  event_add_tag(e, "onvif-delete");
  event_set_property(e, TRUE);
  event_set_global_id(e, 42);
  event_set_payload(e, "<State/>");
  Event *copy = event_copy(e);
  event_free(e);
  EXPECT_EQ(event_get_key_count(copy), 2u);
  EXPECT_STREQ(event_get_key_at(copy, 0), "Source");
  EXPECT_EQ(event_get_index(copy, "State"), 1);
  EXPECT_EQ(event_get_index(copy, "Missing"), -1);
  EXPECT_STREQ(event_get_name_space_at(copy, 0), "tt");
  // An item without a value and a missing key both read as nullptr; only the index, 1 against -1,
  // tells them apart.
  EXPECT_EQ(event_get_value_at(copy, 1), nullptr);
  EXPECT_EQ(event_get_value(copy, "Missing"), nullptr);
  EXPECT_TRUE(event_has_tag_at(copy, 0, "onvif-source"));
  // Tags on items belong to one index, and the event's own tags are kept apart from them.
  EXPECT_FALSE(event_has_tag_at(copy, 1, "onvif-source"));
  EXPECT_TRUE(event_has_tag(copy, "onvif-delete"));
  EXPECT_TRUE(event_is_property(copy));
  EXPECT_FALSE(event_is_internal(copy));
  EXPECT_EQ(event_get_global_id(copy), 42u);
  // This event has no items, tags or id, yet its inspectable equals the copy's as long as the
  // payload text is the same.
  Event *other = event_new();
  event_set_payload(other, "<State/>");
  EXPECT_TRUE(inspectable_is_equal(event_get_inspectable(copy), event_get_inspectable(other)));
  event_set_payload(other, "<State x='1'/>");
  EXPECT_FALSE(inspectable_is_equal(event_get_inspectable(copy), event_get_inspectable(other)));
  event_free(other);
  event_free(copy);
}

// Letters, digits and the four marks "-._~" stay as they are; other bytes become % and two
// upper-case hex digits, so a space is written %20 and not +.
TEST(StandinCgi, EncodeAndDecode) {
  struct Row {
    const char *plain;
    const char *encoded;
  } rows[] = {
      {"", ""},
      {"aZ09-._~", "aZ09-._~"},
      {"boolean(//SimpleItem[@Name=\"a b\"])", "boolean%28%2F%2FSimpleItem%5B%40Name%3D%22a%20b%22%5D%29"},
      {"\xff\x01", "%FF%01"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.plain);
    EXPECT_EQ(take_string(CGI_encode(row.plain)), row.encoded);
    // Decoding writes over its argument and returns the same pointer, so it needs a writable copy
    // and not the literal.
    gchar *copy = g_strdup(row.encoded);
    EXPECT_EQ(CGI_decode(copy), copy);
    EXPECT_STREQ(copy, row.plain);
    g_free(copy);
  }
  // Inputs the encoder does not produce. A + becomes a space, hex digits may be lower case, and an
  // incomplete or malformed escape stays as text. In "%%41" the first % is not followed by two hex
  // digits and stays, then %41 gives A.
  struct DecodeRow {
    const char *in;
    const char *out;
  } decode_rows[] = {
      {"a+b", "a b"}, {"%2a%2A", "**"}, {"%", "%"}, {"%4", "%4"}, {"%zz", "%zz"}, {"100%", "100%"}, {"%%41", "%A"},
  };
  for (const DecodeRow &row : decode_rows) {
    SCOPED_TRACE(row.in);
    gchar *copy = g_strdup(row.in);
    CGI_decode(copy);
    EXPECT_STREQ(copy, row.out);
    g_free(copy);
  }
}

// The fixed seed gives the same strings on every run, so a failure can be repeated.
TEST(StandinCgi, RoundTripOfRandomBytes) {
  std::mt19937 rng(7);
  for (int n = 0; n < 2000; ++n) {
    std::string s(rng() % 40, '\0');
    // Bytes run from 1 to 255. A zero byte would end the C string early and the comparison with s
    // would fail. Lengths run from 0 to 39, so the empty string is covered too.
    for (char &c : s) c = static_cast<char>(1 + rng() % 255);
    gchar *encoded = CGI_encode(s.c_str());
    CGI_decode(encoded);
    EXPECT_EQ(std::string(encoded), s);
    g_free(encoded);
  }
}

}  // namespace
