// SPDX-License-Identifier: LGPL-2.1-or-later
// The filter object: records in the order added.
#include "filter/filter.h"

#include <cstring>

#include "base/gstr.h"
#include "base/slist.h"
#include "topic/topic.h"

namespace {

// The addresses in this table act as marks: dialect_copy hands them out and dialect_free
// recognises them, so both must go through the same array.
const gchar *const kDialects[] = {KOLM_DIALECT_CONCRETE_SET, KOLM_DIALECT_CONCRETE,
                                  KOLM_DIALECT_ITEM_FILTER, KOLM_DIALECT_ITEM_FILTER_URLENCODED};

}  // namespace

// A known dialect is matched by its text but returned as the table's own pointer, so such a record
// costs no allocation. Null stays null, and the result must be released with dialect_free, not
// g_free.
const gchar *dialect_copy(const gchar *dialect) {
  if (!dialect) return nullptr;
  for (const gchar *known : kDialects)
    if (strcmp(dialect, known) == 0) return known;
  return g_strdup(dialect);
}

void dialect_free(const gchar *dialect) {
  // Compared by address, not by text: only pointers that came from dialect_copy may be passed in.
  // An equal string constant at another address would reach g_free. Null matches no entry and
  // g_free ignores it.
  for (const gchar *known : kDialects)
    if (dialect == known) return;
  g_free(const_cast<gchar *>(dialect));
}

namespace {

// The namespace names a record stores are always these two constants, or
// absent; they are not copied.
const gchar *onvif_name(const gchar *name) { return name ? KOLM_NS_ONVIF : nullptr; }
const gchar *vendor_name(const gchar *name) { return name ? KOLM_NS_VENDOR : nullptr; }

// Takes ownership of expression, while the dialect goes through dialect_copy. The zeroed
// allocation leaves tree absent and the flags FALSE, which is the state of a record not parsed
// yet.
TopicExpression *topic_expression_take(const gchar *onvif_prefix, const gchar *vendor_prefix,
                                       const gchar *dialect, gchar *expression) {
  TopicExpression *record = g_new0(TopicExpression, 1);
  record->onvif_prefix = onvif_name(onvif_prefix);
  record->vendor_prefix = vendor_name(vendor_prefix);
  record->dialect = dialect_copy(dialect);
  record->expression = expression;
  return record;
}

}  // namespace

// Stores a copy of the text as given, without the trimming and prefix rewriting that
// kolm_filter_add_topic_expression does first.
TopicExpression *topic_expression_new(const gchar *onvif_prefix, const gchar *vendor_prefix,
                                      const gchar *dialect, const gchar *expression) {
  return topic_expression_take(onvif_prefix, vendor_prefix, dialect, g_strdup(expression));
}

void topic_expression_free(TopicExpression *record) {
  if (!record) return;
  dialect_free(record->dialect);
  g_free(record->expression);
  // The record holds just one reference, so a tree still referenced elsewhere outlives it.
  if (record->tree) expression_unref(record->tree);
  g_free(record);
}

MessageContent *message_content_new(const gchar *dialect, const gchar *content) {
  MessageContent *record = g_new0(MessageContent, 1);
  record->dialect = dialect_copy(dialect);
  record->content = g_strdup(content);
  return record;
}

void message_content_free(MessageContent *record) {
  if (!record) return;
  dialect_free(record->dialect);
  g_free(record->content);
  if (record->tree) expression_unref(record->tree);
  g_free(record);
}

// Leaves *piece where it is and sets only *next. For "a,b" the length is 1 and *next points at
// "b"; for "a," *next points at the terminator, so an empty last piece still follows.
gsize url_topic_piece(const gchar **piece, const gchar **next) {
  const gchar *comma = strchr(*piece, ',');
  gsize length = comma ? static_cast<gsize>(comma - *piece) : strlen(*piece);
  *next = comma ? comma + 1 : nullptr;
  return length;
}

TopicExpression *url_topic_record(const gchar *piece, gsize length) {
  gsize trimmed = 0;
  // The copy ends the piece with a NUL, so trimming cannot run into the pieces after it. start
  // points into this copy, which must live until the rewritten text is made.
  kolm::GStr text(g_strndup(piece, length));
  const gchar *start = topic_expression_trim(text.get(), &trimmed);
  return topic_expression_take(KOLM_NS_ONVIF, KOLM_NS_VENDOR, KOLM_DIALECT_CONCRETE_SET,
                               topic_expression_rewrite_length(start, trimmed, KOLM_NS_ONVIF,
                                                               KOLM_NS_VENDOR));
}

namespace {

void url_topics_free(UrlTopics *topics) {
  if (!topics) return;
  g_free(topics->text);
  // This record is in no list, so freeing the lists would not reach it.
  topic_expression_free(topics->failed);
  g_free(topics);
}

void append_topic(KolmFilter *filter, TopicExpression *record) {
  kolm::slist_append(&filter->topic_expressions, &filter->topic_expressions_tail, record);
}

}  // namespace

void filter_add_url_topics(KolmFilter *filter, const gchar *topic) {
  // Records after pending ones would be made before them.
  filter_make_url_topics(filter);
  if (!topic || !*topic) return;
  filter->url_topics = g_new0(UrlTopics, 1);
  filter->url_topics->text = g_strdup(topic);
  filter->url_topics->next = filter->url_topics->text;
  // Dropped here, when the text is queued, so filter_make_url_topic need not drop it again for
  // each piece.
  filter_forget_normal_form(filter);
}

TopicExpression *filter_make_url_topic(KolmFilter *filter) {
  UrlTopics *topics = filter->url_topics;
  if (!topics) return nullptr;
  const gchar *piece = topics->next;
  gsize length = url_topic_piece(&piece, &topics->next);
  TopicExpression *record = url_topic_record(piece, length);
  // Found well formed: read back as parsed, and skipped by the hints.
  if (topics->checked_to && piece < topics->checked_to) record->too_large = TRUE;
  // The record just made stands for the same piece and has neither a tree nor too_large set, so a
  // search of the list now finds it in place of the separate failed one.
  if (topics->failed && piece == topics->checked_to) {
    topic_expression_free(topics->failed);
    topics->failed = nullptr;
  }
  append_topic(filter, record);
  // Freed last, because piece and checked_to point into the text. An empty remainder is still a
  // piece; only nullptr ends the value.
  if (!topics->next) {
    url_topics_free(topics);
    filter->url_topics = nullptr;
  }
  return record;
}

void filter_make_url_topics(KolmFilter *filter) {
  while (filter_make_url_topic(filter)) {
  }
}

void filter_forget_normal_form(KolmFilter *filter) {
  delete filter->normal_form;
  filter->normal_form = nullptr;
}

KolmFilter *kolm_filter_new(void) noexcept {
  KolmFilter *filter = g_new0(KolmFilter, 1);
  // The count starts at 1, so a filter that nobody else references is destroyed by its first
  // kolm_filter_free.
  g_atomic_ref_count_init(&filter->ref_count);
  return filter;
}

void kolm_filter_free(KolmFilter *filter) noexcept {
  // The decrement gives TRUE only when the count reaches zero; until then the call just drops a
  // reference.
  if (!filter || !g_atomic_ref_count_dec(&filter->ref_count)) return;
  delete filter->normal_form;
  url_topics_free(filter->url_topics);
  // The index arrays only borrow the records, so TRUE releases the pointer array alone; the
  // records are freed once, through the lists below.
  if (filter->topic_index) g_ptr_array_free(filter->topic_index, TRUE);
  if (filter->content_index) g_ptr_array_free(filter->content_index, TRUE);
  g_slist_free_full(filter->topic_expressions,
                    [](gpointer r) { topic_expression_free(static_cast<TopicExpression *>(r)); });
  g_slist_free_full(filter->message_contents,
                    [](gpointer r) { message_content_free(static_cast<MessageContent *>(r)); });
  g_free(filter);
}

void kolm_filter_add_topic_expression(KolmFilter *filter, const gchar *onvif_prefix,
                                      const gchar *vendor_prefix, const gchar *dialect,
                                      const gchar *expression) noexcept {
  g_return_if_fail(filter != nullptr);
  // An absent text is the caller's mistake, but dropping the record would
  // leave a filter that matches more than the client asked for: the record
  // is kept without text, and every conversion refuses it.
  gchar *stored = nullptr;
  if (expression) {
    gsize length = 0;
    const gchar *start = topic_expression_trim(expression, &length);
    stored = topic_expression_rewrite_length(start, length, onvif_prefix, vendor_prefix);
  } else {
    // Logs the same kind of warning as g_return_if_fail but does not return, so the record is
    // still added.
    g_return_if_fail_warning(nullptr, G_STRFUNC, "expression != NULL");
  }
  TopicExpression *record = topic_expression_take(onvif_prefix, vendor_prefix, dialect, stored);
  filter_forget_normal_form(filter);
  // Pending URL topics come before this record in the order added, so they must become records
  // before it is appended.
  filter_make_url_topics(filter);
  append_topic(filter, record);
}

void kolm_filter_add_message_content(KolmFilter *filter, const gchar *dialect,
                                     const gchar *content) noexcept {
  g_return_if_fail(filter != nullptr);
  // Kept without text, as for topic expressions.
  if (!content) g_return_if_fail_warning(nullptr, G_STRFUNC, "content != NULL");
  filter_forget_normal_form(filter);
  // Contents have a list of their own, so pending URL topics can stay pending here.
  kolm::slist_append(&filter->message_contents, &filter->message_contents_tail,
              message_content_new(dialect, content));
}
