// SPDX-License-Identifier: LGPL-2.1-or-later
// The two topic-expression parsers: validation, then one conjunction of
// level tests per path.
#include <cstring>
#include <memory>

#include "base/gstr.h"
#include "topic/topic.h"

namespace {

// Any match rejects the text. Matched over bytes (G_REGEX_RAW), so that every
// byte outside the allowed ASCII set is rejected: in UTF-8 mode a text that
// is not valid UTF-8 cannot be matched at all.
constexpr char kRejectPattern[] =
    R"([^a-zA-Z0-9_.\-/\|:]+|[^a-zA-Z0-9_.\-:\|\/]+[a-zA-Z0-9_.\-]*:|[^a-zA-Z0-9_.\-]:|(\|\|)|^:|:$|(\|)$|^(\|))";

// Compiled once per process; C++ makes the first initialisation thread-safe.
GRegex *reject_regex() {
  static GRegex *const regex = g_regex_new(
      kRejectPattern, static_cast<GRegexCompileFlags>(G_REGEX_RAW),
      static_cast<GRegexMatchFlags>(0), nullptr);
  return regex;
}

// A text that cannot be validated (no pattern, or the match itself failed)
// is rejected: the check fails closed.
bool rejected_by_pattern(const gchar *text) {
  GRegex *regex = reject_regex();
  if (!regex) return true;
  GError *error = nullptr;
  gboolean matched = g_regex_match_full(regex, text, -1, 0, static_cast<GRegexMatchFlags>(0),
                                        nullptr, &error);
  if (error) {
    g_error_free(error);
    return true;
  }
  return matched;
}

// How much of the tree a parse may build: at most `conjuncts` paths and
// `leaves` tests over all of them. Past that, nothing more is built and the
// rest of the text is only checked, so that a text too large for the limits
// costs no more memory than the limits allow.
struct Budget {
  guint64 conjuncts;
  guint64 leaves;
  bool exceeded = false;
};

// One path of alternative[0, length): an EqualOp per level, then, unless
// any_depth, a NotEqualOp on the key after the last level. alternative is a
// working copy, and each level's name is cut off in place. *path gets the
// new path, or stays empty when the budget is spent (or is spent on the
// way); leaves counts the tests. false when a level is rejected.
bool parse_path(gchar *alternative, gsize length, const gchar *onvif_ns, const gchar *vendor_ns,
                bool any_depth, guint64 *leaves, Budget *budget, kolm::Ref<AndOp> *path) {
  if (!budget->exceeded) *path = kolm::Ref<AndOp>::adopt(and_op_new(nullptr));
  // The namespace of level n is its own prefix, or else that of the nearest
  // level before it that has one (the entries of topic_level_name_spaces,
  // found on the way).
  const gchar *name_space = nullptr;
  gint n = 0;
  gchar key[100];
  auto count = [&]() {
    ++*leaves;
    if (*leaves > budget->leaves) {
      budget->exceeded = true;
      path->reset();
    }
    return bool(*path);
  };
  TopicPieces levels(alternative, length, '/');
  const gchar *piece;
  gsize piece_length;
  while (levels.next(&piece, &piece_length)) {
    if (piece_length == 0 || !onvif_ns) return false;
    TopicLevel level = topic_level_split(piece, piece_length);
    if (!topic_level_check(level, onvif_ns, vendor_ns, n, &name_space)) return false;
    // A level must name something: "onvif:" leaves nothing once its prefix
    // is removed, and "." means "any depth" only as the "//." ending. Such
    // levels would also be written as empty or "." levels in the URL form,
    // which then no longer reads back.
    if (level.local_length == 0 || (level.local_length == 1 && level.local[0] == '.'))
      return false;
    // The closing test needs a key one past the last level.
    if (n == G_MAXINT) return false;
    if (count()) {
      alternative[piece - alternative + piece_length] = '\0';  // ends level.local
      g_snprintf(key, sizeof key, "topic%d", n);
      auto test = kolm::Ref<EqualOp>::adopt(equal_op_new(key, level.local, name_space));
      and_op_add(path->get(), EXPRESSION(test.get()));
    }
    ++n;
  }
  if (!any_depth && count()) {
    g_snprintf(key, sizeof key, "topic%d", n);
    auto end = kolm::Ref<NotEqualOp>::adopt(not_equal_op_new(key, nullptr, nullptr));
    and_op_add(path->get(), EXPRESSION(end.get()));
  }
  return true;
}

// A rejected text is rejected, whatever the budget.
template <typename T>
kolm::Ref<T> reject(Budget *budget) {
  budget->exceeded = false;
  return nullptr;
}

bool ends_with_any_depth(const gchar *text, gsize len) {
  return len >= 3 && memcmp(text + len - 3, "//.", 3) == 0;
}

kolm::Ref<OrOp> parse_concrete_set(const gchar *text, const gchar *onvif_ns,
                                   const gchar *vendor_ns, Budget *budget) {
  if (!text || !*text || rejected_by_pattern(text)) return nullptr;
  gsize total = strlen(text);
  kolm::GStr copy(g_strndup(text, total));
  // Made with the first path, so that a text checked past its budget
  // builds nothing at all.
  kolm::Ref<OrOp> result;
  guint64 conjuncts = 0, leaves = 0;
  // The pattern has ruled out empty alternatives: no leading, trailing or
  // doubled "|".
  TopicPieces alternatives(copy.get(), total, '|');
  const gchar *piece;
  gsize len;
  while (alternatives.next(&piece, &len)) {
    gchar *alternative = copy.get() + (piece - copy.get());
    bool any_depth = ends_with_any_depth(alternative, len);
    if (any_depth) len -= 3;
    if (++conjuncts > budget->conjuncts) budget->exceeded = true;
    kolm::Ref<AndOp> path;
    if (!parse_path(alternative, len, onvif_ns, vendor_ns, any_depth, &leaves, budget, &path))
      return reject<OrOp>(budget);
    if (budget->exceeded) {
      result.reset();  // what was built is of no use any more
    } else {
      if (!result) result = kolm::Ref<OrOp>::adopt(or_op_new(nullptr));
      or_op_add(result.get(), EXPRESSION(path.get()));
    }
  }
  if (budget->exceeded) return nullptr;
  return result;
}

kolm::Ref<AndOp> parse_concrete(const gchar *text, const gchar *onvif_ns, const gchar *vendor_ns,
                                Budget *budget) {
  if (!text || !*text || rejected_by_pattern(text) || strchr(text, '|')) return nullptr;
  gsize total = strlen(text);
  kolm::GStr copy(g_strndup(text, total));
  if (budget->conjuncts < 1) budget->exceeded = true;
  kolm::Ref<AndOp> path;
  guint64 leaves = 0;
  if (!parse_path(copy.get(), total, onvif_ns, vendor_ns, false, &leaves, budget, &path))
    return reject<AndOp>(budget);
  if (budget->exceeded) return nullptr;
  return path;
}

}  // namespace

Expression *topic_parse_concrete_set(const gchar *text, const gchar *onvif_ns,
                                     const gchar *vendor_ns) {
  Budget budget{G_MAXUINT64, G_MAXUINT64};
  return EXPRESSION(parse_concrete_set(text, onvif_ns, vendor_ns, &budget).release());
}

Expression *topic_parse_concrete(const gchar *text, const gchar *onvif_ns,
                                 const gchar *vendor_ns) {
  Budget budget{G_MAXUINT64, G_MAXUINT64};
  return EXPRESSION(parse_concrete(text, onvif_ns, vendor_ns, &budget).release());
}

Expression *topic_parse_concrete_set_within(const gchar *text, const gchar *onvif_ns,
                                            const gchar *vendor_ns, guint64 max_conjuncts,
                                            guint64 max_leaves, gboolean *too_large) {
  Budget budget{max_conjuncts, max_leaves};
  Expression *tree = EXPRESSION(parse_concrete_set(text, onvif_ns, vendor_ns, &budget).release());
  *too_large = !tree && budget.exceeded;
  return tree;
}

Expression *topic_parse_concrete_within(const gchar *text, const gchar *onvif_ns,
                                        const gchar *vendor_ns, guint64 max_conjuncts,
                                        guint64 max_leaves, gboolean *too_large) {
  Budget budget{max_conjuncts, max_leaves};
  Expression *tree = EXPRESSION(parse_concrete(text, onvif_ns, vendor_ns, &budget).release());
  *too_large = !tree && budget.exceeded;
  return tree;
}
