// SPDX-License-Identifier: LGPL-2.1-or-later
// The two topic-expression parsers: validation, then one conjunction of
// level tests per path.
#include <cstring>
#include <memory>

#include "base/gstr.h"
#include "topic/topic.h"

// The validation of a topic text, written out by hand: it rejects exactly
// the texts in which the pattern
//   [^a-zA-Z0-9_.\-/\|:]+|[^a-zA-Z0-9_.\-:\|\/]+[a-zA-Z0-9_.\-]*:|
//   [^a-zA-Z0-9_.\-]:|(\|\|)|^:|:$|(\|)$|^(\|)
// matches anywhere, taken over bytes (tests/topic_test.cpp checks the two
// against each other). Its alternatives come down to: a byte outside the
// name characters, "/", "|" and ":" (which covers the second alternative
// too); a ":" first or after a byte that is no name character; "||"; a "|"
// first or last; a ":" last. ("$" would also match before a final newline,
// but a newline is refused anyway.)
namespace {

bool is_name_byte(guchar c) {
  return g_ascii_isalnum(c) || c == '_' || c == '.' || c == '-';
}

}  // namespace

bool topic_text_rejected(const gchar *text, gsize length) {
  if (length == 0) return false;
  const auto *p = reinterpret_cast<const guchar *>(text);
  if (p[0] == '|' || p[0] == ':' || p[length - 1] == '|' || p[length - 1] == ':') return true;
  for (gsize i = 0; i < length; ++i) {
    guchar c = p[i];
    if (is_name_byte(c) || c == '/') continue;
    if (c == ':') {
      if (!is_name_byte(p[i - 1])) return true;  // i > 0: checked above
    } else if (c == '|') {
      if (p[i + 1] == '|') return true;  // i + 1 < length: checked above
    } else {
      return true;
    }
  }
  return false;
}

namespace {

// "topic" and the level number, the platform's key for level n.
void format_level_key(gchar (&key)[100], gint n) {
  memcpy(key, "topic", 5);
  gchar digits[16];
  gint count = 0;
  guint v = static_cast<guint>(n);
  do {
    digits[count++] = static_cast<gchar>('0' + v % 10);
    v /= 10;
  } while (v);
  for (gint i = 0; i < count; ++i) key[5 + i] = digits[count - 1 - i];
  key[5 + count] = '\0';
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

// Walks the levels of one path, alternative[0, length): checks each and
// calls level(n, local, local_length, name_space) for it, with its local
// name and the namespace it has (its own prefix, or else that of the
// nearest level before it that has one: the entries of
// topic_level_name_spaces, found on the way). Returns the number of levels,
// or -1 when a level is rejected. Both the parser and the URL writer read
// paths through this, so they accept the same texts.
template <typename Level>
gint walk_path(const gchar *alternative, gsize length, const gchar *onvif_ns,
               const gchar *vendor_ns, Level &&level) {
  const gchar *name_space = nullptr;
  gint n = 0;
  TopicPieces levels(alternative, length, '/');
  const gchar *piece;
  gsize piece_length;
  while (levels.next(&piece, &piece_length)) {
    if (piece_length == 0 || !onvif_ns) return -1;
    TopicLevel split = topic_level_split(piece, piece_length);
    if (!topic_level_check(split, onvif_ns, vendor_ns, n, &name_space)) return -1;
    // A level must name something: "onvif:" leaves nothing once its prefix
    // is removed, and "." means "any depth" only as the "//." ending. Such
    // levels would also be written as empty or "." levels in the URL form,
    // which then no longer reads back.
    if (split.local_length == 0 || (split.local_length == 1 && split.local[0] == '.')) return -1;
    // The closing test needs a key one past the last level.
    if (n == G_MAXINT) return -1;
    level(n, split.local, split.local_length, name_space);
    ++n;
  }
  return n;
}

// One path of alternative[0, length): an EqualOp per level, then, unless
// any_depth, a NotEqualOp on the key after the last level. Each level's
// name is copied straight from the text. *path gets the new path, or stays
// empty when the budget is spent (or is spent on the way); leaves counts
// the tests. false when a level is rejected.
bool parse_path(const gchar *alternative, gsize length, const gchar *onvif_ns, const gchar *vendor_ns,
                bool any_depth, guint64 *leaves, Budget *budget, kolm::Ref<AndOp> *path) {
  if (!budget->exceeded) *path = kolm::Ref<AndOp>::adopt(and_op_new(nullptr));
  gchar key[100];
  auto count = [&]() {
    ++*leaves;
    if (*leaves > budget->leaves) {
      budget->exceeded = true;
      path->reset();
    }
    return bool(*path);
  };
  gint n = walk_path(alternative, length, onvif_ns, vendor_ns,
                     [&](gint level, const gchar *local, gsize local_length,
                         const gchar *name_space) {
                       if (!count()) return;
                       format_level_key(key, level);
                       auto test = kolm::Ref<EqualOp>::adopt(
                           equal_op_new_length(key, local, local_length, name_space));
                       and_op_add(path->get(), EXPRESSION(test.get()));
                     });
  if (n < 0) return false;
  if (!any_depth && count()) {
    format_level_key(key, n);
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
  if (!text || !*text) return nullptr;
  gsize total = strlen(text);
  if (topic_text_rejected(text, total)) return nullptr;
  // Made with the first path, so that a text checked past its budget
  // builds nothing at all.
  kolm::Ref<OrOp> result;
  guint64 conjuncts = 0, leaves = 0;
  // The pattern has ruled out empty alternatives: no leading, trailing or
  // doubled "|".
  TopicPieces alternatives(text, total, '|');
  const gchar *alternative;
  gsize len;
  while (alternatives.next(&alternative, &len)) {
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
  if (!text || !*text) return nullptr;
  gsize total = strlen(text);
  if (topic_text_rejected(text, total) || memchr(text, '|', total)) return nullptr;
  if (budget->conjuncts < 1) budget->exceeded = true;
  kolm::Ref<AndOp> path;
  guint64 leaves = 0;
  if (!parse_path(text, total, onvif_ns, vendor_ns, false, &leaves, budget, &path))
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

namespace {

// Appends the URL text of one path, as topic_tree_to_url_text writes it
// from the path's tree: the levels joined by "/", each preceded by its
// namespace and ":" where that changes, and "//." when the path is open
// below (or has no level at all).
bool write_path(GString *out, const gchar *alternative, gsize length, const gchar *onvif_ns,
                const gchar *vendor_ns, bool any_depth) {
  const gchar *last_name_space = nullptr;
  gint n = walk_path(alternative, length, onvif_ns, vendor_ns,
                     [&](gint level, const gchar *local, gsize local_length,
                         const gchar *name_space) {
                       if (level > 0) g_string_append_c(out, '/');
                       if (name_space && g_strcmp0(name_space, last_name_space) != 0) {
                         g_string_append(out, name_space);
                         g_string_append_c(out, ':');
                         last_name_space = name_space;
                       }
                       g_string_append_len(out, local, static_cast<gssize>(local_length));
                     });
  if (n < 0) return false;
  if (any_depth || n == 0) g_string_append(out, "//.");
  return true;
}

}  // namespace

gboolean topic_write_url_text(GString *out, const gchar *text, const gchar *onvif_ns,
                              const gchar *vendor_ns, gboolean concrete_set) {
  g_return_val_if_fail(out != nullptr, FALSE);
  if (!text || !*text) return FALSE;
  gsize total = strlen(text);
  if (topic_text_rejected(text, total)) return FALSE;
  gsize start = out->len;
  auto reject = [out, start]() {
    g_string_truncate(out, start);
    return FALSE;
  };
  if (!concrete_set) {
    if (memchr(text, '|', total)) return FALSE;
    if (!write_path(out, text, total, onvif_ns, vendor_ns, false)) return reject();
    return TRUE;
  }
  TopicPieces alternatives(text, total, '|');
  const gchar *piece;
  gsize len;
  bool first = true;
  while (alternatives.next(&piece, &len)) {
    if (!first) g_string_append_c(out, '|');
    first = false;
    bool any_depth = ends_with_any_depth(piece, len);
    if (any_depth) len -= 3;
    if (!write_path(out, piece, len, onvif_ns, vendor_ns, any_depth)) return reject();
  }
  return TRUE;
}
