// SPDX-License-Identifier: LGPL-2.1-or-later
// Topic expression parsers and their level helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/print.h"
#include "topic/topic.h"

namespace {

using kolm::test::printed;

// Runs the two topic parsers over one table of texts, with the expected printed tree for each, and
// tests their helpers for validation, prefix stripping and listing namespaces by level. A parser
// returns a tree that the caller must release, or null for a rejected text; result() turns both
// outcomes into a comparable string. Separate tests go where a table can't: each nonzero byte
// value, a regular expression as oracle for the validation, and texts with 20000 levels or
// alternatives.
const std::string kRejected = "rejected";

// Takes over the caller's reference and releases it once the tree is printed. Null is handled
// first, since printed() would give "(none)" for it instead of the marker used in the table.
std::string result(Expression *tree) {
  if (!tree) return kRejected;
  std::string s = printed(tree);
  expression_unref(tree);
  return s;
}

struct ParseCase {
  const char *name;
  const char *text;
  const char *onvif_ns;
  const char *vendor_ns;
  // Expected from topic_parse_concrete_set; the next field is for topic_parse_concrete, which also
  // rejects "|" and "//.".
  std::string concrete_set;
  std::string concrete;
};

// GoogleTest names a row by its name; printing the struct byte for byte
// would read its padding.
void PrintTo(const ParseCase &row, std::ostream *os) { *os << row.name; }

const char kP[] = "onvif";
const char kV[] = "velk";

const std::vector<ParseCase> &parse_cases() {
  // Level n gives a term on key topicn with the namespace of the nearest prefix at or before it,
  // and a term on the next key closes the path unless it ends in "//.". In "onvif:a/velk:b/c", c
  // takes velk and the closing term is on topic3. "//." alone has no levels and gives an empty
  // and(). Without a vendor name a prefix may stand on the first level alone: "onvif:a/b" passes,
  // "onvif:a/onvif:b" does not.
  static const std::vector<ParseCase> cases = {
      {"ThreeLevels", "onvif:RuleEngine/CellMotionDetector/Motion", kP, kV,
       "or(and('topic0' == 'RuleEngine' == 'onvif', 'topic1' == 'CellMotionDetector' == 'onvif', 'topic2' == 'Motion' == 'onvif', 'topic3' != '(null)' != '(null)'))",
       "and('topic0' == 'RuleEngine' == 'onvif', 'topic1' == 'CellMotionDetector' == 'onvif', 'topic2' == 'Motion' == 'onvif', 'topic3' != '(null)' != '(null)')"},
      {"AnyDepth", "onvif:Device//.", kP, kV, "or(and('topic0' == 'Device' == 'onvif'))",
       kRejected},
      {"AnyDepthThenVendorAlternative", "onvif:a/b//.|velk:c", kP, kV,
       "or(and('topic0' == 'a' == 'onvif', 'topic1' == 'b' == 'onvif'), and('topic0' == 'c' == 'velk', 'topic1' != '(null)' != '(null)'))",
       kRejected},
      {"AnyDepthAlone", "//.", kP, kV, "or(and())", kRejected},
      {"AnyDepthAloneWithoutNames", "//.", nullptr, nullptr, "or(and())", kRejected},
      {"NamespaceInheritedFromNearestPrefix", "onvif:a/velk:b/c", kP, kV,
       "or(and('topic0' == 'a' == 'onvif', 'topic1' == 'b' == 'velk', 'topic2' == 'c' == 'velk', 'topic3' != '(null)' != '(null)'))",
       "and('topic0' == 'a' == 'onvif', 'topic1' == 'b' == 'velk', 'topic2' == 'c' == 'velk', 'topic3' != '(null)' != '(null)')"},
      {"VendorFirst", "velk:a/onvif:b", kP, kV,
       "or(and('topic0' == 'a' == 'velk', 'topic1' == 'b' == 'onvif', 'topic2' != '(null)' != '(null)'))",
       "and('topic0' == 'a' == 'velk', 'topic1' == 'b' == 'onvif', 'topic2' != '(null)' != '(null)')"},
      {"VendorFirstInherited", "velk:a/b", kP, kV,
       "or(and('topic0' == 'a' == 'velk', 'topic1' == 'b' == 'velk', 'topic2' != '(null)' != '(null)'))",
       "and('topic0' == 'a' == 'velk', 'topic1' == 'b' == 'velk', 'topic2' != '(null)' != '(null)')"},
      {"OnvifPrefixLaterWithVendor", "onvif:a/onvif:b", kP, kV,
       "or(and('topic0' == 'a' == 'onvif', 'topic1' == 'b' == 'onvif', 'topic2' != '(null)' != '(null)'))",
       "and('topic0' == 'a' == 'onvif', 'topic1' == 'b' == 'onvif', 'topic2' != '(null)' != '(null)')"},
      {"NoVendorName", "onvif:a/b", kP, nullptr,
       "or(and('topic0' == 'a' == 'onvif', 'topic1' == 'b' == 'onvif', 'topic2' != '(null)' != '(null)'))",
       "and('topic0' == 'a' == 'onvif', 'topic1' == 'b' == 'onvif', 'topic2' != '(null)' != '(null)')"},
      {"PrefixAfterFirstLevelWithoutVendorName", "onvif:a/onvif:b", kP, nullptr, kRejected,
       kRejected},
      {"VendorPrefixWithoutVendorName", "velk:a", kP, nullptr, kRejected, kRejected},
      {"NoOnvifName", "onvif:a", nullptr, kV, kRejected, kRejected},
      {"FirstLevelWithoutPrefix", "a/b", kP, kV, kRejected, kRejected},
      {"ForeignPrefix", "x:a", kP, kV, kRejected, kRejected},
      {"ForeignPrefixLater", "onvif:a/b:c", kP, kV, kRejected, kRejected},
      {"PrefixCaseDiffers", "Onvif:a", kP, kV, kRejected, kRejected},
      {"TwoColons", "onvif:a:b", kP, kV, kRejected, kRejected},
      {"TrailingSlash", "onvif:a/", kP, kV, kRejected, kRejected},
      {"PrefixWithoutName", "onvif:a/onvif:/b", kP, kV, kRejected, kRejected},
      {"PrefixWithoutNameLast", "onvif:a/velk:", kP, kV, kRejected, kRejected},
      {"DotLevelInside", "onvif:a/./b", kP, kV, kRejected, kRejected},
      {"PrefixedDotLevel", "onvif:a/onvif:/./.", kP, kV, kRejected, kRejected},
      {"EmptyLevelInside", "onvif:a//b", kP, kV, kRejected, kRejected},
      {"LeadingSlash", "/onvif:a", kP, kV, kRejected, kRejected},
      {"DoubledBar", "onvif:a||onvif:b", kP, kV, kRejected, kRejected},
      {"LeadingBar", "|onvif:a", kP, kV, kRejected, kRejected},
      {"TrailingBar", "onvif:a|", kP, kV, kRejected, kRejected},
      {"EmptyLevelInSecondAlternative", "onvif:a|/.", kP, kV, kRejected, kRejected},
      {"ValidThenInvalidAlternative", "onvif:a|x:b", kP, kV, kRejected, kRejected},
      {"InvalidThenValidAlternative", "x:b|onvif:a", kP, kV, kRejected, kRejected},
      {"TwoValidAlternatives", "onvif:a|velk:b/c", kP, kV,
       "or(and('topic0' == 'a' == 'onvif', 'topic1' != '(null)' != '(null)'), and('topic0' == 'b' == 'velk', 'topic1' == 'c' == 'velk', 'topic2' != '(null)' != '(null)'))",
       kRejected},
      {"Space", "onvif:a b", kP, kV, kRejected, kRejected},
      {"Star", "onvif:RuleEngine/*", kP, kV, kRejected, kRejected},
      {"TrailingNewline", "onvif:a\n", kP, kV, kRejected, kRejected},
      {"ColonAfterSlash", "onvif:a/:b", kP, kV, kRejected, kRejected},
      {"LeadingColon", ":onvif:a", kP, kV, kRejected, kRejected},
      {"TrailingColon", "onvif:a:", kP, kV, kRejected, kRejected},
      {"Byte0xFF", "onvif:a\xff", kP, kV, kRejected, kRejected},
      {"Byte0xFFInLaterLevel", "onvif:a/\xff", kP, kV, kRejected, kRejected},
      {"Utf8EAcute", "onvif:caf\xc3\xa9", kP, kV, kRejected, kRejected},
      {"Empty", "", kP, kV, kRejected, kRejected},
      {"Absent", nullptr, kP, kV, kRejected, kRejected},
  };
  return cases;
}

class TopicParse : public testing::TestWithParam<ParseCase> {};

TEST_P(TopicParse, ConcreteSet) {
  const ParseCase &c = GetParam();
  EXPECT_EQ(result(topic_parse_concrete_set(c.text, c.onvif_ns, c.vendor_ns)), c.concrete_set);
}

TEST_P(TopicParse, Concrete) {
  const ParseCase &c = GetParam();
  EXPECT_EQ(result(topic_parse_concrete(c.text, c.onvif_ns, c.vendor_ns)), c.concrete);
}

// The parsers work on copies: the caller's text is the same afterwards,
// whether it was accepted or not.
TEST_P(TopicParse, LeavesTextUnchanged) {
  const ParseCase &c = GetParam();
  if (!c.text) return;  // nothing to compare
  // Copies the text with its terminating zero, hence the + 1, so that the parsers get writable
  // memory and a change would show up in the comparison.
  std::vector<char> buffer(c.text, c.text + strlen(c.text) + 1);
  Expression *set = topic_parse_concrete_set(buffer.data(), c.onvif_ns, c.vendor_ns);
  EXPECT_STREQ(buffer.data(), c.text);
  Expression *concrete = topic_parse_concrete(buffer.data(), c.onvif_ns, c.vendor_ns);
  EXPECT_STREQ(buffer.data(), c.text);
  if (set) expression_unref(set);
  if (concrete) expression_unref(concrete);
}

INSTANTIATE_TEST_SUITE_P(Table, TopicParse, testing::ValuesIn(parse_cases()),
                         [](const testing::TestParamInfo<ParseCase> &info) {
                           return std::string(info.param.name);
                         });

// Every byte but the allowed ASCII ones is rejected wherever it stands.
TEST(TopicParseBytes, OnlyAllowedAsciiBytesPass) {
  // Starts at 1: a zero byte would end the text early, and strchr would count it as allowed
  // because it matches the terminator.
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE(testing::Message() << "byte " << b);
    // The byte stands between two letters to keep clear of the rules on the ends of a text: "/"
    // gives the valid "onvif:x/y", while a trailing "/" is rejected.
    char text[] = {'o', 'n', 'v', 'i', 'f', ':', 'x', static_cast<char>(b), 'y', '\0'};
    // ":" gives two colons and "|" an unprefixed second alternative, both
    // rejected by the level checks rather than the pattern.
    bool allowed = g_ascii_isalnum(b) || strchr("_.-/", b);
    Expression *set = topic_parse_concrete_set(text, kP, kV);
    Expression *concrete = topic_parse_concrete(text, kP, kV);
    EXPECT_EQ(set != nullptr, allowed);
    EXPECT_EQ(concrete != nullptr, allowed);
    if (set) expression_unref(set);
    if (concrete) expression_unref(concrete);
  }
}

// The validation is written by hand; the pattern it stands for is the
// oracle. Exhaustive over short texts of the bytes that matter to it, and
// random over longer ones with a few bytes outside the allowed set.
TEST(TopicValidation, RejectsExactlyWhatThePatternMatches) {
  // G_REGEX_RAW makes the pattern work on bytes, so that a lone \xc3, which is not valid UTF-8,
  // can still be matched. A match means that the text must be rejected.
  GRegex *pattern = g_regex_new(
      R"([^a-zA-Z0-9_.\-/\|:]+|[^a-zA-Z0-9_.\-:\|\/]+[a-zA-Z0-9_.\-]*:|[^a-zA-Z0-9_.\-]:|(\|\|)|^:|:$|(\|)$|^(\|))",
      G_REGEX_RAW, static_cast<GRegexMatchFlags>(0), nullptr);
  ASSERT_NE(pattern, nullptr);
  // ASSERT_EQ returns from the lambda alone, so after a mismatch the loops go on to the next text.
  // c_str() is read up to the first zero byte while topic_text_rejected gets a length, so texts
  // must hold no zero byte for the two to see the same input.
  auto check = [pattern](const std::string &text) {
    bool matched = g_regex_match(pattern, text.c_str(), static_cast<GRegexMatchFlags>(0), nullptr);
    ASSERT_EQ(topic_text_rejected(text.data(), text.size()), matched) << "text '" << text << "'";
  };
  // One letter stands for the allowed alphanumerics; space, newline and \xc3 are outside the
  // allowed set. Nine bytes in one to five places give 9 + 81 + 729 + 6561 + 59049 = 66429 texts.
  const std::string alphabet = "a:|/.- \n\xc3";
  std::vector<std::string> texts{""};
  for (int length = 1; length <= 5; ++length) {
    std::vector<std::string> longer;
    for (const std::string &t : texts)
      for (char c : alphabet) longer.push_back(t + c);
    texts.swap(longer);
    for (const std::string &t : texts) check(t);
  }
  // The fixed seed makes each run check the same texts, so a failure can be repeated.
  guint32 seed = 1;
  auto next = [&seed](guint32 n) {
    // guint32 wraps modulo 2^32, as this generator needs. The result is taken from the upper half
    // because the low bits of such a generator repeat with short periods.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  const std::string common = "onvif:Aa9_.-/|:";
  for (int i = 0; i < 20000; ++i) {
    std::string t;
    // Lengths run from 0 to 39. About one byte in 50 is drawn from 1 to 255 instead of from
    // common; the 1 + keeps zero out.
    for (guint32 n = next(40); n > 0; --n)
      t += next(50) ? common[next(common.size())] : static_cast<char>(1 + next(255));
    check(t);
  }
  g_regex_unref(pattern);
}

// Returns the list node, borrowed from the composite, not the child itself. Past the end it is
// null, so callers assert the length before they read data. A composite that is not an OrOp is
// taken to be an AndOp.
GSList *nth_child(Expression *composite, guint n) {
  GSList *children =
      IS_OR_OP(composite) ? or_op_get_children(OR_OP(composite)) : and_op_get_children(AND_OP(composite));
  return g_slist_nth(children, n);
}

// Level keys keep counting past any small buffer: a long path ends with
// the key one past its last level.
TEST(TopicParseSize, ManyLevels) {
  const int levels = 20000;
  std::string text = "onvif:l0";
  for (int i = 1; i < levels; ++i) text += "/velk:l" + std::to_string(i);
  Expression *tree = topic_parse_concrete(text.c_str(), kP, kV);
  ASSERT_NE(tree, nullptr);
  // Levels 0 to 19999 give one term each, and the closing term makes 20001.
  ASSERT_EQ(g_slist_length(and_op_get_children(AND_OP(tree))), guint(levels + 1));
  auto *last_level = static_cast<Expression *>(nth_child(tree, levels - 1)->data);
  EXPECT_EQ(printed(last_level), "'topic19999' == 'l19999' == 'velk'");
  auto *closing = static_cast<Expression *>(nth_child(tree, levels)->data);
  EXPECT_EQ(printed(closing), "'topic20000' != '(null)' != '(null)'");
  expression_unref(tree);
}

TEST(TopicParseSize, ManyAlternatives) {
  const int alternatives = 20000;
  // The first alternative ends in "//." and so has a single term; the others have two levels and a
  // closing term on topic2. Checking the first and the last shows that the order of the text is
  // kept.
  std::string text = "onvif:a0//.";
  for (int i = 1; i < alternatives; ++i) text += "|velk:a" + std::to_string(i) + "/b";
  Expression *tree = topic_parse_concrete_set(text.c_str(), kP, kV);
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(g_slist_length(or_op_get_children(OR_OP(tree))), guint(alternatives));
  EXPECT_EQ(printed(static_cast<Expression *>(nth_child(tree, 0)->data)),
            "and('topic0' == 'a0' == 'onvif')");
  EXPECT_EQ(printed(static_cast<Expression *>(nth_child(tree, alternatives - 1)->data)),
            "and('topic0' == 'a19999' == 'velk', 'topic1' == 'b' == 'velk', 'topic2' != '(null)' != '(null)')");
  expression_unref(tree);
  // One bad alternative at the very end still rejects the whole text.
  text += "|x:z";
  EXPECT_EQ(topic_parse_concrete_set(text.c_str(), kP, kV), nullptr);
}

struct StripCase {
  const char *level;
  // Zero-based index of the level in its path; level 0 is where a prefix is required.
  gint n;
  const char *onvif_ns;
  const char *vendor_ns;
  bool accepted;
  const char *after;  // the level afterwards
};

TEST(TopicStripPrefix, Table) {
  // "onvif:" is accepted and leaves an empty name: stripping does not judge what remains, and the
  // parsers still refuse such a level, as "onvif:a/velk:" in the table above shows. In "onvif:a:b"
  // the prefix is taken as "onvif:a", which matches neither name.
  const StripCase cases[] = {
      {"onvif:a", 0, kP, kV, true, "a"},
      {"velk:a", 0, kP, kV, true, "a"},
      {"velk:a", 3, kP, kV, true, "a"},
      {"onvif:a", 2, kP, kV, true, "a"},
      {"a", 1, kP, kV, true, "a"},
      {"a", 1, kP, nullptr, true, "a"},
      {"a", 0, kP, kV, false, "a"},            // the first level needs a prefix
      {"onvif:a", 1, kP, nullptr, false, "onvif:a"},  // no vendor name: prefix on level 0 only
      {"velk:a", 0, kP, nullptr, false, "velk:a"},
      {"onvif:a:b", 0, kP, kV, false, "onvif:a:b"},  // prefix taken up to the last ":"
      {"x:a", 0, kP, kV, false, "x:a"},
      {"ONVIF:a", 0, kP, kV, false, "ONVIF:a"},
      {":a", 0, kP, kV, false, ":a"},
      {"onvif:a", 0, nullptr, kV, false, "onvif:a"},
      {"onvif:", 0, kP, kV, true, ""},
  };
  for (const StripCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.level << " n=" << c.n << " P=" << (c.onvif_ns ? c.onvif_ns : "-")
                                    << " V=" << (c.vendor_ns ? c.vendor_ns : "-"));
    // The helper edits the level in place, which a string literal would not allow.
    gchar *level = g_strdup(c.level);
    EXPECT_EQ(bool(topic_strip_prefix(level, c.onvif_ns, c.vendor_ns, c.n)), c.accepted);
    EXPECT_STREQ(level, c.after);
    g_free(level);
  }
}

// Copies the strings out before the list is freed.
std::vector<std::string> name_spaces(const char *alternative) {
  GSList *list = topic_level_name_spaces(alternative);
  std::vector<std::string> out;
  for (GSList *l = list; l; l = l->next) out.emplace_back(static_cast<const char *>(l->data));
  topic_name_space_list_free(list);
  return out;
}

TEST(TopicLevelNameSpaces, Table) {
  using V = std::vector<std::string>;
  // A prefix applies from its level until the next one. Levels that are empty or "." and those
  // before the first prefix add no entry, so the list can be shorter than the path and must not be
  // indexed by level: "a/onvif:b/c" has three levels and two entries. In "a:b:c" the prefix ends
  // at the first colon, while topic_strip_prefix goes up to the last.
  const struct {
    const char *alternative;
    V expected;
  } cases[] = {
      {"onvif:a/velk:b/c", V{"onvif", "velk", "velk"}},
      {"onvif:a/b/c", V{"onvif", "onvif", "onvif"}},
      {"a/onvif:b/c", V{"onvif", "onvif"}},  // nothing before the first prefix
      {"onvif:a//./b", V{"onvif", "onvif"}},  // empty and "." levels add nothing
      {"x:a/:b/c", V{"x", "x", "x"}},  // ":b" has no prefix
      {"a:b:c", V{"a"}},
      {"a/b", V{}},
      {"", V{}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.alternative);
    EXPECT_EQ(name_spaces(c.alternative), c.expected);
  }
  // GLib's empty list is a null pointer, so freeing must accept one.
  topic_name_space_list_free(nullptr);
}

}  // namespace
