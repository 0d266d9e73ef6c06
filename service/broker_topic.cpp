// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/broker_topic.h"
#include "service/rules.h"

#include <json-glib/json-glib.h>

#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>

namespace kolm::service {

namespace {

// A Source, Key or Data item as the event holds it.
struct ItemView {
  const char *name, *value;
};
enum Section : char { kSource = 'S', kKey = 'K', kData = 'D' };

// The payload of every event of one shape (the names of its items, by
// section, in order) as a json-glib tree made once: a message of that shape
// only sets the strings in place and writes the tree, where a new tree
// would cost an object, a hash table, a node and two copies per item.
struct PayloadTree {
  JsonGenerator *generator = nullptr;  // holds the root
  JsonNode *utc_time = nullptr;
  std::vector<JsonNode *> values;  // one per item, in the sections' order

  PayloadTree() = default;
  PayloadTree(const PayloadTree &) = delete;
  PayloadTree &operator=(const PayloadTree &) = delete;
  ~PayloadTree() {
    if (generator) g_object_unref(generator);
  }
};

void add_section(JsonObject *o, const char *name, const ItemView *items, size_t n, std::vector<JsonNode *> &values) {
  JsonObject *members = json_object_new();
  for (size_t i = 0; i < n; ++i) json_object_set_string_member(members, items[i].name, items[i].value);
  // Looked up after all are set: a name given twice is one member, the
  // last value wins, as when the tree is made anew.
  for (size_t i = 0; i < n; ++i) values.push_back(json_object_get_member(members, items[i].name));
  json_object_set_object_member(o, name, members);
}

std::unique_ptr<PayloadTree> make_tree(const ItemView *source, size_t ns, const ItemView *key, size_t nk,
                                       const ItemView *data, size_t nd) {
  auto tree = std::make_unique<PayloadTree>();
  JsonObject *o = json_object_new();
  json_object_set_string_member(o, "UtcTime", "");
  tree->utc_time = json_object_get_member(o, "UtcTime");
  add_section(o, "Source", source, ns, tree->values);
  if (nk) add_section(o, "Key", key, nk, tree->values);
  if (nd) add_section(o, "Data", data, nd, tree->values);
  JsonNode *root = json_node_init_object(json_node_alloc(), o);
  json_object_unref(o);
  tree->generator = json_generator_new();
  json_generator_set_root(tree->generator, root);  // a node of its own over the same object
  json_node_unref(root);
  return tree;
}

// Shapes seen lately; events of a device come in few shapes, so the bound
// is only against a stream of ever new item names.
constexpr size_t kMaxPayloadShapes = 64;

std::string payload_text(int64_t utc_time_us, const ItemView *source, size_t ns, const ItemView *key, size_t nk,
                         const ItemView *data, size_t nd) {
  // The service writes its messages on one thread; a thread of its own
  // gets its own trees.
  thread_local std::unordered_map<std::string, std::unique_ptr<PayloadTree>> trees;
  thread_local std::string shape;
  shape.clear();
  auto add_shape = [](Section section, const ItemView *items, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      shape += static_cast<char>(section);
      shape += items[i].name;
      shape += '\0';
    }
  };
  add_shape(kSource, source, ns);
  add_shape(kKey, key, nk);
  add_shape(kData, data, nd);
  auto it = trees.find(shape);
  if (it == trees.end()) {
    if (trees.size() >= kMaxPayloadShapes) trees.clear();
    it = trees.emplace(shape, make_tree(source, ns, key, nk, data, nd)).first;
  }
  PayloadTree &tree = *it->second;
  json_node_set_string(tree.utc_time, format_utc(utc_time_us, true).c_str());
  size_t v = 0;
  for (size_t i = 0; i < ns; ++i) json_node_set_string(tree.values[v++], source[i].value);
  for (size_t i = 0; i < nk; ++i) json_node_set_string(tree.values[v++], key[i].value);
  for (size_t i = 0; i < nd; ++i) json_node_set_string(tree.values[v++], data[i].value);
  thread_local GString *text = g_string_sized_new(256);
  g_string_truncate(text, 0);
  json_generator_to_gstring(tree.generator, text);
  return std::string(text->str, text->len);
}

std::vector<ItemView> views(const SimpleItems &items) {
  std::vector<ItemView> out;
  out.reserve(items.size());
  for (const auto &[k, v] : items) out.push_back({k.c_str(), v.c_str()});
  return out;
}

void append_topic_value(std::string &out, std::string_view value) {
  for (char c : value) {
    switch (c) {
      case '%': out += "%25"; break;
      case '/': out += "%2F"; break;
      case '+': out += "%2B"; break;
      case '#': out += "%23"; break;
      default: out += c;
    }
  }
}

void append_topic_text(std::string &out, std::string_view text) {
  for (char c : text)
    if (c != '#' && c != '+') out += c;
}

}  // namespace

// A namespace prefix carries over from level to level until another is named, so
// "tnsvelk:A/B/tns1:C/D" becomes "tnsvelk:A/tnsvelk:B/C/D": B inherits tnsvelk, D inherits tns1,
// which is not written.
std::string broker_local_topic(std::string_view topic) {
  std::string out, prefix;
  size_t start = 0;
  // Equality is let through so that an empty last level counts: "A/" gives "A", then "", and keeps
  // its slash. The last pass sets start to size + 1, which ends the loop.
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
  append_topic_text(out, text);
  return out;
}

std::string broker_topic_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  append_topic_value(out, value);
  return out;
}

std::string broker_topic_tail(std::string_view local_topic, const std::vector<std::string> &values) {
  std::string out = "/onvif-ej/";
  append_topic_text(out, local_topic);
  for (size_t i = 0; i < values.size(); ++i) {
    out += i == 0 ? "/&" : "/";
    append_topic_value(out, values[i]);
  }
  return out;
}

std::string broker_payload(const BrokerPayloadFields &f) {
  auto source = views(f.source), key = views(f.key), data = views(f.data);
  return payload_text(f.utc_time_us, source.data(), source.size(), key.data(), key.size(), data.data(), data.size());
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
  // The outer loop runs in catalogue order: with A, B listed and C, B, A given, the result is A,
  // B, C. An item taken gets an empty name, which keeps the last loop from adding it again.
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

namespace {

// The topic as kolm_event_get_topic writes it, from the items the walk over
// the event visits anyway rather than a search per level: topic0, topic1,
// ... up to the first level missing or without a value, the first item of
// a name counting, each namespace prefix written where it changes.
class TopicLevels {
 public:
  static constexpr int kMax = 100;

  void add(const char *key, const char *value, const char *name_space) {
    int n = level(key);
    if (n < 0 || seen_[n]) return;
    seen_[n] = true;
    value_[n] = value;
    name_space_[n] = name_space;
  }

  std::string text() const {
    std::string out;
    const char *current = nullptr;
    for (int n = 0; n < kMax && seen_[n] && value_[n]; ++n) {
      if (n > 0) out += '/';
      const char *ns = name_space_[n];
      if (ns && *ns && (!current || std::strcmp(current, ns) != 0)) {
        out += ns;
        out += ':';
        current = ns;
      }
      out += value_[n];
    }
    return out;
  }

 private:
  // "topic7" -> 7, "topic42" -> 42; -1 for any other key ("topic07" too,
  // which no lookup of a level asks for).
  static int level(const char *key) {
    if (std::strncmp(key, "topic", 5) != 0) return -1;
    const char *d = key + 5;
    if (!g_ascii_isdigit(d[0])) return -1;
    if (d[1] == '\0') return d[0] - '0';
    if (d[0] == '0' || !g_ascii_isdigit(d[1]) || d[2] != '\0') return -1;
    return (d[0] - '0') * 10 + (d[1] - '0');
  }

  bool seen_[kMax] = {};
  const char *value_[kMax];
  const char *name_space_[kMax];
};

}  // namespace

BrokerMessage broker_message_for_event(Event *e, int64_t utc_us) {
  // The built-in catalogue is fixed: the Source names of each of its topics
  // are looked up by topic, in the order it lists them.
  static const auto *orders = [] {
    auto *m = new std::map<std::string, std::vector<std::string>, std::less<>>();
    for (const auto &t : catalogue_builtin()) {
      std::string topic = std::string(KOLM_TOPIC_PREFIX_ONVIF) + ":";
      for (size_t i = 0; i < t.levels.size(); ++i) topic += (i ? "/" : "") + t.levels[i];
      auto &names = (*m)[topic];
      for (const auto &item : t.source) names.push_back(item.name);
    }
    return m;
  }();

  // The items by section in the event's order, as views into the event.
  thread_local std::vector<ItemView> source, key, data;
  source.clear();
  key.clear();
  data.clear();
  TopicLevels levels;
  guint n = event_get_key_count(e);
  for (guint i = 0; i < n; ++i) {
    const char *name = event_get_key_at(e, i);
    if (!name) continue;
    const char *value = event_get_value_at(e, i);
    if (is_topic_level_key(name)) {
      levels.add(name, value, event_get_name_space_at(e, i));
      continue;
    }
    ItemView item{name, value ? value : ""};
    if (event_has_tag_at(e, i, KOLM_ITEM_TAG_SOURCE)) source.push_back(item);
    else if (event_has_tag_at(e, i, KOLM_ITEM_TAG_KEY)) key.push_back(item);
    else data.push_back(item);
  }
  const std::string topic = levels.text();

  // The payload keeps the event's order; the topic lists the values in the
  // order GetEventProperties gives, so one instance has one topic however
  // its event was written: the Source items the catalogue names first, the
  // others after them, then the Key items (as broker_source_order, which
  // leaves out a Source item without a name there).
  BrokerMessage m;
  m.tail = "/onvif-ej/";
  append_topic_text(m.tail, broker_local_topic(topic));
  bool first = true;
  auto add_value = [&](const char *value) {
    m.tail += first ? "/&" : "/";
    first = false;
    append_topic_value(m.tail, value);
  };
  if (auto it = orders->find(topic); it != orders->end() && !source.empty()) {
    thread_local std::vector<bool> taken;
    taken.assign(source.size(), false);
    for (const auto &name : it->second)
      for (size_t i = 0; i < source.size(); ++i)
        if (!taken[i] && *source[i].name && name == source[i].name) {
          add_value(source[i].value);
          taken[i] = true;
        }
    for (size_t i = 0; i < source.size(); ++i)
      if (!taken[i] && *source[i].name) add_value(source[i].value);
  } else {
    for (const auto &s : source) add_value(s.value);
  }
  for (const auto &k : key) add_value(k.value);

  m.retain = event_is_property(e);
  if (!(m.retain && event_has_tag(e, KOLM_EVENT_TAG_DELETE)))
    m.payload = payload_text(utc_us, source.data(), source.size(), key.data(), key.size(), data.data(), data.size());
  return m;
}

}  // namespace kolm::service
