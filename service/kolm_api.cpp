// SPDX-License-Identifier: LGPL-2.1-or-later
// The /kolm JSON API: injecting events and listing subscriptions.
#include <cstring>
#include <vector>

#include "service/event_json.h"
#include "service/json_writer.h"
#include "service/server_impl.h"

namespace kolm::service {

// Answers two calls of the JSON API: one feeds posted events to the store, the other lists the
// store's subscriptions. A posted body is parsed completely before the first event is dispatched,
// so a body that fails to parse delivers nothing. When read_body yields nothing, the function
// returns without writing a response itself.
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
  g_autoptr(JsonBuilder) b = json_builder_new();
  json_builder_begin_object(b);
  json_builder_set_member_name(b, "delivered");
  json_builder_begin_array(b);
  bool refused = false;
  for (auto &e : events) {
    // A negative count means the store refused the event. It becomes null in its own place, so
    // results line up with the events sent: 2, -1, 0 gives [2, null, 0].
    int n = store.dispatch(e.get(), now_us());
    if (n < 0)
      json_builder_add_null_value(b);
    else
      json_builder_add_int_value(b, n);
    refused = refused || n < 0;
  }
  json_builder_end_array(b);
  // The status stays 200 even then, since the other events were dispatched; clients have to look
  // for this member.
  if (refused) {
    json_builder_set_member_name(b, "error");
    json_builder_add_string_value(b, ("events shown as null would start a property instance beyond the " +
                                      std::to_string(store.limits().max_instances) + " kept; they were dropped")
                                         .c_str());
  }
  json_builder_end_object(b);
  respond(msg, SOUP_STATUS_OK, kJsonType, json_text(b));
}

void Server::Impl::list(SoupServerMessage *msg) {
  ServiceAddress where = service_address(msg);
  g_autoptr(JsonBuilder) b = json_builder_new();
  json_builder_begin_array(b);
  for (const auto &[id, s] : store.subscriptions()) add_subscription(b, *s, where);
  json_builder_end_array(b);
  respond(msg, SOUP_STATUS_OK, kJsonType, json_text(b));
}

}  // namespace kolm::service
