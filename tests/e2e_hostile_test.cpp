// SPDX-License-Identifier: LGPL-2.1-or-later
// Hostile filters through kolm.h: a decoded NUL cannot hide part of a
// URL-encoded filter, and a filter that exceeds the complexity limits is
// refused with the same error, whichever record gives it away first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/hostile_seeds.h"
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

// ---- Past the limits: the same error, whichever record gives it away ----

constexpr int kConjuncts = KOLM_MAX_CONJUNCTS;
constexpr int kLeaves = KOLM_MAX_LEAVES;

using kolm::fuzz::repeat;

// n alternatives of one level: n conjuncts of two tests.
std::string alternatives(int n) { return repeat("tns1:a", "|", n); }
// One path of n levels: one conjunct of n + 1 tests.
std::string path(int n) { return "tns1:a" + repeat("/b", "", n - 1); }
// n terms joined by op: with "or", n conjuncts of one test; with "and",
// one conjunct of n tests.
std::string terms(const char *op, int n) {
  return repeat("boolean(//SimpleItem[@Name=\"a\"])", std::string(" ") + op + " ", n);
}
// One predicate of n tests joined by op.
std::string predicate(const char *op, int n) {
  return "boolean(//SimpleItem[" + repeat("@Name=\"a\"", std::string(" ") + op + " ", n) + "])";
}

struct Record {
  const char *dialect;
  std::string text;
};

struct LimitRow {
  const char *name;
  std::vector<Record> topics;
  std::vector<Record> contents;
  int code;  // -1: converts
};

Record set(std::string text) { return {KOLM_DIALECT_CONCRETE_SET, std::move(text)}; }
Record concrete(std::string text) { return {KOLM_DIALECT_CONCRETE, std::move(text)}; }
Record content(std::string text) { return {KOLM_DIALECT_ITEM_FILTER, std::move(text)}; }

const std::vector<LimitRow> &limit_rows() {
  static const std::vector<LimitRow> rows = {
      {"AlternativesAtTheLimit", {set(alternatives(kConjuncts))}, {}, -1},
      {"AlternativesPastTheLimit", {set(alternatives(kConjuncts + 1))}, {}, KOLM_ERROR_FILTER_TOO_COMPLEX},
      {"PathAtTheLimit", {concrete(path(kLeaves - 1))}, {}, -1},
      {"PathPastTheLimit", {concrete(path(kLeaves))}, {}, KOLM_ERROR_FILTER_TOO_COMPLEX},
      {"AndTermsAtTheLimit", {}, {content(terms("and", kLeaves))}, -1},
      {"AndTermsPastTheLimit", {}, {content(terms("and", kLeaves + 1))}, KOLM_ERROR_FILTER_TOO_COMPLEX},
      {"OrPredicatePastTheLimit", {}, {content(predicate("or", kLeaves + 1))}, KOLM_ERROR_FILTER_TOO_COMPLEX},
      // Binding merges the tests of a conjunction: many tests, one leaf.
      {"AndPredicateBindsToOneLeaf", {}, {content(predicate("and", kLeaves + 1))}, KOLM_ERROR_NO_MATCH},
      {"ElementItemPredicateIsOneLeaf", {}, {content("boolean(//ElementItem[" + predicate("or", kLeaves + 1).substr(21))}, KOLM_ERROR_NO_MATCH},
      // Each record fits; their product does not.
      {"ProductPastTheLimit", {set(alternatives(101)), set(alternatives(100))}, {}, KOLM_ERROR_FILTER_TOO_COMPLEX},
      {"ProductAtTheLimit", {set(alternatives(100)), set(alternatives(100))}, {}, -1},
      {"ProductWithContentPastTheLimit", {set(alternatives(100))}, {content(terms("or", 101))}, KOLM_ERROR_FILTER_TOO_COMPLEX},
      // A record that does not parse is reported, wherever it stands.
      {"TooLargeThenBadTopic", {set(alternatives(kConjuncts + 1)), set("tns1:a/")}, {}, KOLM_ERROR_TOPIC_PARSE_FAILED},
      {"TooLargeThenBadDialect", {set(alternatives(kConjuncts + 1)), {"x", "tns1:a"}}, {}, KOLM_ERROR_TOPIC_DIALECT_NOT_SUPPORTED},
      {"TooLargeThenBadContent", {concrete(path(kLeaves))}, {content("boolean(")}, KOLM_ERROR_CONTENT_PARSE_FAILED},
      {"TooLargeContentThenBadContent", {}, {content(terms("and", kLeaves + 1)), content("x")}, KOLM_ERROR_CONTENT_PARSE_FAILED},
      {"ProductThenBadContent", {set(alternatives(101)), set(alternatives(100))}, {content("x")}, KOLM_ERROR_CONTENT_PARSE_FAILED},
      {"BadTopicThenTooLarge", {set("tns1:a/"), set(alternatives(kConjuncts + 1))}, {}, KOLM_ERROR_TOPIC_PARSE_FAILED},
      // The text past the point where the limits are certain is still read.
      {"TooLargeWithABadEnd", {set(alternatives(kConjuncts + 1) + "|tns1:a/")}, {}, KOLM_ERROR_TOPIC_PARSE_FAILED},
      {"TooLongPathWithABadEnd", {concrete(path(kLeaves) + "/x:b")}, {}, KOLM_ERROR_TOPIC_PARSE_FAILED},
      {"TooManyTermsWithABadEnd", {}, {content(terms("and", kLeaves + 1) + " and")}, KOLM_ERROR_CONTENT_PARSE_FAILED},
      {"TooLargePredicateWithABadEnd", {}, {content(predicate("or", kLeaves + 1) + " or")}, KOLM_ERROR_CONTENT_PARSE_FAILED},
      {"TooLargeTermsThenAnUnclosedPredicate", {}, {content(terms("or", kLeaves + 1) + " or boolean(//SimpleItem[@Name=\"a\"")}, KOLM_ERROR_CONTENT_PARSE_FAILED},
  };
  return rows;
}

// The message of a conversion's error, or "" on success.
std::string convert(const LimitRow &row, int *code) {
  g_autoptr(KolmFilter) filter = kolm_filter_new();
  for (const Record &r : row.topics)
    kolm_filter_add_topic_expression(filter, "tns1", nullptr, r.dialect, r.text.c_str());
  for (const Record &r : row.contents)
    kolm_filter_add_message_content(filter, r.dialect, r.text.c_str());
  GError *error = nullptr;
  SubscribeExpression *x = nullptr;
  if (kolm_filter_to_subscription(filter, &x, &error)) {
    subscribe_expression_free(x);
    *code = -1;
    return "";
  }
  *code = error->code;
  std::string message = error->message;
  g_error_free(error);
  return message;
}

class Limits : public ::testing::TestWithParam<size_t> {};

TEST_P(Limits, SameErrorAsWithoutTheShortCut) {
  const LimitRow &row = limit_rows()[GetParam()];
  int code = 0;
  std::string message = convert(row, &code);
  EXPECT_EQ(code, row.code) << message.substr(0, 200);
  if (code == KOLM_ERROR_FILTER_TOO_COMPLEX) {
    EXPECT_EQ(message, "specified filter is too complex");
  }
  // A refused record keeps no tree: converting again gives the same.
  int again = 0;
  EXPECT_EQ(convert(row, &again), message);
  EXPECT_EQ(again, code);
}

INSTANTIATE_TEST_SUITE_P(Table, Limits, ::testing::Range<size_t>(0, limit_rows().size()),
                         [](const auto &info) { return std::string(limit_rows()[info.param].name); });

TEST(LimitsInTheUrlForm, EachTopicIsARecord) {
  struct Row {
    std::string topic;
    const char *content;
    int code;
  } rows[] = {
      {repeat("onvif:a//.", ",", kLeaves), nullptr, -1},
      {repeat("onvif:a//.", ",", kLeaves + 1), nullptr, KOLM_ERROR_FILTER_TOO_COMPLEX},
      {repeat("onvif:a//.", ",", kLeaves + 1) + ",", nullptr, KOLM_ERROR_TOPIC_PARSE_FAILED},
      {repeat("onvif:a//.", ",", kLeaves + 1) + ",,onvif:a", nullptr, KOLM_ERROR_TOPIC_PARSE_FAILED},
      {repeat("onvif:a//.", ",", kLeaves + 1), "boolean%28", KOLM_ERROR_CONTENT_PARSE_FAILED},
      {repeat("onvif:a|onvif:b", ",", 14), nullptr, KOLM_ERROR_FILTER_TOO_COMPLEX},
      {repeat("onvif:a|onvif:b", ",", 12), nullptr, -1},
      // Pieces that match everything, past the records a conversion keeps.
      {repeat("//.", ",", kLeaves + 10) + ",onvif:a", nullptr, -1},
      {repeat("//.", ",", kLeaves + 10) + ", onvif:a b", nullptr, KOLM_ERROR_TOPIC_PARSE_FAILED},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.topic.substr(row.topic.size() - 20));
    GError *error = nullptr;
    gboolean ok = kolm_url_params_to_subscription(row.topic.c_str(), row.content, nullptr, &error);
    EXPECT_EQ(ok ? -1 : error->code, row.code);
    if (error) g_error_free(error);
  }
}

// A filter keeps the records of a URL topic value as text until they are
// needed; what it gives must not tell: the same verdict, message, hint, URL
// text and records read back as for the pieces added one by one.
TEST(LimitsInTheUrlForm, RecordsAddedFromTheValueAsOneByOne) {
  const std::vector<std::string> rows = {
      repeat("onvif:a//.", ",", kLeaves + 1),
      repeat("onvif:a//.", ",", kLeaves + 1) + ",onvif:a b",
      repeat("//.", ",", kLeaves + 10) + ",onvif:a",
      repeat("//.", ",", kLeaves + 10) + ",tns1:a",
      ",onvif:a",
      "onvif:a|onvif:b,onvif:c//.",
  };
  struct Outcome {
    int code = -1;
    std::string message, hint, url;
  };
  auto run = [](KolmFilter *filter) {
    Outcome o;
    GError *error = nullptr;
    if (!kolm_filter_check(filter, &error)) {
      o.code = error->code;
      o.message = error->message;
      gchar *hint = kolm_filter_explain_error(filter, error);
      o.hint = hint ? hint : "";
      g_free(hint);
      g_error_free(error);
    }
    gchar *params = nullptr;
    if (kolm_filter_to_url_params(filter, &params, nullptr)) o.url = params;
    g_free(params);
    return o;
  };
  for (const std::string &topic : rows) {
    SCOPED_TRACE(topic.substr(topic.size() > 20 ? topic.size() - 20 : 0));
    g_autoptr(KolmFilter) lazy = kolm_filter_new();
    kolm_filter_add_url_params(lazy, topic.c_str(), nullptr);
    g_autoptr(KolmFilter) eager = kolm_filter_new();
    for (size_t at = 0;;) {
      size_t comma = topic.find(',', at);
      kolm_filter_add_topic_expression(eager, "onvif", "velk", KOLM_DIALECT_CONCRETE_SET,
                                       topic.substr(at, comma - at).c_str());
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    Outcome a = run(lazy), b = run(eager);
    EXPECT_EQ(a.code, b.code);
    EXPECT_EQ(a.message.substr(0, 200), b.message.substr(0, 200));
    // The hints word the URL form's prefixes their own way.
    EXPECT_EQ(a.hint.empty(), b.hint.empty()) << a.hint;
    EXPECT_EQ(a.url.size(), b.url.size());
    EXPECT_TRUE(a.url == b.url);
    // Read back from the end first: the records are made up to there.
    for (guint i : {guint(kLeaves + 20), 0u, 1u, guint(kLeaves), guint(kLeaves + 1)}) {
      const gchar *ta = nullptr, *tb = nullptr;
      gboolean pa = FALSE, pb = FALSE;
      gboolean ha = kolm_filter_get_record(lazy, i, nullptr, &ta, nullptr, &pa);
      ASSERT_EQ(ha, kolm_filter_get_record(eager, i, nullptr, &tb, nullptr, &pb)) << i;
      if (!ha) continue;
      EXPECT_STREQ(ta, tb) << i;
      EXPECT_EQ(pa, pb) << i;
    }
  }
}

// ---- The serializer: repeated keys, many items ----

// key=value, with "@s" for the onvif-source tag; payload as given.
struct Ev {
  std::vector<std::string> items;  // "key=value" or "key=value@s"
  const char *payload = "p";
};

Event *make(const Ev &ev) {
  Event *e = event_new();
  for (const std::string &item : ev.items) {
    size_t eq = item.find('='), at = item.find('@');
    std::string key = item.substr(0, eq);
    std::string value = item.substr(eq + 1, at == std::string::npos ? std::string::npos : at - eq - 1);
    guint i = event_add_item(e, key.c_str(), value.c_str(), nullptr);
    if (at != std::string::npos) event_add_item_tag(e, i, "onvif-source");
  }
  event_set_property(e, TRUE);
  event_set_payload(e, ev.payload);
  return e;
}

struct SerializerRow {
  const char *name;
  std::vector<Ev> events;
  std::vector<KolmProperty> verdicts;
};

const SerializerRow kSerializerRows[] = {
    {"RepeatedKeyRepeats", {{{"a=1@s", "a=1@s"}}, {{"a=1@s", "a=1@s"}}, {{"a=1@s", "a=1@s"}, "q"}},
     {KOLM_PROPERTY_INITIALIZED, KOLM_PROPERTY_IGNORE, KOLM_PROPERTY_CHANGED}},
    // Each key is looked up at the first item of that key in the copy, so a
    // copy with further keys can be the instance of an event that repeats
    // one; and the newest such copy is the one found.
    {"RepeatedKeyFindsAWiderCopy",
     {{{"a=1@s", "c=3"}}, {{"a=1@s", "b=2"}}, {{"a=1@s", "a=1@s"}, "q"}, {{"a=1@s", "c=3"}}},
     {KOLM_PROPERTY_INITIALIZED, KOLM_PROPERTY_INITIALIZED, KOLM_PROPERTY_CHANGED,
      KOLM_PROPERTY_IGNORE}},
    // Items of one key that disagree can match no copy at all.
    {"RepeatedKeyThatDisagrees", {{{"a=1@s", "a=2@s"}}, {{"a=1@s", "a=2@s"}}},
     {KOLM_PROPERTY_INITIALIZED, KOLM_PROPERTY_INITIALIZED}},
    {"SameIdentityOtherCount", {{{"a=1@s", "a=1@s"}}, {{"a=1@s"}}, {{"a=1@s", "a=1@s", "a=1@s"}}},
     {KOLM_PROPERTY_INITIALIZED, KOLM_PROPERTY_INITIALIZED, KOLM_PROPERTY_INITIALIZED}},
    // Identities are compared as texts: values that only look alike differ.
    {"NearIdentities", {{{"a=1@s", "b=2@s"}}, {{"a=1@s", "b=2 @s"}}, {{"a=1@s", "b=2@s"}}},
     {KOLM_PROPERTY_INITIALIZED, KOLM_PROPERTY_INITIALIZED, KOLM_PROPERTY_IGNORE}},
};

class Serializer : public ::testing::TestWithParam<SerializerRow> {};

TEST_P(Serializer, Verdicts) {
  const SerializerRow &row = GetParam();
  g_autoptr(KolmEventSerializer) serializer = kolm_event_serializer_new();
  for (size_t i = 0; i < row.events.size(); ++i) {
    SCOPED_TRACE(i);
    Event *e = make(row.events[i]);
    EXPECT_EQ(kolm_event_serializer_handle_property(serializer, e), row.verdicts[i]);
    event_free(e);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Serializer, ::testing::ValuesIn(kSerializerRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SerializerManyItems, OneEventOfManyItemsIsOneInstance) {
  for (bool repeated : {false, true}) {
    SCOPED_TRACE(repeated);
    std::vector<std::string> items;
    for (int i = 0; i < 20000; ++i)
      items.push_back("k" + std::to_string(repeated ? i / 2 : i) + "=v@s");
    g_autoptr(KolmEventSerializer) serializer = kolm_event_serializer_new();
    Event *e = make({items});
    EXPECT_EQ(kolm_event_serializer_handle_property(serializer, e), KOLM_PROPERTY_INITIALIZED);
    EXPECT_EQ(kolm_event_serializer_handle_property(serializer, e), KOLM_PROPERTY_IGNORE);
    event_add_tag(e, "onvif-delete");
    EXPECT_EQ(kolm_event_serializer_handle_property(serializer, e), KOLM_PROPERTY_DELETED);
    event_free(e);
  }
}

}  // namespace
