// SPDX-License-Identifier: LGPL-2.1-or-later
// /kolm/brokers: the event brokers for scripts and the dashboard. GET lists
// them; POST adds one from a JSON object with the members the list shows
// for what a client sent; DELETE ?address=… deletes one. POST and DELETE
// go through AddEventBroker's and DeleteEventBroker's own code, so they
// check the same and refuse with the same faults, given as JSON.
#include <json-glib/json-glib.h>

#include <cstring>
#include <vector>

#include "service/json_scan.h"
#include "service/json_writer.h"
#include "service/reply.h"
#include "service/server_impl.h"

namespace kolm::service {

namespace {

Fault argument_fault(std::string reason) { return onvif_fault(FaultCode::Sender, "InvalidArgVal", std::move(reason)); }

// A member that must be a string, or (where null_ok) null; absent is fine.
std::optional<Fault> string_member(JsonObject *o, const char *name, std::optional<std::string> &out,
                                   bool null_ok = true) {
  JsonNode *n = json_object_get_member(o, name);
  if (!n || (null_ok && JSON_NODE_HOLDS_NULL(n))) return std::nullopt;
  if (!JSON_NODE_HOLDS_VALUE(n) || json_node_get_value_type(n) != G_TYPE_STRING)
    return argument_fault(std::string("\"") + name + "\" must be a string" + (null_ok ? " or null" : ""));
  out = json_node_get_string(n);
  return std::nullopt;
}

std::optional<Fault> only_members(JsonObject *o, std::initializer_list<const char *> known, const char *what) {
  GList *names = json_object_get_members(o);
  std::optional<Fault> f;
  for (GList *l = names; l && !f; l = l->next) {
    bool found = false;
    for (const char *k : known) found = found || std::strcmp(k, static_cast<const char *>(l->data)) == 0;
    if (!found) f = argument_fault(std::string("unknown member \"") + static_cast<const char *>(l->data) + "\" in " + what);
  }
  g_list_free(names);
  return f;
}

// An array of record objects; each is read by one().
template <typename Read>
std::optional<Fault> records(JsonObject *o, const char *name, bool &present, Read one) {
  JsonNode *n = json_object_get_member(o, name);
  if (!n) return std::nullopt;
  present = true;
  if (!JSON_NODE_HOLDS_ARRAY(n)) return argument_fault(std::string("\"") + name + "\" must be an array of objects");
  JsonArray *a = json_node_get_array(n);
  for (guint i = 0; i < json_array_get_length(a); ++i) {
    JsonNode *e = json_array_get_element(a, i);
    if (!JSON_NODE_HOLDS_OBJECT(e)) return argument_fault(std::string("\"") + name + "\" must be an array of objects");
    if (auto f = one(json_node_get_object(e))) return f;
  }
  return std::nullopt;
}

// The broker of a POST: the EventBroker and PublishFilter AddEventBroker
// would read. A member given as null is absent; a PublishFilter is there
// when either record array is.
std::optional<Fault> broker_from_json(const char *data, size_t size, EventBrokerRecord &r,
                                      std::vector<TopicRecord> &topics, std::vector<ContentRecord> &contents) {
  if (!data || size == 0) return argument_fault("an event broker object is expected");
  // A broker is at most three levels deep (object, records, record).
  JsonScanFault scan;
  if (!json_scan(data, size, 4, scan)) return argument_fault(scan.message);
  g_autoptr(JsonParser) parser = json_parser_new_immutable();
  GError *error = nullptr;
  if (!json_parser_load_from_data(parser, data, static_cast<gssize>(size), &error)) {
    Fault f = argument_fault(std::string("not JSON: ") + error->message);
    g_error_free(error);
    return f;
  }
  JsonNode *root = json_parser_get_root(parser);
  if (!root || !JSON_NODE_HOLDS_OBJECT(root)) return argument_fault("an event broker object is expected");
  JsonObject *o = json_node_get_object(root);
  if (auto f = only_members(o, {"address", "topic_prefix", "user_name", "password", "certificate_id", "qos",
                                "topic_expressions", "message_contents"},
                            "the event broker"))
    return f;
  std::optional<std::string> address, prefix;
  if (auto f = string_member(o, "address", address, false)) return f;
  if (!address) return argument_fault("the event broker needs an \"address\"");
  r.address = *address;
  if (auto f = string_member(o, "topic_prefix", prefix, false)) return f;
  r.topic_prefix = prefix.value_or("");
  if (auto f = string_member(o, "user_name", r.user_name)) return f;
  if (auto f = string_member(o, "password", r.password)) return f;
  if (auto f = string_member(o, "certificate_id", r.certificate_id)) return f;
  if (JsonNode *q = json_object_get_member(o, "qos"); q && !JSON_NODE_HOLDS_NULL(q)) {
    if (!JSON_NODE_HOLDS_VALUE(q) || json_node_get_value_type(q) != G_TYPE_INT64)
      return argument_fault("\"qos\" must be 0, 1 or 2");
    gint64 v = json_node_get_int(q);
    // As AddEventBroker words it.
    if (v < 0 || v > 2) return argument_fault("QoS '" + std::to_string(v) + "' is not 0, 1 or 2");
    r.qos = static_cast<int>(v);
  }
  if (auto f = records(o, "topic_expressions", r.publish_filter, [&](JsonObject *t) -> std::optional<Fault> {
        if (auto f = only_members(t, {"dialect", "expression", "onvif_prefix", "vendor_prefix"}, "a topic expression"))
          return f;
        TopicRecord rec;
        std::optional<std::string> expression;
        if (auto f = string_member(t, "dialect", rec.dialect)) return f;
        if (auto f = string_member(t, "expression", expression, false)) return f;
        if (auto f = string_member(t, "onvif_prefix", rec.onvif_prefix)) return f;
        if (auto f = string_member(t, "vendor_prefix", rec.vendor_prefix)) return f;
        rec.expression = expression.value_or("");
        topics.push_back(std::move(rec));
        return std::nullopt;
      }))
    return f;
  if (auto f = records(o, "message_contents", r.publish_filter, [&](JsonObject *m) -> std::optional<Fault> {
        if (auto f = only_members(m, {"dialect", "content"}, "a message content")) return f;
        ContentRecord rec;
        std::optional<std::string> content;
        if (auto f = string_member(m, "dialect", rec.dialect)) return f;
        if (auto f = string_member(m, "content", content, false)) return f;
        rec.content = content.value_or("");
        contents.push_back(std::move(rec));
        return std::nullopt;
      }))
    return f;
  return std::nullopt;
}

// A fault as JSON: its Reason as "error", its subcodes as "fault" and
// "subcode", its hint; 400 for the client's fault, 503 for the service's
// (brokers off, or as many as it holds).
void respond_broker_fault(SoupServerMessage *msg, const Fault &f) {
  g_autoptr(JsonBuilder) b = json_builder_new();
  json_builder_begin_object(b);
  add_string(b, "error", f.reason);
  add_string(b, "fault", f.subcode);
  if (!f.inner_subcode.empty()) add_string(b, "subcode", f.inner_subcode);
  if (!f.hint.empty()) add_string(b, "hint", f.hint);
  json_builder_end_object(b);
  respond(msg, f.code == FaultCode::Sender ? SOUP_STATUS_BAD_REQUEST : SOUP_STATUS_SERVICE_UNAVAILABLE, kJsonType,
          json_text(b));
}

// The address of a DELETE, from its query.
std::optional<std::string> address_param(SoupServerMessage *msg) {
  const char *query = g_uri_get_query(soup_server_message_get_uri(msg));
  if (!query) return std::nullopt;
  GHashTable *params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_WWW_FORM, nullptr);
  if (!params) return std::nullopt;
  auto *v = static_cast<const char *>(g_hash_table_lookup(params, "address"));
  std::optional<std::string> out;
  if (v) out = v;
  g_hash_table_unref(params);
  return out;
}

}  // namespace

void Server::Impl::brokers_endpoint(SoupServerMessage *msg) {
  const char *method = soup_server_message_get_method(msg);
  if (std::strcmp(method, "GET") == 0) return list_brokers(msg);
  if (auto off = brokers_off(std::strcmp(method, "POST") == 0 ? "AddEventBroker" : "DeleteEventBroker"))
    return respond_broker_fault(msg, *off);
  if (std::strcmp(method, "POST") == 0) {
    g_autoptr(GBytes) bytes = read_body(msg, options.max_body);
    if (!bytes) return;
    gsize size = 0;
    const char *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
    EventBrokerRecord record;
    std::vector<TopicRecord> topics;
    std::vector<ContentRecord> contents;
    if (auto f = broker_from_json(data, size, record, topics, contents)) return respond_broker_fault(msg, *f);
    if (auto f = add_broker(record, topics, contents)) return respond_broker_fault(msg, *f);
  } else {
    std::optional<std::string> address = address_param(msg);
    if (!address) return respond_broker_fault(msg, argument_fault("DELETE /kolm/brokers needs ?address="));
    if (auto f = delete_broker(*address)) return respond_broker_fault(msg, *f);
  }
  // Either way, the brokers as they now are.
  list_brokers(msg);
}

}  // namespace kolm::service
