// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/event_history.h"

#include <glib.h>

#include "service/rules.h"
#include "standin.h"

namespace kolm::service {

void EventHistory::delivered(const Subscription &s, KolmProperty v) {
  dispatching_.emplace_back(s.id, kolm_property_to_string(v) ? kolm_property_to_string(v) : "");
}

void EventHistory::published(std::vector<std::pair<std::string, std::string>> brokers) {
  publishing_ = std::move(brokers);
}

void EventHistory::recorded(Event *e, int delivered, int64_t utc_us) {
  Entry r;
  r.seq = ++seq_;
  r.utc_us = utc_us;
  gchar *topic = kolm_event_get_topic(e);
  r.topic = topic ? topic : "";
  g_free(topic);
  r.property = event_is_property(e);
  r.deleting = event_has_tag(e, KOLM_EVENT_TAG_DELETE);
  for (guint i = 0, n = event_get_key_count(e); i < n; ++i) {
    const char *key = event_get_key_at(e, i);
    // Topic levels are keys of the event too; the history lists its items.
    if (!key || is_topic_level_key(key)) continue;
    const char *role = event_has_tag_at(e, i, KOLM_ITEM_TAG_SOURCE) ? "Source"
                       : event_has_tag_at(e, i, KOLM_ITEM_TAG_KEY)  ? "Key"
                                                                    : "Data";
    const char *value = event_get_value_at(e, i);
    r.items.push_back({role, key, value ? value : ""});
  }
  r.delivered = delivered;
  r.operations = std::move(dispatching_);
  dispatching_.clear();
  r.published = std::move(publishing_);
  publishing_.clear();
  entries_.push_back(std::move(r));
  if (entries_.size() > kKept) entries_.pop_front();
}

}  // namespace kolm::service
