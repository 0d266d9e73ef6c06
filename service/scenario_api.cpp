// SPDX-License-Identifier: LGPL-2.1-or-later
// /kolm/scenario: POST a scenario to play it (in place of the one playing),
// DELETE to stop it, GET to see how far it got.
#include <cstring>

#include "service/json_writer.h"
#include "service/server_impl.h"

namespace kolm::service {

// Holds one scenario at a time in the server's state and feeds its events to the store. An HTTP
// POST and Server::play both end in play, which replaces the held scenario and starts the new one;
// its callback stamps each event with the current time, dispatches it and then frees it. POST,
// DELETE and GET share the progress reply at the end of the endpoint.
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
  g_autoptr(JsonBuilder) b = json_builder_new();
  add_scenario(b, scenario.get());
  respond(msg, SOUP_STATUS_OK, kJsonType, json_text(b));
}

void Server::play(std::unique_ptr<Scenario> scenario) { impl_->play(std::move(scenario)); }

}  // namespace kolm::service
