// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/broker_topic.h"
#include "service/rules.h"

#include <json-glib/json-glib.h>

#include <cstring>
#include <map>

namespace kolm::service {

namespace {

void add_items(JsonObject *o, const char *name, const SimpleItems &items) {
  JsonObject *members = json_object_new();
  for (const auto &[k, v] : items) json_object_set_string_member(members, k.c_str(), v.c_str());
  json_object_set_object_member(o, name, members);
}

}  // namespace

std::string broker_local_topic(std::string_view topic) {
  std::string out, prefix;
  size_t start = 0;
  while (start <= topic.size()) {
    size_t end = topic.find('/', start);
    if (end == std::string_view::npos) end = topic.size();
    std::string_view level = topic.substr(start, end - start);
    if (size_t colon = level.find(':'); colon != std::string_view::npos) {
      prefix = std::string(level.substr(0, colon));
      level = level.substr(colon + 1);
    }
    if (!out.empty() || start > 0) out += '/';
    if (!prefix.empty() && prefix != KOLM_TOPIC_PREFIX_ONVIF) {
      out += prefix;
      out += ':';
    }
    out += level;
    start = end + 1;
  }
  return out;
}

std::string broker_topic_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '#' && c != '+') out += c;
  return out;
}

std::string broker_topic_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '%': out += "%25"; break;
      case '/': out += "%2F"; break;
      case '+': out += "%2B"; break;
      case '#': out += "%23"; break;
      default: out += c;
    }
  }
  return out;
}

std::string broker_topic_tail(std::string_view local_topic, const std::vector<std::string> &values) {
  std::string out = "/onvif-ej/";
  out += broker_topic_text(local_topic);
  for (size_t i = 0; i < values.size(); ++i) {
    out += i == 0 ? "/&" : "/";
    out += broker_topic_value(values[i]);
  }
  return out;
}

std::string broker_payload(const BrokerPayloadFields &f) {
  // One generator for every message (the service's one thread writes them):
  // making one is a good part of a small message's cost.
  static JsonGenerator *generator = json_generator_new();
  JsonObject *o = json_object_new();
  json_object_set_string_member(o, "UtcTime", format_utc(f.utc_time_us, true).c_str());
  add_items(o, "Source", f.source);
  if (!f.key.empty()) add_items(o, "Key", f.key);
  if (!f.data.empty()) add_items(o, "Data", f.data);
  JsonNode *root = json_node_init_object(json_node_alloc(), o);
  json_object_unref(o);
  json_generator_set_root(generator, root);
  gsize size = 0;
  gchar *s = json_generator_to_data(generator, &size);
  json_generator_set_root(generator, nullptr);
  json_node_unref(root);
  std::string out(s, size);
  g_free(s);
  return out;
}

SimpleItems broker_source_order(std::string_view onvif_topic, SimpleItems source,
                                const std::vector<CatalogueTopic> &catalogue) {
  std::string_view bare = onvif_topic;
  const std::string onvif = std::string(KOLM_TOPIC_PREFIX_ONVIF) + ":";
  if (bare.substr(0, onvif.size()) != onvif) return source;  // the catalogue holds ONVIF topics only
  bare.remove_prefix(onvif.size());
  const CatalogueTopic *found = nullptr;
  for (const auto &t : catalogue) {
    std::string joined;
    for (const auto &l : t.levels) joined += (joined.empty() ? "" : "/") + l;
    if (joined == bare) {
      found = &t;
      break;
    }
  }
  if (!found) return source;
  SimpleItems out;
  out.reserve(source.size());
  for (const auto &item : found->source)
    for (auto &s : source)
      if (!s.first.empty() && s.first == item.name) {
        out.push_back(std::move(s));
        s.first.clear();
      }
  for (auto &s : source)
    if (!s.first.empty()) out.push_back(std::move(s));
  return out;
}

BrokerMessage broker_message_for_event(Event *e, int64_t utc_us) {
  // The built-in catalogue is fixed: its Source orders are looked up by
  // topic once.
  static const auto *orders = [] {
    auto *m = new std::map<std::string, std::vector<CatalogueTopic>, std::less<>>();
    for (const auto &t : catalogue_builtin()) {
      std::string topic = std::string(KOLM_TOPIC_PREFIX_ONVIF) + ":";
      for (size_t i = 0; i < t.levels.size(); ++i) topic += (i ? "/" : "") + t.levels[i];
      (*m)[topic] = {t};
    }
    return m;
  }();

  gchar *topic_text = kolm_event_get_topic(e);
  std::string topic = topic_text;
  g_free(topic_text);
  BrokerPayloadFields f;
  f.utc_time_us = utc_us;
  guint n = event_get_key_count(e);
  for (guint i = 0; i < n; ++i) {
    const char *key = event_get_key_at(e, i);
    if (!key || is_topic_level_key(key)) continue;
    const char *value = event_get_value_at(e, i);
    auto item = std::make_pair(std::string(key), std::string(value ? value : ""));
    if (event_has_tag_at(e, i, KOLM_ITEM_TAG_SOURCE)) f.source.push_back(std::move(item));
    else if (event_has_tag_at(e, i, KOLM_ITEM_TAG_KEY)) f.key.push_back(std::move(item));
    else f.data.push_back(std::move(item));
  }
  // The payload keeps the event's order; the topic lists the values in the
  // order GetEventProperties gives, so one instance has one topic however
  // its event was written.
  std::vector<std::string> values;
  values.reserve(f.source.size() + f.key.size());
  if (auto it = orders->find(topic); it != orders->end()) {
    for (auto &s : broker_source_order(topic, f.source, it->second)) values.push_back(std::move(s.second));
  } else {
    for (const auto &s : f.source) values.push_back(s.second);
  }
  for (const auto &k : f.key) values.push_back(k.second);

  BrokerMessage m;
  m.tail = broker_topic_tail(broker_local_topic(topic), values);
  m.retain = event_is_property(e);
  if (!(m.retain && event_has_tag(e, KOLM_EVENT_TAG_DELETE))) m.payload = broker_payload(f);
  return m;
}

}  // namespace kolm::service
