// SPDX-License-Identifier: LGPL-2.1-or-later
// Both topic parsers and the namespace list over arbitrary bytes, with every
// combination of declared namespace names. A text is cut at its first NUL,
// as the C string it would arrive as.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "topic/topic.h"

namespace {

bool allowed_byte(unsigned char c) { return g_ascii_isalnum(c) || (c && strchr("_.-/|:", c)); }

void check(Expression *tree, const std::string &text, GType type) {
  if (!tree) return;
  // Whatever is accepted is a tree of the dialect's root class, built from
  // allowed bytes only.
  if (!G_TYPE_CHECK_INSTANCE_TYPE(tree, type)) abort();
  for (unsigned char c : text)
    if (!allowed_byte(c)) abort();
  expression_unref(tree);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text.resize(strlen(text.c_str()));
  const std::string original = text;
  const char *names[][2] = {{"onvif", "velk"}, {"onvif", nullptr}, {nullptr, "velk"}, {nullptr, nullptr}};
  for (const auto &n : names) {
    check(topic_parse_concrete_set(text.c_str(), n[0], n[1]), text, OR_OP_TYPE);
    check(topic_parse_concrete(text.c_str(), n[0], n[1]), text, AND_OP_TYPE);
    if (text != original) abort();  // the parsers work on copies
  }
  topic_name_space_list_free(topic_level_name_spaces(text.c_str()));
  return 0;
}
