// SPDX-License-Identifier: LGPL-2.1-or-later
// /kolm/scenario: POST a scenario to play it (in place of the one playing),
// DELETE to stop it, GET to see how far it got.
#include <cstring>

#include "service/server_impl.h"

namespace kolm::service {

void Server::Impl::play(std::unique_ptr<Scenario> s) {
  scenario = std::move(s);
  scenario->start([this](Event *e) {
    store.dispatch(e, now_us());
    event_free(e);
  });
}

void Server::Impl::scenario_endpoint(SoupServerMessage *msg) {
  const char *method = soup_server_message_get_method(msg);
  if (std::strcmp(method, "POST") == 0) {
    g_autoptr(GBytes) bytes = read_body(msg, options.max_body);
    if (!bytes) return;
    gsize size = 0;
    const char *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
    std::string message;
    std::unique_ptr<Scenario> s = Scenario::parse(data, size, message);
    if (!s) {
      respond(msg, SOUP_STATUS_BAD_REQUEST, kJsonType, json_error(message));
      return;
    }
    play(std::move(s));
  } else if (std::strcmp(method, "DELETE") == 0) {
    if (scenario) scenario->stop();
  }
  JsonBuilder *b = json_builder_new();
  json_builder_begin_object(b);
  json_builder_set_member_name(b, "playing");
  json_builder_add_boolean_value(b, scenario && scenario->playing());
  json_builder_set_member_name(b, "steps");
  json_builder_add_int_value(b, scenario ? static_cast<gint64>(scenario->steps()) : 0);
  json_builder_set_member_name(b, "fired");
  json_builder_add_int_value(b, scenario ? static_cast<gint64>(scenario->fired()) : 0);
  json_builder_end_object(b);
  respond(msg, SOUP_STATUS_OK, kJsonType, json_text(b));
  g_object_unref(b);
}

void Server::play(std::unique_ptr<Scenario> scenario) { impl_->play(std::move(scenario)); }

}  // namespace kolm::service
