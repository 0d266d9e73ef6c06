// SPDX-License-Identifier: LGPL-2.1-or-later
// Topic text as stored: trimmed, and the client's prefixes rewritten to the
// library's namespace names.
#include <cstring>

#include "topic/topic.h"

namespace {

bool is_xml_space(gchar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where the rewritten text goes: counted first, then written into a string
// of exactly its length.
struct Counter {
  gsize n = 0;
  void append(const gchar *, gsize len) { n += len; }
  void append(const gchar *s) { n += strlen(s); }
  void append_c(gchar) { ++n; }
};

// Has no bounds check: it relies on Counter having seen exactly the same appends, so both need the
// same set of methods.
struct Writer {
  gchar *at;
  void append(const gchar *s, gsize len) {
    memcpy(at, s, len);
    at += len;
  }
  void append(const gchar *s) { append(s, strlen(s)); }
  void append_c(gchar c) { *at++ = c; }
};

// Rewrites one alternative (text[0, len)) level by level into out.
template <typename Out>
void rewrite_alternative(Out &out, const gchar *text, gsize len, const gchar *onvif_prefix,
                         const gchar *vendor_prefix) {
  TopicPieces levels(text, len, '/');
  const gchar *piece;
  gsize piece_len;
  while (levels.next(&piece, &piece_len)) {
    TopicLevel level = topic_level_split(piece, piece_len);
    if (level.prefix_length > 0) {
      // The prefix is a view with no terminator, so it is compared by length. The onvif name is
      // tried first and wins if both prefixes are equal; an undeclared prefix is copied unchanged.
      if (topic_prefix_is(onvif_prefix, level.text, level.prefix_length))
        out.append(KOLM_NS_ONVIF);
      else if (topic_prefix_is(vendor_prefix, level.text, level.prefix_length))
        out.append(KOLM_NS_VENDOR);
      else
        out.append(level.text, level.prefix_length);
      out.append_c(':');
    }
    // Supplies the second slash of "//.", as the empty level before the "." wrote nothing: "a//."
    // gives "a/", then nothing, then "/.".
    if (level.local_length == 1 && level.local[0] == '.') {
      out.append("/.", 2);
    } else if (level.local_length > 0) {
      out.append(level.local, level.local_length);
      // The slash is written after a named level, not before the next, so an empty level adds
      // none: "a//b" becomes "a/b", while a trailing "/" stays.
      if (levels.more()) out.append_c('/');
    }
  }
}

// Runs once per pass and must make the same appends for either Out, so nothing here may depend on
// what was written.
template <typename Out>
void rewrite(Out &out, const gchar *expression, gsize total, const gchar *onvif_prefix,
             const gchar *vendor_prefix) {
  TopicPieces alternatives(expression, total, '|');
  const gchar *alternative;
  gsize len;
  bool first = true;
  while (alternatives.next(&alternative, &len)) {
    if (!first) out.append_c('|');
    first = false;
    rewrite_alternative(out, alternative, len, onvif_prefix, vendor_prefix);
  }
}

}  // namespace

gchar *topic_prefix_of(const gchar *level) {
  g_return_val_if_fail(level != nullptr, nullptr);
  TopicLevel split = topic_level_split(level, strlen(level));
  if (split.prefix_length == 0) return nullptr;
  return g_strndup(level, split.prefix_length);
}

gchar *topic_expression_rewrite(const gchar *expression, const gchar *onvif_prefix,
                                const gchar *vendor_prefix) {
  return topic_expression_rewrite_length(expression, strlen(expression), onvif_prefix,
                                         vendor_prefix);
}

gchar *topic_expression_rewrite_length(const gchar *expression, gsize total,
                                       const gchar *onvif_prefix, const gchar *vendor_prefix) {
  // Level by level this text would lose a slash and come out as "/.".
  if (total == 3 && memcmp(expression, "//.", 3) == 0) return g_strdup("//.");
  Counter counter;
  rewrite(counter, expression, total, onvif_prefix, vendor_prefix);
  // A rewritten prefix can lengthen the text: with "t" as onvif_prefix, "t:a" (3 bytes) becomes
  // "onvif:a" (7), plus one for the terminator. The caller frees the result with g_free.
  auto *text = static_cast<gchar *>(g_malloc(counter.n + 1));
  Writer writer{text};
  rewrite(writer, expression, total, onvif_prefix, vendor_prefix);
  *writer.at = '\0';
  return text;
}

const gchar *topic_expression_trim(const gchar *text, gsize *length) {
  const gchar *start = text;
  while (is_xml_space(*start)) ++start;
  // For text that is all white space, start is already at the terminator, so the length is 0.
  const gchar *end = start + strlen(start);
  while (end > start && is_xml_space(end[-1])) --end;
  *length = end - start;
  // Trailing white space still follows the returned length, so callers must use *length and not
  // strlen.
  return start;
}
