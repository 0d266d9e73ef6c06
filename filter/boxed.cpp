// SPDX-License-Identifier: LGPL-2.1-or-later
// KolmFilter as a boxed type with a reference count, for the bindings.
#include "filter/filter.h"

KolmFilter *kolm_filter_ref(KolmFilter *filter) noexcept {
  g_return_val_if_fail(filter != nullptr, nullptr);
  g_atomic_ref_count_inc(&filter->ref_count);
  return filter;
}

void kolm_filter_unref(KolmFilter *filter) noexcept { kolm_filter_free(filter); }

namespace {

// The boxed copy, which bindings offer as copy(): a filter of its own with
// the same records, so that adding to the copy leaves the original alone.
// Only the texts are copied; the copy parses them again on first use, so
// the two share nothing and may be used on different threads.
KolmFilter *filter_copy(KolmFilter *filter) {
  KolmFilter *copy = kolm_filter_new();
  copy->from_url_params = filter->from_url_params;
  for (GSList *cell = filter->topic_expressions; cell; cell = cell->next) {
    auto *from = static_cast<TopicExpression *>(cell->data);
    auto *to = g_new0(TopicExpression, 1);
    to->onvif_prefix = from->onvif_prefix;
    to->vendor_prefix = from->vendor_prefix;
    to->dialect = dialect_copy(from->dialect);
    to->expression = g_strdup(from->expression);
    copy->topic_expressions = g_slist_prepend(copy->topic_expressions, to);
  }
  for (GSList *cell = filter->message_contents; cell; cell = cell->next) {
    auto *from = static_cast<MessageContent *>(cell->data);
    auto *to = g_new0(MessageContent, 1);
    to->dialect = dialect_copy(from->dialect);
    // Decoded text may hold a NUL before its end: copied by its length.
    if (from->content)
      to->content = from->decoded ? static_cast<gchar *>(g_memdup2(from->content, from->decoded_length + 1))
                                  : g_strdup(from->content);
    to->decoded = from->decoded;
    to->decoded_length = from->decoded_length;
    to->root_known = from->root_known;
    to->root_is_or = from->root_is_or;
    copy->message_contents = g_slist_prepend(copy->message_contents, to);
  }
  copy->topic_expressions = g_slist_reverse(copy->topic_expressions);
  copy->message_contents = g_slist_reverse(copy->message_contents);
  copy->topic_expressions_tail = g_slist_last(copy->topic_expressions);
  copy->message_contents_tail = g_slist_last(copy->message_contents);
  // The URL topics not made into records yet stay pending in the copy.
  if (filter->url_topics) filter_add_url_topics(copy, filter->url_topics->next);
  return copy;
}

}  // namespace

G_DEFINE_BOXED_TYPE(KolmFilter, kolm_filter, filter_copy, kolm_filter_unref)
