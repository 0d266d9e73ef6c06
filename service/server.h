// SPDX-License-Identifier: LGPL-2.1-or-later
// The HTTP side of kolm-eventd on libsoup 3 and the GLib main loop: routing,
// bounds on what is read, long polls, Notify deliveries and event streams.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>

#include "service/store.h"

namespace kolm::service {

class Scenario;

struct ServerOptions {
  std::string address = "127.0.0.1";
  unsigned port = 8080;
  std::string user;      // empty: no authentication
  std::string password;  // never logged
  size_t max_subscriptions = 100;
  size_t queue = 1000;
  bool allow_remote_consumers = false;
  size_t max_body = 1 << 20;
  int64_t max_pull_timeout_us = int64_t{60} * 1000000;
  size_t max_message_limit = 1000;
  // Event brokers: how many AddEventBroker may configure (0: none), and the
  // first delay before a lost connection is tried again (it doubles up to
  // 30 s). Their offline queues are bounded by `queue`.
  size_t max_event_brokers = 10;
  int64_t broker_retry_us = 1000000;
  // mqtts: the CA file brokers' certificates are verified against (empty:
  // the system's store), and the client certificate and key, if any.
  std::string broker_ca_file, broker_cert_file, broker_key_file;
  // MaxPullPoints and MaxNotificationProducers; unset: max_subscriptions
  // each. No notification producers: Subscribe is refused.
  std::optional<size_t> max_pull_points;
  std::optional<size_t> max_notification_producers;
  // What the media service's GetStreamUri answers; empty: an rtsp URL on
  // the listen address.
  std::string stream_uri;
  // WS-Discovery on UDP: off unless asked for. Port 0: the system chooses
  // (directed probes only; the group is on the standard port).
  bool discovery = false;
  unsigned discovery_port = 3702;
  // Configurable scopes at start, beside the fixed ones.
  std::vector<std::string> scopes;
  // Open client connections; idle ones are closed first to make room.
  size_t max_connections = 1000;
  // From a request's first byte to the end of its body.
  unsigned read_timeout_s = 30;
  // Between requests on a kept-alive connection.
  unsigned idle_timeout_s = 30;
  // Host names besides localhost and IP addresses that the pages and /kolm
  // answer to.
  std::vector<std::string> allowed_hosts;
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // Starts listening; the address it serves is then known.
  bool listen(GError **error);
  // "http://127.0.0.1:8080"
  const std::string &address() const;
  // The UDP port discovery answers on; 0 when it is off.
  unsigned discovery_port() const;
  Store &store();
  // Plays a scenario from now on, in place of the one playing.
  void play(std::unique_ptr<Scenario> scenario);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kolm::service
