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
#include "service/discovery.h"
#include "service/reply.h"
#include "service/responses.h"
#include "service/scenario.h"
#include "service/scopes.h"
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
  Scopes scopes;
  std::unique_ptr<Discovery> discovery;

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

  // The snapshot JPEG (media.cpp)
  void snapshot(SoupServerMessage *msg);

  // /kolm/stream (streams.cpp)
  void stream(SoupServerMessage *msg);

  // The /kolm API (kolm_api.cpp)
  void inject(SoupServerMessage *msg);
  void list(SoupServerMessage *msg);

  // Event brokers (broker_endpoints.cpp)
  void start_brokers();
  std::string broker_capabilities() const;  // attributes of the event service's Capabilities
  void list_brokers(SoupServerMessage *msg);
  // What AddEventBroker and DeleteEventBroker do, for SOAP and for
  // /kolm/brokers alike. brokers_off is the fault both answer while the
  // service has no brokers (what names the operation asked for); the other
  // two are called only when it is nullopt.
  std::optional<Fault> brokers_off(const char *what) const;
  std::optional<Fault> add_broker(const EventBrokerRecord &record, const std::vector<TopicRecord> &topics,
                                  const std::vector<ContentRecord> &contents);
  std::optional<Fault> delete_broker(const std::string &address);
  // /kolm/brokers: GET lists them, POST adds one, DELETE ?address= deletes
  // one (broker_api.cpp).
  void brokers_endpoint(SoupServerMessage *msg);
  // The dashboard and filter pages and their JSON (pages.cpp)
  void page(SoupServerMessage *msg, const std::string &path);
  void state(SoupServerMessage *msg);
  void explain(SoupServerMessage *msg);
  void catalogue_json(SoupServerMessage *msg);

  // Scenarios (scenario_api.cpp)
  void scenario_endpoint(SoupServerMessage *msg);
  void play(std::unique_ptr<Scenario> s);

  // WS-Discovery, once the address is known (device_endpoints.cpp)
  bool start_discovery(GError **error);

  // HTTP Digest with nonces of ours, on /kolm/*, the pages and SOAP
  // (digest_auth.cpp)
  char *digest_password(SoupServerMessage *msg, const char *username);
  void digest_checked(SoupServerMessage *msg);
  // A 401 with a challenge of ours; stale: the response was right but its
  // nonce or count is not fresh, so the client signs again.
  void digest_challenge(SoupServerMessage *msg, bool stale);
  // The request's nonce and count were fresh: they are used up now.
  bool digest_accepted(SoupServerMessage *msg);
  // None: no Authorization header. Refused: answered 401 here.
  enum class SoapDigest { None, Accepted, Refused };
  SoapDigest soap_digest(SoupServerMessage *msg);
  void soap_unauthorized(SoupServerMessage *msg, SoapDigest digest);
};

}  // namespace kolm::service
