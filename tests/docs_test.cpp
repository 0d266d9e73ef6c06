// SPDX-License-Identifier: LGPL-2.1-or-later
// The examples in the documentation are run here, so the documents cannot
// drift from what the library does. A ```console block holds commands, each
// on a line starting with "$ kolm-filter", followed by the exact output.
#include <gtest/gtest.h>
#include <glib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Example {
  std::string file;
  int line;
  std::string command;
  std::string output;
};

std::vector<Example> read_examples(const std::string &file) {
  std::ifstream in(std::string(KOLM_SOURCE_DIR) + "/" + file);
  std::vector<Example> examples;
  std::string line;
  bool in_block = false;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!in_block) {
      in_block = line == "```console";
      continue;
    }
    if (line == "```") {
      in_block = false;
    } else if (line.rfind("$ ", 0) == 0) {
      examples.push_back({file, number, line.substr(2), ""});
    } else if (!examples.empty()) {
      examples.back().output += line + "\n";
    }
  }
  return examples;
}

// Puts the cross build's emulator, if there is one, before the command.
gchar **with_launcher(gchar **argv) {
  gchar **launcher = nullptr;
  if (!*KOLM_TOOL_LAUNCHER || !g_shell_parse_argv(KOLM_TOOL_LAUNCHER, nullptr, &launcher, nullptr)) return argv;
  GStrvBuilder *builder = g_strv_builder_new();
  g_strv_builder_addv(builder, const_cast<const char **>(launcher));
  g_strv_builder_addv(builder, const_cast<const char **>(argv));
  g_strfreev(launcher);
  g_strfreev(argv);
  gchar **joined = g_strv_builder_end(builder);
  g_strv_builder_unref(builder);
  return joined;
}

class DocExamples : public ::testing::TestWithParam<const char *> {};

TEST_P(DocExamples, OutputIsAsWritten) {
  std::vector<Example> examples = read_examples(GetParam());
  ASSERT_FALSE(examples.empty()) << GetParam() << " has no examples";
  for (const Example &example : examples) {
    SCOPED_TRACE(example.file + ":" + std::to_string(example.line) + ": " + example.command);
    gchar **argv = nullptr;
    GError *error = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(example.command.c_str(), nullptr, &argv, &error)) << error->message;
    ASSERT_STREQ(argv[0], "kolm-filter");
    g_free(argv[0]);
    argv[0] = g_strdup(KOLM_FILTER_TOOL);
    argv = with_launcher(argv);
    gchar *out = nullptr;
    gint status = 0;
    ASSERT_TRUE(g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &out, nullptr,
                             &status, &error))
        << error->message;
    EXPECT_EQ(out, example.output);
    // Refused filters say "error" and exit with 1; the others exit with 0.
    bool refused = example.output.find("\nerror ") != std::string::npos || example.output.rfind("error ", 0) == 0;
    EXPECT_EQ(WEXITSTATUS(status), refused ? 1 : 0);
    g_free(out);
    g_strfreev(argv);
  }
}

INSTANTIATE_TEST_SUITE_P(Docs, DocExamples, ::testing::Values("README.md", "docs/filters.md", "docs/kolm-filter.md"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           std::string name = info.param;
                           for (char &c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
