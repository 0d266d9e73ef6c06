// SPDX-License-Identifier: LGPL-2.1-or-later
// Helpers for end-to-end tests through the public header and the stand-ins.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kolm.h"
#include "standin.h"

namespace kolm::test {

// One item of a stand-in event: key, value, namespace (nullptr for none).
struct Item {
  const char *key;
  const char *value;
  const char *name_space = nullptr;
};

inline Event *make_event(const std::vector<Item> &items) {
  Event *e = event_new();
  for (const Item &item : items) event_add_item(e, item.key, item.value, item.name_space);
  return e;
}

// An event with topic levels "tns1:A/B/C" style (one namespace for all, or
// a prefix per level) and further items.
inline Event *topic_event(const std::vector<std::pair<const char *, const char *>> &levels,
                          const std::vector<Item> &items = {}) {
  Event *e = event_new();
  int n = 0;
  for (const auto &[ns, name] : levels) {
    std::string key = "topic" + std::to_string(n++);
    event_add_item(e, key.c_str(), name, ns);
  }
  for (const Item &item : items) event_add_item(e, item.key, item.value, item.name_space);
  return e;
}

inline std::string call_log(SubscribeExpression *x) {
  gchar *log = subscribe_expression_get_log(x);
  std::string s(log);
  g_free(log);
  return s;
}

}  // namespace kolm::test
