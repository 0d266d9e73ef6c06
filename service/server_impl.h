// SPDX-License-Identifier: LGPL-2.1-or-later
// kolm-eventd's server: the owners of its state and the glue between them
// and libsoup. Each endpoint family defines its handlers in a file of its
// own and includes the owners it uses.
//
// The owners (an endpoint file includes the header of each one it uses):
//   Store         subscriptions, their queues, property state (store.h)
//   Delivery      waiting pulls, event streams, Notify (delivery.h)
//   EventHistory  the recent events the pages show (event_history.h)
//   Connections   client connections, their timers, refused ones (connections.h)
//   Brokers       event brokers (broker.h)
// Server::Impl holds them and wires the store's hooks to them (server.cpp).
#pragma once

#include <libsoup/soup.h>

#include <memory>
#include <optional>
#include <string>

#include "service/auth.h"
#include "service/digest_nonces.h"
#include "service/reply.h"
#include "service/responses.h"
#include "service/scenario.h"
#include "service/server.h"
#include "service/soap_reader.h"
#include "service/store.h"

namespace kolm::service {

inline constexpr const char *kSubscriptionPath = kSubscriptionPathPrefix;

class Brokers;
class Connections;
class Delivery;
class EventHistory;

struct Server::Impl {
  ServerOptions options;
  Store store;
  std::optional<Authenticator> auth;
  SoupServer *server = nullptr;
  SoupAuthDomain *json_auth = nullptr;
  std::string address;
  bool wildcard = false;
  guint expiry_timer = 0;
  std::unique_ptr<Delivery> delivery;
  std::unique_ptr<EventHistory> history;
  // Event brokers; none when the service is built without libmosquitto.
  struct BrokersFree {
    void operator()(Brokers *b) const;
  };
  std::unique_ptr<Brokers, BrokersFree> brokers;
  std::unique_ptr<Scenario> scenario;
  std::unique_ptr<Connections> connections;
  DigestNonces digest_nonces;

  static StoreLimits store_limits(const ServerOptions &o) {
    StoreLimits l;
    l.max_subscriptions = o.max_subscriptions;
    l.queue = o.queue;
    if (o.max_pull_points) l.max_pull_points = *o.max_pull_points;
    if (o.max_notification_producers) l.max_push = *o.max_notification_producers;
    return l;
  }
  EventBounds event_bounds() const {
    return EventBounds{store.limits().bound(DeliveryMode::Pull), store.limits().bound(DeliveryMode::Push)};
  }

  explicit Impl(ServerOptions o);
  ~Impl();

  // The store's hooks, all wired here (server.cpp).
  void wire_store();
  void unwire_store();

  // server.cpp (routing)
  ServiceAddress service_address(SoupServerMessage *msg) const;
  void handle(SoupServerMessage *msg);
  void early(SoupServerMessage *msg);

  // SOAP endpoints (soap_endpoints.cpp)
  void soap(SoupServerMessage *msg, const std::string &path);
  void ok(SoupServerMessage *msg, const Request &req, const std::string &body);
  void operation(SoupServerMessage *msg, const std::string &path, Request &req);
  Subscription *subscription_at(const std::string &path);
  void subscribe(SoupServerMessage *msg, Request &req, const ServiceAddress &where, int64_t now);

  // /kolm/stream (streams.cpp)
  void stream(SoupServerMessage *msg);

  // The /kolm API (kolm_api.cpp)
  void inject(SoupServerMessage *msg);
  void list(SoupServerMessage *msg);

  // Event brokers (broker_endpoints.cpp)
  void start_brokers();
  std::string broker_capabilities() const;  // attributes of the event service's Capabilities
  void list_brokers(SoupServerMessage *msg);
  // The dashboard and filter pages and their JSON (pages.cpp)
  void page(SoupServerMessage *msg, const std::string &path);
  void state(SoupServerMessage *msg);
  void explain(SoupServerMessage *msg);
  void catalogue_json(SoupServerMessage *msg);

  // Scenarios (scenario_api.cpp)
  void scenario_endpoint(SoupServerMessage *msg);
  void play(std::unique_ptr<Scenario> s);

  // HTTP Digest nonces on /kolm/* (digest_auth.cpp)
  char *digest_password(SoupServerMessage *msg, const char *username);
  void digest_checked(SoupServerMessage *msg);
};

}  // namespace kolm::service
