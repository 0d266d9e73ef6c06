// SPDX-License-Identifier: LGPL-2.1-or-later
// Hints at the mistakes behind a refused filter, for the client's fault.
//
// A hint speaks only of what the error reports: the record it names (the
// first one without a tree that was not merely too large, since
// conversions stop at the first record that fails) and, for content, the
// position in its message. The error is checked to be the one that record
// gives, or for the verdicts on the whole filter the one its conversion
// gives, so an error of another filter gets no hint. Every check is as
// bounded as the conversion: content is parsed again without building.
#include <cstdio>
#include <cstring>

#include "content/content.h"
#include "expression/type_register.h"
#include "filter/filter.h"
#include "filter/subscription.h"
#include "base/gstr.h"
#include "filter/messages.h"

namespace {

const char *const kTopicDialects[] = {KOLM_DIALECT_CONCRETE_SET, KOLM_DIALECT_CONCRETE, nullptr};
const char *const kContentDialects[] = {KOLM_DIALECT_ITEM_FILTER,
                                        KOLM_DIALECT_ITEM_FILTER_URLENCODED, nullptr};

// The record a conversion (or a URL writing) failed at: the first that has
// no tree, other than those found well formed but too large for one.
template <typename T>
T *first_failed(GSList *list) {
  for (GSList *l = list; l; l = l->next) {
    auto *record = static_cast<T *>(l->data);
    if (!record->tree && !record->too_large) return record;
  }
  return nullptr;
}

// The same for topic records, the pending URL topics included.
TopicExpression *first_failed_topic(KolmFilter *filter) {
  if (TopicExpression *r = first_failed<TopicExpression>(filter->topic_expressions)) return r;
  return filter->url_topics ? filter->url_topics->failed : nullptr;
}

bool differs_only_in_case_or_slash(const char *dialect, const char *uri) {
  size_t n = strlen(dialect);
  if (n > 0 && dialect[n - 1] == '/') --n;
  return g_ascii_strncasecmp(dialect, uri, n) == 0 && uri[n] == '\0';
}

bool is_one_of(const char *dialect, const char *const *uris) {
  for (const char *const *u = uris; *u; ++u)
    if (strcmp(dialect, *u) == 0) return true;
  return false;
}

gchar *hint_dialect(const gchar *dialect, const char *const *uris, const char *const *others,
                    const char *kind) {
  if (!dialect || !*dialect)
    return g_strdup_printf("the %s came without a dialect; give %s or %s", kind, uris[0], uris[1]);
  for (const char *const *u = uris; *u; ++u)
    if (differs_only_in_case_or_slash(dialect, *u))
      return g_strdup_printf("dialects are compared byte for byte; did you mean %s ?", *u);
  if (is_one_of(dialect, others))
    return g_strdup_printf("%s is a dialect for the other kind of filter; a %s takes %s or %s",
                           dialect, kind, uris[0], uris[1]);
  return g_strdup_printf("this %s dialect is not supported; the supported ones are %s and %s",
                         kind, uris[0], uris[1]);
}

// The hint for a function or an operator of XPath: `before` (a function's
// name, or a quote and the operator) and then `after`.
gchar *not_in_language(const char *before, const char *after) {
  return g_strdup_printf("%s%s is XPath that the ItemFilter language does not take; it has only "
                         "boolean(//SimpleItem[...]) terms with @Name and @Value tests, joined by "
                         "and, or and not(...)",
                         before, after);
}

const char kTopicCharacters[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-/|:";

// The hint for a stored topic text that did not parse.
gchar *hint_topic(const TopicExpression *record, bool from_url_params) {
  const gchar *t = record->expression;
  if (!t) return g_strdup("the topic expression was added without text (NULL)");
  if (!*t) return g_strdup("the topic expression is empty (or only white space)");
  if (strpbrk(t, " \t\r\n"))
    return g_strdup("the topic expression holds white space (around '|' or inside a path); "
                    "topic expressions take none");
  if (strchr(t, '*'))
    return g_strdup("topic expressions have no '*' wildcard: end a path in //. for a topic and "
                    "every topic below it, or join the topics you want with '|'");
  size_t good = strspn(t, kTopicCharacters);
  if (t[good]) {
    guchar c = t[good];
    if (c >= 0x21 && c < 0x7f)
      return g_strdup_printf("'%c' cannot appear in a topic expression, which holds only ASCII "
                             "letters, digits and _ . - / | :",
                             c);
    return g_strdup("a byte outside ASCII cannot appear in a topic expression, which holds only "
                    "ASCII letters, digits and _ . - / | :");
  }
  if (!record->onvif_prefix && strcmp(t, "//.") != 0)
    return g_strdup("no prefix was declared for the ONVIF topic namespace "
                    "(" KOLM_TOPIC_NAMESPACE_ONVIF "), so no topic path can be read");
  if (g_strcmp0(record->dialect, KOLM_DIALECT_CONCRETE) == 0 &&
      (strchr(t, '|') || strstr(t, "//.")))
    return g_strdup("the Concrete dialect takes one path, without '|' or '//.'; "
                    "those need the ConcreteSet dialect, " KOLM_DIALECT_CONCRETE_SET);

  gchar *hint = nullptr;
  TopicPieces alternatives(t, strlen(t), '|');
  const gchar *alternative;
  gsize alternative_length;
  while (!hint && alternatives.next(&alternative, &alternative_length)) {
    TopicPieces levels(alternative, alternative_length, '/');
    const gchar *piece;
    gsize length;
    for (bool first = true; !hint && levels.next(&piece, &length); first = false) {
      if (length == 0 || (length == 1 && piece[0] == '.')) continue;
      TopicLevel level = topic_level_split(piece, length);
      if (!level.has_colon) {
        int n = static_cast<int>(length);
        if (first && from_url_params)
          hint = g_strdup_printf("the first level '%.*s' needs a prefix: onvif:%.*s, or velk:%.*s "
                                 "for the vendor's topics",
                                 n, piece, n, piece, n, piece);
        else if (first)
          hint = g_strdup_printf("the first level '%.*s' needs the prefix the client declared "
                                 "for the ONVIF topic namespace, as in tns1:%.*s",
                                 n, piece, n, piece);
        continue;
      }
      if (level.prefix_length == 0) continue;
      int n = static_cast<int>(level.prefix_length);
      bool declared = topic_prefix_is(record->onvif_prefix, piece, level.prefix_length) ||
                      topic_prefix_is(record->vendor_prefix, piece, level.prefix_length);
      if (!declared && from_url_params)
        hint = g_strdup_printf("prefix '%.*s' is not one of the URL form's prefixes, onvif and "
                               "velk",
                               n, piece);
      else if (!declared)
        hint = g_strdup_printf("prefix '%.*s' is not one the client declared for the ONVIF or "
                               "the vendor topic namespace",
                               n, piece);
      else if (!first && !record->vendor_prefix)
        hint = g_strdup("without a declared vendor prefix only the first level may carry a "
                        "prefix");
    }
  }
  if (hint) return hint;
  if (g_str_has_suffix(t, "/"))
    return g_strdup("a topic expression may not end in '/'; write //. to match every topic below");
  return nullptr;
}

bool is_word_char(char c) { return g_ascii_isalnum(c) || c == '_' || c == '-' || c == '.'; }

// The hint for the character at which a content parse stopped: at is the
// start of the token the message names, inside text.
gchar *hint_content_at(const gchar *text, const gchar *at) {
  if (!*at) return nullptr;  // the text ended early: nothing to point at
  static const char *const typographic[] = {"\xe2\x80\x9c", "\xe2\x80\x9d", "\xe2\x80\x98",
                                            "\xe2\x80\x99", nullptr};
  for (const char *const *q = typographic; *q; ++q)
    if (g_str_has_prefix(at, *q))
      return g_strdup("typographic quotes; the ItemFilter language takes plain double quotes (\")");
  if (*at == '\'')
    return g_strdup("single quotes; the ItemFilter language takes double quotes (\") only");
  static const char *const escapes[] = {"&quot;", "&#34;", "&#x22;", "&apos;", "&#39;", nullptr};
  for (const char *const *e = escapes; *e; ++e)
    if (g_str_has_prefix(at, *e))
      return g_strdup_printf("%s is an XML escape that was not undone (the text was escaped "
                             "twice); the filter needs a plain double quote (\")",
                             *e);
  if (at[0] == '%' && g_ascii_isxdigit(at[1]) && g_ascii_isxdigit(at[2]))
    return g_strdup_printf("%.3s is still there after decoding: the text was percent-encoded "
                           "twice",
                           at);
  const gchar *before = at;
  while (before > text && g_ascii_isspace(before[-1])) --before;
  if (before > text && before[-1] == '=' && *at != '"')
    return g_strdup("the value after '=' needs double quotes, as in @Value=\"true\"");

  // A word: a function name, an axis, or a keyword in the wrong case.
  const gchar *end = at;
  if (*end == '@') ++end;
  while (is_word_char(*end) || *end == ':') ++end;
  if (end > at && (end - at > 1 || *at != '@')) {
    kolm::GStr word_text(g_strndup(at, end - at));
    const gchar *word = word_text.get();
    static const char *const keywords[] = {"and", "or", "not", "boolean", "@Name", "@Value",
                                           nullptr};
    for (const char *const *k = keywords; *k; ++k)
      if (g_ascii_strcasecmp(word, *k) == 0 && strcmp(word, *k) != 0)
        return g_strdup_printf("keywords are case-sensitive: write %s, not %s", *k, word);
    const gchar *next = end;
    while (g_ascii_isspace(*next)) ++next;
    if (*next == '(' && strcmp(word, "boolean") != 0 && strcmp(word, "not") != 0)
      return not_in_language(word, "()");
    if (const gchar *axis = strstr(word, "::"))
      return g_strdup_printf("the axis %.*s:: is XPath that the ItemFilter language does not take",
                             static_cast<int>(axis - word), word);
  }
  if (strchr("/!<>|*$,+", *at) || g_ascii_isdigit(*at)) {
    gchar construct[] = {'\'', *at, '\0', '\0'};
    if ((*at == '!' || *at == '<' || *at == '>') && at[1] == '=') construct[2] = '=';
    return not_in_language(construct, "'");
  }
  return nullptr;
}

gchar *hint_content(const MessageContent *record, const GError *error) {
  if (!record->content)
    return g_strcmp0(error->message, KOLM_MSG_CONTENT_ABSENT) == 0
               ? g_strdup("the message content was added without text (NULL)")
               : nullptr;
  // The same parse again must give the same message, or the error is not
  // this record's.
  gchar *message = nullptr;
  // Decoded URL-encoded text is read to its length: a decoded %00 is a
  // character there, as in the conversion.
  gsize length = record->decoded ? record->decoded_length : strlen(record->content);
  gboolean too_large = FALSE;
  // With no room for a leaf nothing is built; the message is the same.
  Expression *none = content_filter_parse_within(record->content, length, 0, &too_large, &message);
  if (none) expression_unref(none);
  bool same = g_strcmp0(message, error->message) == 0;
  g_free(message);
  if (!same) return nullptr;
  // A term whose item test lacks its predicate, as in boolean(//tt:ElementItem).
  if (g_str_has_suffix(error->message, ", expecting ["))
    return g_strdup("an item test (//SimpleItem, //ElementItem) takes a predicate in brackets, "
                    "as in //SimpleItem[@Name=\"IsMotion\"]");
  unsigned long position = 0;
  if (sscanf(error->message, "around character %lu", &position) != 1 || position == 0 ||
      position - 1 > length)
    return nullptr;
  if (position - 1 < length && record->content[position - 1] == '\0')
    return g_strdup("the decoded text holds a NUL byte (%00), which the language does not have");
  if (position - 1 > strlen(record->content)) return nullptr;
  return hint_content_at(record->content, record->content + position - 1);
}

// Whether converting the filter gives this verdict on the whole of it (no
// match, too complex). Asked only when every record has a tree or was found
// well formed, so the conversion parses nothing that did not parse, and
// costs what the conversion that gave the error cost.
bool conversion_gives(KolmFilter *filter, const GError *error,
                      kolm::Conjunction::Excess *excess = nullptr) {
  if (first_failed_topic(filter) ||
      first_failed<MessageContent>(filter->message_contents))
    return false;
  GError *own = nullptr;
  if (kolm::filter_to_subscription(filter, nullptr, &own, excess)) return false;
  bool same = own->code == error->code && strcmp(own->message, error->message) == 0;
  g_error_free(own);
  return same;
}

}  // namespace

gchar *kolm_filter_explain_error(KolmFilter *filter, const GError *error) noexcept {
  g_return_val_if_fail(filter != nullptr, nullptr);
  g_return_val_if_fail(error != nullptr, nullptr);
  // An error set without a message is none the library gives.
  if (error->domain != KOLM_ERROR || !error->message) return nullptr;
  // Hints parse texts again, which needs the node classes.
  if (!kolm::node_types_ready(nullptr)) return nullptr;

  switch (error->code) {
    case KOLM_ERROR_TOPIC_DIALECT_NOT_SUPPORTED: {
      auto *r = first_failed_topic(filter);
      if (!r || !r->expression) return nullptr;
      kolm::GStr expected(r->dialect && *r->dialect
                              ? g_strdup_printf(KOLM_MSG_TOPIC_DIALECT, r->dialect)
                              : g_strdup(KOLM_MSG_TOPIC_DIALECT_NULL));
      if (strcmp(expected.get(), error->message) != 0) return nullptr;
      return hint_dialect(r->dialect, kTopicDialects, kContentDialects, "topic expression");
    }
    case KOLM_ERROR_CONTENT_DIALECT_NOT_SUPPORTED: {
      if (first_failed_topic(filter)) return nullptr;
      auto *r = first_failed<MessageContent>(filter->message_contents);
      if (!r || !r->content) return nullptr;
      kolm::GStr expected(
          g_strdup_printf(KOLM_MSG_CONTENT_DIALECT, r->dialect ? r->dialect : KOLM_NULL_TEXT));
      if (strcmp(expected.get(), error->message) != 0) return nullptr;
      return hint_dialect(r->dialect, kContentDialects, kTopicDialects, "message content filter");
    }
    case KOLM_ERROR_TOPIC_PARSE_FAILED: {
      auto *r = first_failed_topic(filter);
      if (!r) return nullptr;
      kolm::GStr expected(
          g_strdup_printf(KOLM_MSG_TOPIC_PARSE, r->expression ? r->expression : KOLM_NULL_TEXT));
      if (strcmp(expected.get(), error->message) != 0) return nullptr;
      return hint_topic(r, filter->from_url_params);
    }
    case KOLM_ERROR_CONTENT_PARSE_FAILED: {
      if (first_failed_topic(filter)) return nullptr;
      auto *r = first_failed<MessageContent>(filter->message_contents);
      return r ? hint_content(r, error) : nullptr;
    }
    case KOLM_ERROR_NO_MATCH:
      if (strcmp(error->message, KOLM_MSG_NO_MATCH) != 0 || !conversion_gives(filter, error))
        return nullptr;
      return g_strdup("no event can match: e.g. two @Name (or two @Value) tests joined by 'and' "
                      "in one predicate, or a //ElementItem term, which never matches");
    case KOLM_ERROR_FILTER_TOO_COMPLEX: {
      using Excess = kolm::Conjunction::Excess;
      Excess excess = Excess::kNone;
      if (strcmp(error->message, KOLM_MSG_TOO_COMPLEX) != 0 ||
          !conversion_gives(filter, error, &excess))
        return nullptr;
      switch (excess) {
        case Excess::kConjuncts:
          return g_strdup_printf("the alternatives multiply out to more than %d conjunctions; "
                                 "split the subscription",
                                 KOLM_MAX_CONJUNCTS);
        case Excess::kTestsInOne:
          return g_strdup_printf("a single conjunction holds more than %d tests (topic levels "
                                 "and item tests); split the subscription",
                                 KOLM_MAX_LEAVES);
        default:
          return g_strdup_printf("the conjunctions hold more than %d tests in all (topic "
                                 "levels and item tests, counted in each conjunction they "
                                 "multiply into); split the subscription",
                                 KOLM_MAX_LEAVES);
      }
    }
    default:
      return nullptr;
  }
}
