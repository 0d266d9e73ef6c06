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

struct NameSpaceListFree {
  void operator()(GSList *list) const { topic_name_space_list_free(list); }
};
using NameSpaceList = std::unique_ptr<GSList, NameSpaceListFree>;

// One path: an EqualOp per level, then, unless any_depth, a NotEqualOp on the
// key after the last level. alternative is a working copy and is cut up in
// place. nullptr when a level is rejected.
AndOp *parse_path(gchar *alternative, const gchar *onvif_ns, const gchar *vendor_ns,
                  bool any_depth) {
  NameSpaceList name_spaces(topic_level_name_spaces(alternative));
  auto path = kolm::Ref<AndOp>::adopt(and_op_new(nullptr));
  // Entry n of the list is the namespace of level n; walking the list along
  // with the levels keeps long paths linear.
  GSList *entry = name_spaces.get();
  gint n = 0;
  gchar key[100];
  gchar *level = alternative;
  bool more = *alternative != '\0';  // an empty text has no levels
  while (more) {
    gchar *slash = strchr(level, '/');
    more = slash != nullptr;
    if (slash) *slash = '\0';
    if (*level == '\0' || !onvif_ns || !topic_strip_prefix(level, onvif_ns, vendor_ns, n))
      return nullptr;
    // A level must name something: "onvif:" leaves nothing once its prefix
    // is removed, and "." means "any depth" only as the "//." ending. Such
    // levels would also be written as empty or "." levels in the URL form,
    // which then no longer reads back.
    if (*level == '\0' || strcmp(level, ".") == 0) return nullptr;
    // The closing test needs a key one past the last level.
    if (n == G_MAXINT) return nullptr;
    g_snprintf(key, sizeof key, "topic%d", n);
    auto test = kolm::Ref<EqualOp>::adopt(
        equal_op_new(key, level, entry ? static_cast<const gchar *>(entry->data) : nullptr));
    and_op_add(path.get(), EXPRESSION(test.get()));
    if (entry) entry = entry->next;
    ++n;
    if (slash) level = slash + 1;
  }
  if (!any_depth) {
    g_snprintf(key, sizeof key, "topic%d", n);
    auto end = kolm::Ref<NotEqualOp>::adopt(not_equal_op_new(key, nullptr, nullptr));
    and_op_add(path.get(), EXPRESSION(end.get()));
  }
  return path.release();
}

bool ends_with_any_depth(const gchar *text, size_t len) {
  return len >= 3 && memcmp(text + len - 3, "//.", 3) == 0;
}

}  // namespace

Expression *topic_parse_concrete_set(const gchar *text, const gchar *onvif_ns,
                                     const gchar *vendor_ns) {
  if (!text || !*text || rejected_by_pattern(text)) return nullptr;
  kolm::GStr copy(g_strdup(text));
  auto result = kolm::Ref<OrOp>::adopt(or_op_new(nullptr));
  // The pattern has ruled out empty alternatives: no leading, trailing or
  // doubled "|".
  gchar *alternative = copy.get();
  for (;;) {
    gchar *bar = strchr(alternative, '|');
    if (bar) *bar = '\0';
    size_t len = bar ? static_cast<size_t>(bar - alternative) : strlen(alternative);
    bool any_depth = ends_with_any_depth(alternative, len);
    if (any_depth) alternative[len - 3] = '\0';
    auto path = kolm::Ref<AndOp>::adopt(parse_path(alternative, onvif_ns, vendor_ns, any_depth));
    if (!path) return nullptr;
    or_op_add(result.get(), EXPRESSION(path.get()));
    if (!bar) break;
    alternative = bar + 1;
  }
  return EXPRESSION(result.release());
}

Expression *topic_parse_concrete(const gchar *text, const gchar *onvif_ns,
                                 const gchar *vendor_ns) {
  if (!text || !*text || rejected_by_pattern(text) || strchr(text, '|')) return nullptr;
  kolm::GStr copy(g_strdup(text));
  return EXPRESSION(parse_path(copy.get(), onvif_ns, vendor_ns, false));
}
