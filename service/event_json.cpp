// SPDX-License-Identifier: LGPL-2.1-or-later
#include "kolm.h"
#include "service/event_json.h"
#include "service/json_scan.h"

#include <json-glib/json-glib.h>

#include <cstring>

#include "standin.h"

namespace kolm::service {

namespace {

// Turns a JSON request, one event object or an array of them, into events. events_from_json()
// checks the raw text with json_scan(), parses it, then hands each object to event_from_object(),
// which refuses unknown members, splits the topic into level items and adds the source, key and
// data items. The first error stops the work and puts its reason in message.
constexpr size_t kMaxEventsPerRequest = 10000;
constexpr int kMaxLevels = 100;
// An event is at most three levels deep (array, event, source/key/data object).
constexpr int kMaxJsonDepth = 8;

// Null, objects and arrays give false. A double is written by GLib's locale-independent routine,
// so the decimal mark is a dot whatever the locale.
bool scalar_text(JsonNode *node, std::string &out) {
  if (!JSON_NODE_HOLDS_VALUE(node)) return false;
  switch (json_node_get_value_type(node)) {
    case G_TYPE_STRING: out = json_node_get_string(node); return true;
    case G_TYPE_BOOLEAN: out = json_node_get_boolean(node) ? "true" : "false"; return true;
    case G_TYPE_INT64: out = std::to_string(json_node_get_int(node)); return true;
    case G_TYPE_DOUBLE: {
      char buf[G_ASCII_DTOSTR_BUF_SIZE];
      out = g_ascii_dtostr(buf, sizeof buf, json_node_get_double(node));
      return true;
    }
    default: return false;
  }
}

// An absent member adds nothing and counts as success. The payload gets member, name and value
// with control characters between them, so that the name "ab" with value "c" does not read the
// same as "a" with "bc"; the member is included because one name may occur under both source and
// data.
bool add_items(Event *e, JsonObject *obj, const char *member, const char *tag, std::string &payload,
               std::string &message) {
  JsonNode *node = json_object_get_member(obj, member);
  if (!node) return true;
  if (!JSON_NODE_HOLDS_OBJECT(node)) {
    message = std::string("\"") + member + "\" must be an object of simple items";
    return false;
  }
  JsonObject *items = json_node_get_object(node);
  GList *names = json_object_get_members(items);
  bool ok = true;
  for (GList *l = names; l; l = l->next) {
    const char *name = static_cast<const char *>(l->data);
    std::string value;
    if (!*name || !scalar_text(json_object_get_member(items, name), value)) {
      message = std::string("item \"") + name + "\" of \"" + member + "\" needs a name and a text, number or boolean";
      ok = false;
      break;
    }
    guint i = event_add_item(e, name, value.c_str(), nullptr);
    event_add_item_tag(e, i, tag);
    payload += std::string(member) + '\x1f' + name + '\x1f' + value + '\x1e';
  }
  g_list_free(names);
  return ok;
}

// Leaves out untouched when the member is absent, so the caller's initial value is the default.
bool bool_member(JsonObject *obj, const char *member, bool &out, std::string &message) {
  JsonNode *node = json_object_get_member(obj, member);
  if (!node) return true;
  if (!JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_BOOLEAN) {
    message = std::string("\"") + member + "\" must be true or false";
    return false;
  }
  out = json_node_get_boolean(node);
  return true;
}

EventPtr event_from_object(JsonObject *obj, std::string &message) {
  static const char *const known[] = {"topic", "property", "source", "key", "data", "delete", "internal"};
  GList *names = json_object_get_members(obj);
  // Refusing unknown names makes a misspelt member an error instead of a silent loss.
  for (GList *l = names; l; l = l->next) {
    bool found = false;
    for (const char *k : known) found = found || std::strcmp(k, static_cast<const char *>(l->data)) == 0;
    if (!found) {
      message = std::string("unknown member \"") + static_cast<const char *>(l->data) + "\"";
      g_list_free(names);
      return nullptr;
    }
  }
  g_list_free(names);

  JsonNode *topic = json_object_get_member(obj, "topic");
  if (!topic || !JSON_NODE_HOLDS_VALUE(topic) || json_node_get_value_type(topic) != G_TYPE_STRING) {
    message = "an event needs \"topic\", a text such as tns1:Device/Trigger/Relay";
    return nullptr;
  }
  EventPtr e(event_new());
  if (!event_add_topic(e.get(), json_node_get_string(topic), message)) return nullptr;
  bool property = false, deleting = false, internal = false;
  if (!bool_member(obj, "property", property, message) || !bool_member(obj, "delete", deleting, message) ||
      !bool_member(obj, "internal", internal, message))
    return nullptr;
  std::string payload;
  if (!add_items(e.get(), obj, "source", KOLM_ITEM_TAG_SOURCE, payload, message) ||
      !add_items(e.get(), obj, "key", KOLM_ITEM_TAG_KEY, payload, message) ||
      !add_items(e.get(), obj, "data", KOLM_ITEM_TAG_DATA, payload, message))
    return nullptr;
  event_set_property(e.get(), property);
  event_set_internal(e.get(), internal);
  if (deleting) event_add_tag(e.get(), KOLM_EVENT_TAG_DELETE);
  // The payload is what tells a change from a repeat: the items' values.
  event_set_payload(e.get(), payload.c_str());
  return e;
}

}  // namespace

// Adds one item per level, named topic0, topic1 and so on. A prefix holds for the levels after it
// until another is given: "tns1:Device/Trigger/Relay" becomes Device, Trigger and Relay, all with
// the same prefix, while levels before the first prefix get null. On failure the levels added so
// far stay on the event, which the caller must then discard.
bool event_add_topic(Event *e, const std::string &topic, std::string &message) {
  gchar **levels = g_strsplit(topic.c_str(), "/", -1);
  const char *prefix = nullptr;
  int n = 0;
  bool ok = true;
  for (gchar **l = levels; *l; ++l, ++n) {
    std::string level = *l;
    size_t colon = level.find(':');
    if (colon != std::string::npos) {
      std::string p = level.substr(0, colon);
      // The pointer is set to a constant, not to p, because it is used in later rounds, when p no
      // longer exists.
      if (p == KOLM_TOPIC_PREFIX_ONVIF) prefix = KOLM_TOPIC_PREFIX_ONVIF;
      else if (p == KOLM_TOPIC_PREFIX_VENDOR) prefix = KOLM_TOPIC_PREFIX_VENDOR;
      else {
        message = "topic prefix '" + p + "' is neither " KOLM_TOPIC_PREFIX_ONVIF " nor " KOLM_TOPIC_PREFIX_VENDOR;
        ok = false;
        break;
      }
      level = level.substr(colon + 1);
    }
    // The prefix is cut by now, so a colon left here is a second one. An empty level, as in
    // "a//b", is refused too, and so is a topic that reaches a 101st level.
    if (level.empty() || n >= kMaxLevels || level.find_first_of(" \t\r\n:") != std::string::npos) {
      message = "'" + topic + "' is not a topic such as tns1:Device/Trigger/Relay";
      ok = false;
      break;
    }
    std::string key = "topic" + std::to_string(n);
    event_add_item(e, key.c_str(), level.c_str(), prefix);
  }
  g_strfreev(levels);
  // An empty string splits into no levels at all, so the loop does not see it.
  if (ok && n == 0) {
    message = "the topic is empty";
    ok = false;
  }
  return ok;
}

bool events_from_json(const char *data, size_t size, std::vector<EventPtr> &events, std::string &message) {
  if (!data || size == 0) {
    message = "an event object or an array of them is expected";
    return false;
  }
  JsonScanFault fault;
  if (!json_scan(data, size, kMaxJsonDepth, fault)) {
    message = fault.message;
    return false;
  }
  JsonParser *parser = json_parser_new_immutable();
  GError *error = nullptr;
  bool ok = json_parser_load_from_data(parser, data, static_cast<gssize>(size), &error);
  if (!ok) {
    message = std::string("not JSON: ") + error->message;
    g_error_free(error);
    g_object_unref(parser);
    return false;
  }
  JsonNode *root = json_parser_get_root(parser);
  // These pointers belong to the parser's tree, so the parser is released after the events are
  // built.
  std::vector<JsonObject *> objects;
  if (root && JSON_NODE_HOLDS_OBJECT(root)) {
    objects.push_back(json_node_get_object(root));
  } else if (root && JSON_NODE_HOLDS_ARRAY(root)) {
    JsonArray *a = json_node_get_array(root);
    guint n = json_array_get_length(a);
    for (guint i = 0; i < n && ok; ++i) {
      JsonNode *el = json_array_get_element(a, i);
      if (!JSON_NODE_HOLDS_OBJECT(el) || objects.size() >= kMaxEventsPerRequest) ok = false;
      else objects.push_back(json_node_get_object(el));
    }
    if (!ok) message = "an array of at most 10000 event objects is expected";
  } else {
    ok = false;
    message = "an event object or an array of them is expected";
  }
  for (size_t i = 0; ok && i < objects.size(); ++i) {
    EventPtr e = event_from_object(objects[i], message);
    if (!e) {
      // The index, counted from 0, is added just when there are several events to tell apart.
      if (objects.size() > 1) message = "event " + std::to_string(i) + ": " + message;
      ok = false;
    } else {
      events.push_back(std::move(e));
    }
  }
  g_object_unref(parser);
  // One bad event discards the whole batch, including the events already built from it.
  if (!ok) events.clear();
  return ok;
}

}  // namespace kolm::service
