// SPDX-License-Identifier: LGPL-2.1-or-later
// Both topic parsers and the namespace list over arbitrary bytes, with every
// combination of declared namespace names. A text is cut at its first NUL,
// as the C string it would arrive as.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "expression/normalize.h"
#include "fuzz/hostile_seeds.h"
#include "topic/topic.h"

namespace {

bool allowed_byte(unsigned char c) { return g_ascii_isalnum(c) || (c && strchr("_.-/|:", c)); }

// A parse within a budget gives the same tree when it fits, says it is too
// large exactly when the tree would not fit, and refuses the same texts.
void check_within(Expression *tree, const std::string &text, const char *onvif, const char *vendor,
                  bool concrete, guint64 max_conjuncts, guint64 max_leaves) {
  gboolean too_large = FALSE;
  Expression *within =
      concrete ? topic_parse_concrete_within(text.c_str(), onvif, vendor, max_conjuncts, max_leaves, &too_large)
               : topic_parse_concrete_set_within(text.c_str(), onvif, vendor, max_conjuncts, max_leaves,
                                                 &too_large);
  bool fits = false;
  if (tree) {
    ExpressionDnfSize size = expression_dnf_size(tree);
    fits = size.conjuncts <= max_conjuncts && size.leaves <= max_leaves;
  }
  if ((within != nullptr) != fits || bool(too_large) != (tree && !fits)) abort();
  if (within) expression_unref(within);
}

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
  // Small budgets, so that short inputs meet them.
  guint64 max_conjuncts = size ? data[0] % 4 : 1, max_leaves = size > 1 ? data[1] % 16 : 4;
  for (const auto &n : names) {
    Expression *set = topic_parse_concrete_set(text.c_str(), n[0], n[1]);
    check_within(set, text, n[0], n[1], false, max_conjuncts, max_leaves);
    check(set, text, OR_OP_TYPE);
    Expression *path = topic_parse_concrete(text.c_str(), n[0], n[1]);
    check_within(path, text, n[0], n[1], true, max_conjuncts, max_leaves);
    check(path, text, AND_OP_TYPE);
    if (text != original) abort();  // the parsers work on copies
  }
  topic_name_space_list_free(topic_level_name_spaces(text.c_str()));
  return 0;
}

extern "C" void kolm_fuzz_replay_generated(int (*run)(const uint8_t *, size_t)) {
  using namespace kolm::fuzz;
  // Past the limits of a filter in every shape (the first two bytes also
  // pick the budgets of the checks above).
  run_text(run, fill("onvif:a", "/", kHostileSize));
  run_text(run, fill("onvif:a", "|", kHostileSize));
  run_text(run, fill("onvif:a", "|", kHostileSize) + "|onvif:a/");
  run_text(run, "onvif:a/" + fill("b", "/", kHostileSize));
  run_text(run, "onvif:a/" + fill("b", "/", kHostileSize) + "/x:b");
}
