// SPDX-License-Identifier: LGPL-2.1-or-later
// kolm-filter's output for refused filters whose long texts the manual's
// examples cannot hold: the lines after the error line.
#include <gtest/gtest.h>
#include <glib.h>

#include <string>
#include <vector>

namespace {

// A well-formed content record whose fourteen alternatives of two multiply
// out to 2^14 conjunctions, past KOLM_MAX_CONJUNCTS (10000 by default): a
// conversion builds its tree and refuses the filter as too complex, then
// checks the later records without building theirs.
std::string too_large_content() {
  std::string predicate = "(@Name=\"a\" or @Name=\"b\")";
  for (int i = 1; i < 14; ++i) predicate += " and (@Name=\"a\" or @Name=\"b\")";
  return "boolean(//SimpleItem[" + predicate + "])";
}

struct Row {
  const char *name;
  std::vector<std::string> args;
  const char *after_error;  // the output from the error line on
};

// Runs the tool, with the cross build's emulator, if there is one, before it.
std::string run(const std::vector<std::string> &args, int *status) {
  gchar **launcher = nullptr;
  GStrvBuilder *builder = g_strv_builder_new();
  if (*KOLM_TOOL_LAUNCHER && g_shell_parse_argv(KOLM_TOOL_LAUNCHER, nullptr, &launcher, nullptr))
    g_strv_builder_addv(builder, const_cast<const char **>(launcher));
  g_strfreev(launcher);
  g_strv_builder_add(builder, KOLM_FILTER_TOOL);
  for (const std::string &arg : args) g_strv_builder_add(builder, arg.c_str());
  gchar **argv = g_strv_builder_end(builder);
  g_strv_builder_unref(builder);
  gchar *out = nullptr;
  GError *error = nullptr;
  gint wait_status = 0;
  gboolean spawned = g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr,
                                  nullptr, &out, nullptr, &wait_status, &error);
  g_strfreev(argv);
  EXPECT_TRUE(spawned) << (error ? error->message : "");
  g_clear_error(&error);
  *status = WEXITSTATUS(wait_status);
  std::string text = out ? out : "";
  g_free(out);
  return text;
}

class FilterTool : public ::testing::TestWithParam<Row> {};

TEST_P(FilterTool, RefusalReadsAsWritten) {
  const Row &row = GetParam();
  int status = 0;
  std::string out = run(row.args, &status);
  EXPECT_EQ(status, 1);
  size_t error = out.find("\nerror ");
  ASSERT_NE(error, std::string::npos) << out;
  EXPECT_EQ(out.substr(error + 1), row.after_error);
}

const Row kRows[] = {
    // The second record, well formed, gets no tree either; the caret goes
    // under the third, which failed.
    {"CaretUnderTheRecordAfterTooLargeOnes",
     {"-c", too_large_content(), "-c", "boolean(//SimpleItem[@Name=\"a\"])", "-c",
      "boolean(//SimpleItem[@Name='a'])"},
     "error 3: around character 28: syntax error, unexpected FAIL_TO_MATCH_TOKEN, "
     "expecting STRING\n"
     "  boolean(//SimpleItem[@Name='a'])\n"
     "                             ^\n"
     "hint: single quotes; the ItemFilter language takes double quotes (\") only\n"},
};

INSTANTIATE_TEST_SUITE_P(Refused, FilterTool, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) { return info.param.name; });

}  // namespace
