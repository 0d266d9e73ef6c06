// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeds arbitrary bytes to the message-content parser: every input must
// give a tree or one message, and leave nothing behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "content/content.h"
#include "expression/normalize.h"
#include "fuzz/hostile_seeds.h"

namespace {

// A parse within a budget of leaves refuses the same texts with the same
// message, gives the very tree of the parse without a budget when it fits,
// and says a text is too large only when its tree certainly is: more
// leaves in its disjunctive form than the budget.
void check_within(const gchar *text, size_t size, Expression *tree, const gchar *message,
                  guint64 max_leaves) {
  gboolean too_large = FALSE;
  gchar *within_message = nullptr;
  Expression *within = content_filter_parse_within(text, size, max_leaves, &too_large, &within_message);
  if (!tree) {
    if (within || too_large || g_strcmp0(message, within_message) != 0) abort();
  } else if (within) {
    if (too_large || within_message) abort();
    gchar *a = expression_to_string(tree), *b = expression_to_string(within);
    bool same = g_strcmp0(a, b) == 0;
    g_free(a);
    g_free(b);
    if (!same) abort();
  } else {
    if (!too_large || within_message) abort();
    if (expression_dnf_size(tree).leaves <= max_leaves) abort();
  }
  if (within) expression_unref(within);
  g_free(within_message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // All of the input is the text: a NUL inside it (as a URL-decoded %00
  // leaves) is a character the language does not have.
  gchar *text = static_cast<gchar *>(g_malloc(size + 1));
  if (size) memcpy(text, data, size);
  text[size] = '\0';

  gchar *message = nullptr;
  Expression *tree = content_filter_parse_length(text, size, &message);
  check_within(text, size, tree, message, size ? data[size - 1] % 8 : 0);
  if (tree) {
    // No text holding a NUL is a filter.
    if (message || G_OBJECT(tree)->ref_count != 1 || memchr(text, '\0', size)) abort();
    expression_unref(tree);
  } else {
    if (!message || !g_str_has_prefix(message, "around character ")) abort();
    g_free(message);
  }
  g_free(text);
  return 0;
}

extern "C" void kolm_fuzz_replay_generated(int (*run)(const uint8_t *, size_t)) {
  using namespace kolm::fuzz;
  std::string predicate_or = "boolean(//SimpleItem[" + fill("@Name=\"a\"", " or ", kHostileSize) + "])";
  run_text(run, predicate_or);
  run_text(run, predicate_or + " or");
  run_text(run, fill(term(), " and ", kHostileSize));
  run_text(run, fill(term(), " and ", kHostileSize) + " and");
  run_text(run, fill(term(), " or ", kHostileSize));
  run_text(run, "boolean(//SimpleItem[" + fill("@Name=\"a\"", " and ", kHostileSize) + "])");
  run_text(run, term() + std::string(1, '\0') + fill(term(), " and ", kHostileSize));
}
