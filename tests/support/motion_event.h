// SPDX-License-Identifier: LGPL-2.1-or-later
// The stand-in motion event that tests and benchmarks feed the serializers,
// the store and the broker bridge: tns1:RuleEngine/CellMotionDetector/Motion
// with its three source items and its IsMotion data item, and what a case
// changes about it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kolm.h"
#include "standin.h"

namespace kolm::test {

struct MotionEvent {
  std::string is_motion = "true";
  std::string rule = "MyMotionDetectorRule";
  std::string video_source = "VideoSourceConfig_1";
  std::string video_analytics = "VideoAnalyticsConfig_1";
  bool sources = true;     // the three source items
  bool rule_first = false;  // Rule before the two tokens, unlike GetEventProperties
  bool tags = true;         // source and data items tagged as such
  bool property = true;
  bool deleted = false;     // tagged KOLM_EVENT_TAG_DELETE
  std::vector<std::pair<std::string, std::string>> more_data = {};  // after IsMotion
  std::vector<std::pair<std::string, std::string>> untagged = {};   // items of neither kind
  std::optional<std::string> payload = std::nullopt;
  guint64 global_id = 0;  // set when not 0
};

// A new event (event_free) as m describes it.
inline Event *motion_event(const MotionEvent &m = {}) {
  Event *e = event_new();
  auto add = [&](const std::string &key, const std::string &value, const char *ns,
                 const char *tag) {
    guint i = event_add_item(e, key.c_str(), value.c_str(), ns);
    if (tag && m.tags) event_add_item_tag(e, i, tag);
  };
  add("topic0", "RuleEngine", "tns1", nullptr);
  add("topic1", "CellMotionDetector", "tns1", nullptr);
  add("topic2", "Motion", "tns1", nullptr);
  if (m.sources) {
    if (m.rule_first) add("Rule", m.rule, nullptr, KOLM_ITEM_TAG_SOURCE);
    add("VideoSourceConfigurationToken", m.video_source, nullptr, KOLM_ITEM_TAG_SOURCE);
    add("VideoAnalyticsConfigurationToken", m.video_analytics, nullptr, KOLM_ITEM_TAG_SOURCE);
    if (!m.rule_first) add("Rule", m.rule, nullptr, KOLM_ITEM_TAG_SOURCE);
  }
  add("IsMotion", m.is_motion, nullptr, KOLM_ITEM_TAG_DATA);
  for (const auto &[key, value] : m.more_data) add(key, value, nullptr, KOLM_ITEM_TAG_DATA);
  for (const auto &[key, value] : m.untagged) add(key, value, nullptr, nullptr);
  if (m.deleted) event_add_tag(e, KOLM_EVENT_TAG_DELETE);
  event_set_property(e, m.property);
  if (m.payload) event_set_payload(e, m.payload->c_str());
  if (m.global_id) event_set_global_id(e, m.global_id);
  return e;
}

}  // namespace kolm::test
