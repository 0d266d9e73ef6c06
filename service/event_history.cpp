// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/event_history.h"

#include <glib.h>

#include "service/rules.h"
#include "standin.h"

namespace kolm::service {

// Keeps the latest dispatched events with their items, brokers and packed subscription lists. For
// one event, delivered() and published() collect into dispatching_ and publishing_; recorded()
// then closes the list, moves both into a new entry and empties them for the next event. add()
// extends a run or has flush() write it as varints of seven bits a byte, lowest first.
void OperationList::put(uint64_t n) {
  while (n >= 0x80) {
    bytes_ += static_cast<char>((n & 0x7f) | 0x80);
    n >>= 7;
  }
  bytes_ += static_cast<char>(n);
}

void OperationList::flush() {
  if (!run_length_) return;
  auto gap = static_cast<int64_t>(run_first_ - next_);
  // Zigzag gives small codes to small gaps of either sign: ids 5 to 7 in a new list have gap 5 and
  // code 10, and a run starting at 3 after them has gap -5 and code 9. The operation must fit the
  // three bits below.
  uint64_t zigzag = (static_cast<uint64_t>(gap) << 1) ^ static_cast<uint64_t>(gap >> 63);
  put(zigzag << 3 | static_cast<uint64_t>(run_v_));
  put(run_length_ - 1);
  next_ = run_first_ + run_length_;
  run_length_ = 0;
}

void OperationList::add(uint64_t subscription, KolmProperty v) {
  ++count_;
  if (run_length_ && v == run_v_ && subscription == run_first_ + run_length_) {
    ++run_length_;
    return;
  }
  flush();
  run_first_ = subscription;
  run_length_ = 1;
  run_v_ = v;
}

void OperationList::close() {
  flush();
  bytes_.shrink_to_fit();
}

void EventHistory::delivered(const Subscription &s, KolmProperty v) { dispatching_.add(s.id, v); }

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
  dispatching_.close();
  r.operations = std::move(dispatching_);
  // The move leaves count_ and next_ as they were, so a fresh list is assigned.
  dispatching_ = OperationList();
  r.published = std::move(publishing_);
  publishing_.clear();
  entries_.push_back(std::move(r));
  if (entries_.size() > kKept) entries_.pop_front();
}

}  // namespace kolm::service
