// SPDX-License-Identifier: LGPL-2.1-or-later
// The /kolm JSON API: injecting events and listing subscriptions.
#include <cstring>
#include <vector>

#include "service/event_json.h"
#include "service/server_impl.h"
#include "service/soap_writer.h"

namespace kolm::service {

void add_sent_records(JsonBuilder *b, const std::vector<TopicRecord> &topics,
                      const std::vector<ContentRecord> &contents) {
  json_builder_set_member_name(b, "topic_expressions");
  json_builder_begin_array(b);
  for (const auto &t : topics) {
    json_builder_begin_object(b);
    add_string_or_null(b, "dialect", t.dialect);
    add_string_or_null(b, "expression", t.expression);
    add_string_or_null(b, "onvif_prefix", t.onvif_prefix);
    add_string_or_null(b, "vendor_prefix", t.vendor_prefix);
    json_builder_end_object(b);
  }
  json_builder_end_array(b);
  json_builder_set_member_name(b, "message_contents");
  json_builder_begin_array(b);
  for (const auto &c : contents) {
    json_builder_begin_object(b);
    add_string_or_null(b, "dialect", c.dialect);
    add_string_or_null(b, "content", c.content);
    json_builder_end_object(b);
  }
  json_builder_end_array(b);
}

void Server::Impl::inject(SoupServerMessage *msg) {
  g_autoptr(GBytes) bytes = read_body(msg, options.max_body);
  if (!bytes) return;
  gsize size = 0;
  const char *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
  std::vector<EventPtr> events;
  std::string message;
  if (!events_from_json(data, size, events, message)) {
    respond(msg, SOUP_STATUS_BAD_REQUEST, kJsonType, json_error(message));
    return;
  }
  JsonBuilder *b = json_builder_new();
  json_builder_begin_object(b);
  json_builder_set_member_name(b, "delivered");
  json_builder_begin_array(b);
  bool refused = false;
  for (auto &e : events) {
    int n = store.dispatch(e.get(), now_us());
    if (n < 0)
      json_builder_add_null_value(b);
    else
      json_builder_add_int_value(b, n);
    refused = refused || n < 0;
  }
  json_builder_end_array(b);
  if (refused) {
    json_builder_set_member_name(b, "error");
    json_builder_add_string_value(b, ("events shown as null would start a property instance beyond the " +
                                      std::to_string(store.limits().max_instances) + " kept; they were dropped")
                                         .c_str());
  }
  json_builder_end_object(b);
  respond(msg, SOUP_STATUS_OK, kJsonType, json_text(b));
  g_object_unref(b);
}

void Server::Impl::list(SoupServerMessage *msg) {
  ServiceAddress where = service_address(msg);
  JsonBuilder *b = json_builder_new();
  json_builder_begin_array(b);
  for (const auto &[id, s] : store.subscriptions()) {
    json_builder_begin_object(b);
    json_builder_set_member_name(b, "id");
    json_builder_add_int_value(b, static_cast<gint64>(id));
    json_builder_set_member_name(b, "kind");
    json_builder_add_string_value(b, s->delivery == Delivery::Pull   ? "pull-point"
                                     : s->delivery == Delivery::Push ? "notify"
                                                                     : "stream");
    json_builder_set_member_name(b, "address");
    if (s->delivery == Delivery::Stream)
      json_builder_add_null_value(b);
    else
      json_builder_add_string_value(b, where.subscription(s->reference).c_str());
    json_builder_set_member_name(b, "termination_time");
    if (s->termination_us == INT64_MAX)
      json_builder_add_null_value(b);
    else
      json_builder_add_string_value(b, format_utc(s->termination_us).c_str());
    if (s->delivery == Delivery::Push) {
      json_builder_set_member_name(b, "consumer");
      json_builder_add_string_value(b, s->consumer.c_str());
    }
    add_sent_records(b, s->topics, s->contents);
    json_builder_set_member_name(b, "url");
    json_builder_add_string_value(b, s->url_form.c_str());
    json_builder_set_member_name(b, "queued");
    json_builder_add_int_value(b, static_cast<gint64>(s->queue.size()));
    json_builder_set_member_name(b, "dropped");
    json_builder_add_int_value(b, static_cast<gint64>(s->dropped));
    json_builder_set_member_name(b, "delivered");
    json_builder_add_int_value(b, static_cast<gint64>(s->delivered));
    json_builder_end_object(b);
  }
  json_builder_end_array(b);
  respond(msg, SOUP_STATUS_OK, kJsonType, json_text(b));
  g_object_unref(b);
}

}  // namespace kolm::service
