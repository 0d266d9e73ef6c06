// SPDX-License-Identifier: LGPL-2.1-or-later
// Writing the URL form of records too large to hold a tree for: the text
// comes out as it would from the tree, or the error as the parser gives it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/slist.h"
#include "cgicodec.h"
#include "content/content.h"
#include "filter/url_params.h"
#include "kolm.h"
#include "topic/topic.h"

namespace {

std::string url_params(KolmFilter *filter, int *code = nullptr) {
  gchar *params = nullptr;
  GError *error = nullptr;
  if (!kolm_filter_to_url_params(filter, &params, &error)) {
    if (code) *code = error->code;
    std::string message = error->message;
    g_error_free(error);
    return "error: " + message;
  }
  std::string s = params;
  g_free(params);
  return s;
}

// Random topic texts of the stored form, most of them valid, some with one
// of the mistakes the parser refuses.
std::string random_topic(std::mt19937 &rng) {
  auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  static const char *const levels[] = {"onvif:a", "velk:b", "c", "onvif:d.e", "x:f", "onvif:",
                                       "", ".", "g:h:i", "velk:j-k"};
  std::string text;
  int alternatives = 1 + pick(3);
  for (int a = 0; a < alternatives; ++a) {
    if (a) text += "|";
    int n = pick(8) == 0 ? 0 : 1 + pick(4);
    for (int l = 0; l < n; ++l) {
      if (l) text += "/";
      text += levels[pick(10) < 7 ? pick(4) : pick(10)];
    }
    if (pick(3) == 0) text += "//.";
  }
  return text;
}

// topic_write_url_text writes what the tree gives, for both dialects, and
// refuses exactly the texts the parsers refuse.
TEST(UrlWriteTopic, TextWriterAgreesWithTheTree) {
  std::mt19937 rng(11);
  int written = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string text = random_topic(rng);
    for (bool set : {true, false}) {
      SCOPED_TRACE(text + (set ? " (ConcreteSet)" : " (Concrete)"));
      for (const char *vendor : {KOLM_NS_VENDOR, static_cast<const char *>(nullptr)}) {
        Expression *tree = set ? topic_parse_concrete_set(text.c_str(), KOLM_NS_ONVIF, vendor)
                               : topic_parse_concrete(text.c_str(), KOLM_NS_ONVIF, vendor);
        GString *out = g_string_new("eventtopic=");
        gboolean ok = topic_write_url_text(out, text.c_str(), KOLM_NS_ONVIF, vendor, set);
        ASSERT_EQ(ok, tree != nullptr);
        if (tree) {
          // The tree's text, through the public writer of a record whose
          // tree fits.
          g_autoptr(KolmFilter) filter = kolm_filter_new();
          kolm::slist_append(&filter->topic_expressions, &filter->topic_expressions_tail,
                             topic_expression_new(KOLM_NS_ONVIF, vendor,
                                                  set ? KOLM_DIALECT_CONCRETE_SET
                                                      : KOLM_DIALECT_CONCRETE,
                                                  text.c_str()));
          EXPECT_EQ(out->str, url_params(filter));
          expression_unref(tree);
          ++written;
        } else {
          EXPECT_STREQ(out->str, "eventtopic=");
        }
        g_string_free(out, TRUE);
      }
    }
  }
  EXPECT_GT(written, 1000);
}

// Random content filters of the whole language, all well formed.
class RandomContent {
 public:
  explicit RandomContent(guint32 seed) : rng_(seed) {}
  std::string filter(int depth = 0) {
    switch (depth > 3 ? 3 + pick(2) : pick(5)) {
      case 0:
        return filter(depth + 1) + " or " + filter(depth + 1);
      case 1:
        return filter(depth + 1) + " and " + filter(depth + 1);
      case 2:
        return pick(2) ? "not(" + filter(depth + 1) + ")" : "(" + filter(depth + 1) + ")";
      default:
        return std::string("boolean(//") + (pick(6) ? "SimpleItem[" : "ElementItem[") +
               predicate(depth) + "])";
    }
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::string predicate(int depth) {
    switch (depth > 4 ? 3 + pick(2) : pick(6)) {
      case 0:
        return predicate(depth + 1) + " or " + predicate(depth + 1);
      case 1:
        return predicate(depth + 1) + " and " + predicate(depth + 1);
      case 2:
        return pick(2) ? "not(" + predicate(depth + 1) + ")" : "(" + predicate(depth + 1) + ")";
      default:
        return pick(2) ? "@Name=\"n" + std::to_string(pick(3)) + "\""
                       : "@Value=\"v" + std::to_string(pick(3)) + "\"";
    }
  }
  std::mt19937 rng_;
};

TEST(UrlWriteContent, RootKindFromTheTokensIsTheTreesOwn) {
  RandomContent gen(3);
  int ors = 0;
  std::vector<std::string> texts = {
      "(boolean(//SimpleItem[@Name=\"a\"]))",
      "((boolean(//SimpleItem[@Name=\"a\"]) or boolean(//SimpleItem[@Name=\"b\"])))",
      "boolean(//SimpleItem[(@Name=\"a\" or @Name=\"b\")])",
      "boolean(//SimpleItem[(@Name=\"a\" or @Name=\"b\") and @Value=\"x\"])",
      "boolean(//ElementItem[@Name=\"a\" or @Name=\"b\"])",
      "not(boolean(//SimpleItem[@Name=\"a\" or @Name=\"b\"]))",
  };
  for (int i = 0; i < 5000; ++i) texts.push_back(gen.filter());
  for (const std::string &text : texts) {
    SCOPED_TRACE(text);
    gchar *message = nullptr;
    Expression *tree = content_filter_parse(text.c_str(), &message);
    ASSERT_NE(tree, nullptr) << message;
    bool is_or = IS_OR_OP(tree);
    ors += is_or;
    EXPECT_EQ(content_filter_root_is_or(text.c_str(), text.size()), is_or);
    expression_unref(tree);
  }
  EXPECT_GT(ors, 500);
}

std::string terms(const char *op, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) {
    if (i) s += op;
    s += "boolean(//SimpleItem[@Name=\"a\"])";
  }
  return s;
}

// Records past the limits are written from their text: the same text as
// from a tree, the same grouping of a disjunction among several content
// records, and nothing kept that the limits would not allow.
TEST(UrlWrite, RecordsPastTheLimitsWriteTheSameText) {
  std::string path = "tns1:a";
  for (int i = 0; i < KOLM_MAX_LEAVES; ++i) path += "/b";
  std::string expected_topic = "onvif:a";
  for (int i = 0; i < KOLM_MAX_LEAVES; ++i) expected_topic += "/b";
  std::string ors = terms(" or ", KOLM_MAX_LEAVES + 1);
  std::string ands = terms(" and ", KOLM_MAX_LEAVES + 1);
  g_autoptr(KolmFilter) filter = kolm_filter_new();
  kolm_filter_add_topic_expression(filter, "tns1", nullptr, KOLM_DIALECT_CONCRETE, path.c_str());
  kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER, ors.c_str());
  kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER, ands.c_str());
  gchar *or_encoded = CGI_encode(("(" + ors + ")").c_str());
  gchar *and_encoded = CGI_encode(ands.c_str());
  EXPECT_EQ(url_params(filter), "eventtopic=" + expected_topic + "&eventcontent=" + or_encoded +
                                    "%20and%20" + and_encoded);
  g_free(or_encoded);
  g_free(and_encoded);
  // A second writing gives the same.
  std::string first = url_params(filter);
  EXPECT_EQ(url_params(filter), first);
}

// A bad record after one written from its text still gives its error.
TEST(UrlWrite, ErrorAfterARecordPastTheLimits) {
  std::string ors = terms(" or ", KOLM_MAX_CONJUNCTS + 1);
  g_autoptr(KolmFilter) filter = kolm_filter_new();
  kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER, ors.c_str());
  kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER, (ors + " or").c_str());
  int code = -1;
  std::string result = url_params(filter, &code);
  EXPECT_EQ(code, KOLM_ERROR_CONTENT_PARSE_FAILED);
  EXPECT_NE(result.find("syntax error, unexpected $end"), std::string::npos) << result;
}

}  // namespace
