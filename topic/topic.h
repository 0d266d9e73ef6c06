// SPDX-License-Identifier: LGPL-2.1-or-later
// Topic expressions: validation of both dialects and their trees over the
// topic-level keys topic0, topic1, ...
#pragma once

#include <glib.h>

#include <cstring>

#include "expression/expression.h"

// Namespace names that client prefixes are rewritten to.
#define KOLM_NS_ONVIF "onvif"
#define KOLM_NS_VENDOR "velk"

// The pieces of text[0, length) between separators: the alternatives of a
// topic text at "|", the levels of an alternative at "/". An empty text has
// none; any other has one more than it has separators, empty ones included.
// With topic_level_split below, this is the only code that cuts topic text.
class TopicPieces {
 public:
  TopicPieces(const gchar *text, gsize length, gchar separator)
      : at_(text), end_(text + length), separator_(separator), done_(length == 0) {}

  // The next piece, or false after the last.
  bool next(const gchar **piece, gsize *length) {
    if (done_) return false;
    const auto *cut = static_cast<const gchar *>(memchr(at_, separator_, end_ - at_));
    const gchar *piece_end = cut ? cut : end_;
    *piece = at_;
    *length = piece_end - at_;
    if (cut)
      at_ = cut + 1;
    else
      done_ = true;
    return true;
  }
  // Whether a separator followed the piece last returned.
  bool more() const { return !done_; }

 private:
  const gchar *at_;
  const gchar *end_;
  gchar separator_;
  bool done_;
};

// One topic level as a view into its text, cut at its first ":".
struct TopicLevel {
  const gchar *text;
  gsize length;
  bool has_colon;
  gsize prefix_length;  // the bytes before the first ":"; 0 without one
  const gchar *local;   // what follows the first ":", or the whole level
  gsize local_length;
};

inline TopicLevel topic_level_split(const gchar *text, gsize length) {
  const auto *colon = static_cast<const gchar *>(memchr(text, ':', length));
  if (!colon) return {text, length, false, 0, text, length};
  gsize prefix_length = colon - text;
  return {text, length, true, prefix_length, colon + 1, length - prefix_length - 1};
}

// Whether name (absent names nothing) is the prefix text[0, length).
inline bool topic_prefix_is(const gchar *name, const gchar *text, gsize length) {
  return name && strlen(name) == length && memcmp(name, text, length) == 0;
}

// Checks level number n against the declared names: the first level must
// carry a prefix, and without a vendor name only the first level may. A
// level with a second ":" is refused (its local name would hold a ":").
// When the level carries a prefix, *name_space becomes the name it is.
bool topic_level_check(const TopicLevel &level, const gchar *onvif_ns, const gchar *vendor_ns,
                       gint n, const gchar **name_space);

// The text before the first ":" of one topic level, as a new string, or
// nullptr when the level has no ":" or starts with one.
gchar *topic_prefix_of(const gchar *level);

// The text stored for a topic expression: declared prefixes become "onvif"
// and "velk", empty levels disappear. onvif_prefix and vendor_prefix are the
// client's prefixes, either may be absent.
gchar *topic_expression_rewrite(const gchar *expression, const gchar *onvif_prefix,
                                const gchar *vendor_prefix);
// The same for expression[0, length), which need not end there.
gchar *topic_expression_rewrite_length(const gchar *expression, gsize length,
                                       const gchar *onvif_prefix, const gchar *vendor_prefix);

// The text of a topic expression as added: leading and trailing XML white
// space (space, tab, CR, LF) removed. Returns a pointer into text and the
// length of what is left.
const gchar *topic_expression_trim(const gchar *text, gsize *length);

// Whether the validation of both dialects rejects text[0, length): a byte
// other than ASCII letters, digits and "_.-/|:", a ":" that does not follow
// a name character or ends the text, "||", or a "|" at either end.
bool topic_text_rejected(const gchar *text, gsize length);

// ConcreteSet dialect: an OrOp with one AndOp per alternative, or nullptr
// when the text is rejected. onvif_ns and vendor_ns are the namespace names
// the client declared ("onvif", "velk"), either may be absent.
Expression *topic_parse_concrete_set(const gchar *text, const gchar *onvif_ns,
                                     const gchar *vendor_ns);
// Concrete dialect: one AndOp, or nullptr when the text is rejected.
Expression *topic_parse_concrete(const gchar *text, const gchar *onvif_ns,
                                 const gchar *vendor_ns);

// The same, building at most max_conjuncts paths of at most max_leaves
// tests in all. A text that is valid but would need more gives nullptr with
// *too_large set; it is checked to its end all the same, building nothing
// more. An invalid text gives nullptr with *too_large cleared.
Expression *topic_parse_concrete_set_within(const gchar *text, const gchar *onvif_ns,
                                            const gchar *vendor_ns, guint64 max_conjuncts,
                                            guint64 max_leaves, gboolean *too_large);
Expression *topic_parse_concrete_within(const gchar *text, const gchar *onvif_ns,
                                        const gchar *vendor_ns, guint64 max_conjuncts,
                                        guint64 max_leaves, gboolean *too_large);

// Appends to out the URL form of a topic text, as written from its tree
// (topic_parse_concrete_set or topic_parse_concrete, by concrete_set)
// but without building it. FALSE, appending nothing, when the parser would
// reject the text.
gboolean topic_write_url_text(GString *out, const gchar *text, const gchar *onvif_ns,
                              const gchar *vendor_ns, gboolean concrete_set);

// Checks level number n and removes its prefix in place. TRUE if acceptable.
gboolean topic_strip_prefix(gchar *level, const gchar *onvif_ns, const gchar *vendor_ns, gint n);

// The namespace of each level of one alternative, as a new list of strings.
GSList *topic_level_name_spaces(const gchar *alternative);
void topic_name_space_list_free(GSList *list);
