// SPDX-License-Identifier: LGPL-2.1-or-later
// Filters and their records: prefix rewriting and what each record keeps.
#include <gtest/gtest.h>

#include <string>

#include "base/gstr.h"
#include "filter/filter.h"
#include "support/print.h"
#include "topic/topic.h"

namespace {

// Checks what a KolmFilter keeps for the expressions added to it: topic texts are stored with
// their declared prefixes rewritten to "onvif" and "velk", message contents are stored as they
// came. The tests reach into the filter's two GSLists and cast a link's data to its record type,
// so they depend on append order and on the record fields. A table drives the prefix rewriting.
// The other filter tests cover order, absent strings, freeing of attached trees and calls with
// null arguments, and the last test checks topic_prefix_of by itself.
struct RewriteRow {
  const char *added;
  const char *stored;
};

class PrefixRewrite : public ::testing::TestWithParam<RewriteRow> {};

TEST_P(PrefixRewrite, DeclaredPrefixesBecomeNamespaceNames) {
  const RewriteRow &row = GetParam();
  g_autoptr(KolmFilter) filter = kolm_filter_new();
  kolm_filter_add_topic_expression(filter, "tns1", "tv", KOLM_DIALECT_CONCRETE_SET, row.added);
  // One record was added, so the head of the list is that record. The pointer is borrowed from the
  // filter, which g_autoptr frees at the end of the test.
  auto *record = static_cast<TopicExpression *>(filter->topic_expressions->data);
  EXPECT_STREQ(record->expression, row.stored);
  EXPECT_STREQ(record->onvif_prefix, "onvif");
  EXPECT_STREQ(record->vendor_prefix, "velk");
  EXPECT_STREQ(record->dialect, KOLM_DIALECT_CONCRETE_SET);
  EXPECT_EQ(record->tree, nullptr);
}

const RewriteRow kRewriteRows[] = {
    {"tns1:RuleEngine/CellMotionDetector/Motion", "onvif:RuleEngine/CellMotionDetector/Motion"},
    {"tns1:Device//.", "onvif:Device//."},
    {"tns1:Device/.", "onvif:Device//."},
    {"tns1:a/b//.|tv:c", "onvif:a/b//.|velk:c"},
    {"//.", "//."},
    {"tns1:a|//.", "onvif:a|/."},
    {"/tns1:a", "onvif:a"},
    {"tns1:a//b", "onvif:a/b"},
    {"tns1:a/", "onvif:a/"},
    // XML white space at the ends goes before the rewriting; inside it stays.
    {" \t\r\ntns1:Device/Trigger\n  ", "onvif:Device/Trigger"},
    {"\n  //.\n", "//."},
    {"tns1:a | tns1:b", "onvif:a | tns1:b"},
    {"\vtns1:a", "\vtns1:a"},
    {" \t ", ""},
    {"tns1:a/:b", "onvif:a/b"},
    {":a", "a"},
    {"x:a/tns1:b", "x:a/onvif:b"},
    {"tns1:a/tv:b/c", "onvif:a/velk:b/c"},
    {"tns1:a:b", "onvif:a:b"},
    {"", ""},
    {"tns1:/Motion", "onvif:Motion"},
    {"a||b", "a||b"},
    {"|", "|"},
    {"tns1:a/ tv:b", "onvif:a/ tv:b"},
};

INSTANTIATE_TEST_SUITE_P(Table, PrefixRewrite, ::testing::ValuesIn(kRewriteRows),
                         [](const ::testing::TestParamInfo<RewriteRow> &info) {
                           // Rows are named by index because the texts hold slashes, colons and
                           // blanks, which GoogleTest does not accept in a test name.
                           return "row" + std::to_string(info.index);
                         });

TEST(FilterRecords, AbsentPrefixesNeverMatch) {
  struct Row {
    const char *onvif;
    const char *vendor;
    const char *added;
    const char *stored;
  } rows[] = {
      {nullptr, nullptr, "tns1:a", "tns1:a"},
      {"tns1", "tns1", "tns1:a", "onvif:a"},  // the ONVIF prefix is tested first
      {nullptr, "tns1", "tns1:a", "velk:a"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.added);
    g_autoptr(KolmFilter) filter = kolm_filter_new();
    kolm_filter_add_topic_expression(filter, row.onvif, row.vendor, nullptr, row.added);
    auto *record = static_cast<TopicExpression *>(filter->topic_expressions->data);
    EXPECT_STREQ(record->expression, row.stored);
    // A null prefix stays null in the record. In the row with tns1 for both prefixes both fields
    // are therefore set, although just the ONVIF one shaped the stored text.
    EXPECT_EQ(record->onvif_prefix == nullptr, row.onvif == nullptr);
    EXPECT_EQ(record->vendor_prefix == nullptr, row.vendor == nullptr);
    EXPECT_EQ(record->dialect, nullptr);
  }
}

TEST(FilterRecords, RecordsKeepOrderAndContentIsStoredUnchanged) {
  g_autoptr(KolmFilter) filter = kolm_filter_new();
  const char *content = "boolean(//tt:SimpleItem[@Name=%22a%22])";
  kolm_filter_add_topic_expression(filter, "tns1", nullptr, KOLM_DIALECT_CONCRETE, "tns1:a");
  kolm_filter_add_topic_expression(filter, "tns1", nullptr, KOLM_DIALECT_CONCRETE, "tns1:a");
  kolm_filter_add_topic_expression(filter, "tns1", nullptr, KOLM_DIALECT_CONCRETE, "tns1:b");
  kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER_URLENCODED, content);
  kolm_filter_add_message_content(filter, nullptr, "x");
  // The repeated tns1:a is not merged with the first: three calls give three links, and index 2
  // holds the last text added.
  ASSERT_EQ(g_slist_length(filter->topic_expressions), 3u);
  EXPECT_STREQ(static_cast<TopicExpression *>(g_slist_nth_data(filter->topic_expressions, 2))->expression,
               "onvif:b");
  ASSERT_EQ(g_slist_length(filter->message_contents), 2u);
  auto *first = static_cast<MessageContent *>(filter->message_contents->data);
  EXPECT_STREQ(first->content, content);
  // Equal text at a different address: the record holds a copy, so the caller's string need not
  // outlive the call.
  EXPECT_NE(first->content, content);
  EXPECT_STREQ(first->dialect, KOLM_DIALECT_ITEM_FILTER_URLENCODED);
  EXPECT_EQ(static_cast<MessageContent *>(filter->message_contents->next->data)->dialect, nullptr);
}

TEST(FilterRecords, FreeReleasesAttachedTrees) {
  KolmFilter *filter = kolm_filter_new();
  kolm_filter_add_topic_expression(filter, nullptr, nullptr, nullptr, "a");
  kolm_filter_add_message_content(filter, nullptr, "b");
  auto *topic = static_cast<TopicExpression *>(filter->topic_expressions->data);
  auto *content = static_cast<MessageContent *>(filter->message_contents->data);
  topic->tree = true_const_new_expression();
  content->tree = false_const_new_expression();
  // The watches have to exist before the free, since the records and their trees may not be
  // touched after it. Nothing in the test drops the references put into the tree fields, so
  // freeing the filter has to.
  kolm::test::Watch topic_tree(topic->tree), content_tree(content->tree);
  kolm_filter_free(filter);
  EXPECT_TRUE(topic_tree.gone);
  EXPECT_TRUE(content_tree.gone);
}

TEST(FilterRecords, ProgrammerMistakesAreGuarded) {
  int criticals = 0;
  GLogFunc old = g_log_set_default_handler(
      [](const gchar *, GLogLevelFlags level, const gchar *, gpointer data) {
        if (level & G_LOG_LEVEL_CRITICAL) ++*static_cast<int *>(data);
      },
      &criticals);
  g_autoptr(KolmFilter) filter = kolm_filter_new();
  kolm_filter_add_topic_expression(nullptr, nullptr, nullptr, nullptr, "a");
  kolm_filter_add_topic_expression(filter, nullptr, nullptr, nullptr, nullptr);
  kolm_filter_add_message_content(filter, nullptr, nullptr);
  // The old handler goes back before the checks: a failing ASSERT leaves the test at once, and the
  // counting handler would then point at a local that is gone.
  g_log_set_default_handler(old, nullptr);
  // One critical for each of the three calls: the null filter, the null topic text and the null
  // content.
  EXPECT_EQ(criticals, 3);
  // The records without text are kept, so that conversions refuse them.
  ASSERT_NE(filter->topic_expressions, nullptr);
  EXPECT_EQ(static_cast<TopicExpression *>(filter->topic_expressions->data)->expression, nullptr);
  ASSERT_NE(filter->message_contents, nullptr);
  EXPECT_EQ(static_cast<MessageContent *>(filter->message_contents->data)->content, nullptr);
}

TEST(TopicPrefixOf, TextBeforeTheFirstColon) {
  struct Row {
    const char *level;
    const char *prefix;
  } rows[] = {{"tns1:Device", "tns1"}, {"Device", nullptr}, {":Device", nullptr}, {"a:b:c", "a"}, {"", nullptr}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.level);
    // A null result means no prefix, both for a level without a colon and for one that starts with
    // it. For a:b:c the text stops at the first colon and gives a.
    kolm::GStr prefix(topic_prefix_of(row.level));
    if (row.prefix)
      EXPECT_STREQ(prefix.get(), row.prefix);
    else
      EXPECT_EQ(prefix.get(), nullptr);
  }
}

}  // namespace
