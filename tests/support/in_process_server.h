// SPDX-License-Identifier: LGPL-2.1-or-later
// The service's server in the test's own process, on a loopback port the
// system chooses, run by the test's own turns of the default main loop;
// and a relay event to hand its store.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "service/event_json.h"
#include "service/server.h"

struct InProcessServer {
  std::unique_ptr<kolm::service::Server> server;
  int port = 0;
  std::string error;  // why it does not listen; empty when it does

  InProcessServer() {
    kolm::service::ServerOptions options;
    options.port = 0;
    server = std::make_unique<kolm::service::Server>(options);
    GError *e = nullptr;
    if (!server->listen(&e)) {
      error = e ? e->message : "listen failed";
      g_clear_error(&e);
      return;
    }
    const std::string &address = server->address();
    port = std::stoi(address.substr(address.rfind(':') + 1));
  }
  bool ok() const { return error.empty(); }
};

// A relay's change, which a subscription without a filter takes; nullptr
// if it could not be made.
inline kolm::service::EventPtr relay_event() {
  std::vector<kolm::service::EventPtr> events;
  std::string message;
  const std::string json = R"({"topic":"tns1:Device/Trigger/Relay","data":{"LogicalState":"active"}})";
  if (!kolm::service::events_from_json(json.data(), json.size(), events, message) || events.empty()) return nullptr;
  return std::move(events[0]);
}
