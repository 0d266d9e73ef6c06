// SPDX-License-Identifier: LGPL-2.1-or-later
// The parts of kolm-eventd's server that its endpoint files share: the
// server's state and the replies every endpoint writes. Each endpoint
// family defines its members in a file of its own.
#pragma once

#include <json-glib/json-glib.h>
#include <libsoup/soup.h>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/auth.h"
#include "service/broker.h"
#include "service/digest_nonces.h"
#include "service/fault.h"
#include "service/responses.h"
#include "service/scenario.h"
#include "service/server.h"
#include "service/soap_reader.h"
#include "service/store.h"

namespace kolm::service {

inline constexpr char kSoapType[] = "application/soap+xml; charset=utf-8";
inline constexpr char kJsonType[] = "application/json";
inline constexpr const char *kSubscriptionPath = kSubscriptionPathPrefix;
inline constexpr guint kStreamPingSeconds = 5;
inline constexpr size_t kNotifyBatch = 100;

int64_t now_us();
void respond(SoupServerMessage *msg, guint status, const char *type, const std::string &body);
void respond_fault(SoupServerMessage *msg, const Fault &f);
// The request body, or nullptr once answered 413 for one beyond max_body
// (the early check refuses such a Content-Length unread; this bounds what
// the handlers read on its own).
GBytes *read_body(SoupServerMessage *msg, size_t max_body);
std::string json_text(JsonBuilder *b);
std::string json_error(const std::string &message, std::optional<int> code = std::nullopt);
void add_string_or_null(JsonBuilder *b, const char *name, const std::optional<std::string> &v);
// Text from clients, made valid UTF-8 where it is not.
void add_text(JsonBuilder *b, const std::string &v);
void add_string(JsonBuilder *b, const char *name, const std::string &v);
void add_bool(JsonBuilder *b, const char *name, bool v);
// The records of a filter as the client sent them: members
// "topic_expressions" and "message_contents".
void add_sent_records(JsonBuilder *b, const std::vector<TopicRecord> &topics,
                      const std::vector<ContentRecord> &contents);
// A filter's records for the pages, each as sent and as stored (topic
// expressions first), into the array being built (pages.cpp).
void add_filter_records(JsonBuilder *b, const std::vector<TopicRecord> &topics,
                        const std::vector<ContentRecord> &contents, const std::vector<std::string> &stored);

struct Server::Impl {
  // A PullMessages that waits for messages.
  struct Waiter {
    SoupServerMessage *msg = nullptr;  // one reference held
    size_t limit = 1;
    std::string relates_to;
    int64_t timeout_us = 0;  // as asked: the pull point lives this long after the answer
    guint timeout = 0;
    GSource *hangup = nullptr;  // watches the client's socket
  };
  struct Stream {
    SoupServerMessage *msg = nullptr;  // one reference held
    gulong finished = 0;
    gulong wrote = 0;
    // A chunk is handed to libsoup and not yet written: later messages wait
    // in the subscription's queue, where --queue bounds them, so a client
    // that stops reading costs at most a full queue.
    bool pending = false;

    void disconnect() const {
      g_signal_handler_disconnect(msg, finished);
      g_signal_handler_disconnect(msg, wrote);
    }
  };
  struct Push {
    bool in_flight = false;
    GCancellable *cancel = nullptr;
  };

  ServerOptions options;
  Store store;
  std::optional<Authenticator> auth;
  SoupServer *server = nullptr;
  SoupSession *session = nullptr;
  SoupAuthDomain *json_auth = nullptr;
  std::string address;
  bool wildcard = false;
  guint expiry_timer = 0;
  guint ping_timer = 0;
  std::map<uint64_t, Waiter> waiters;
  std::map<uint64_t, Stream> streams;
  std::map<uint64_t, Push> pushes;
  // Event brokers; none when the service is built without libmosquitto.
  struct BrokersFree {
    void operator()(Brokers *b) const;
  };
  std::unique_ptr<Brokers, BrokersFree> brokers;

  // The recent events the dashboard shows, newest last.
  struct RecentEvent {
    uint64_t seq = 0;
    int64_t utc_us = 0;
    std::string topic;
    bool property = false, deleting = false;
    std::vector<std::array<std::string, 3>> items;  // role, name, value
    int delivered = 0;
    std::vector<std::pair<uint64_t, std::string>> operations;  // subscription, PropertyOperation
  };
  static constexpr size_t kRecentEvents = 50;
  std::deque<RecentEvent> recent;
  uint64_t recent_seq = 0;
  std::vector<std::pair<uint64_t, std::string>> dispatching;  // operations of the event being dispatched
  std::unique_ptr<Scenario> scenario;

  // An open client connection (connections.cpp).
  struct Connection {
    GSocket *socket = nullptr;           // one reference held
    SoupServerMessage *last = nullptr;   // its latest message, one reference held
    GSource *watch = nullptr;            // while idle: the client's hang-up
    guint timer = 0;                     // read or idle timeout
    bool idle = false;
    bool refused = false;                // beyond --max-connections: closed at once
    int64_t since = 0;                   // monotonic, of the last change
  };
  std::map<GSocket *, Connection> connections;
  DigestNonces digest_nonces;

  // The id of a subscription, for callbacks that look it up again.
  struct Tick {
    Impl *impl;
    uint64_t id;
  };

  static StoreLimits store_limits(const ServerOptions &o) {
    StoreLimits l;
    l.max_subscriptions = o.max_subscriptions;
    l.queue = o.queue;
    if (o.max_pull_points) l.max_pull_points = *o.max_pull_points;
    if (o.max_notification_producers) l.max_push = *o.max_notification_producers;
    return l;
  }
  EventBounds event_bounds() const {
    return EventBounds{store.limits().bound(Delivery::Pull), store.limits().bound(Delivery::Push)};
  }

  explicit Impl(ServerOptions o) : options(std::move(o)), store(store_limits(options)) {
    if (!options.user.empty()) auth.emplace(options.user, options.password);
    store.on_queued = [this](Subscription &s) { queued(s); };
    store.on_removed = [this](Subscription &s) { removed(s); };
    start_brokers();
    store.on_delivered = [this](Subscription &s, KolmProperty v) { delivered_to(s, v); };
    store.on_recorded = [this](Event *e, int n) { dispatched(e, n); };
  }

  ~Impl() {
    if (expiry_timer) g_source_remove(expiry_timer);
    if (ping_timer) g_source_remove(ping_timer);
    for (auto &[id, w] : waiters) {
      g_source_remove(w.timeout);
      if (w.hangup) {
        g_source_destroy(w.hangup);
        g_source_unref(w.hangup);
      }
      g_object_unref(w.msg);
    }
    waiters.clear();
    for (auto &[id, s] : streams) {
      s.disconnect();
      g_object_unref(s.msg);
    }
    streams.clear();
    for (auto &[id, p] : pushes) {
      g_cancellable_cancel(p.cancel);
      g_object_unref(p.cancel);
    }
    pushes.clear();
    store.on_queued = nullptr;
    store.on_removed = nullptr;
    store.on_dispatched = nullptr;
    brokers.reset();
    store.on_delivered = nullptr;
    store.on_recorded = nullptr;
    scenario.reset();
    connections_clear();
    if (server) {
      soup_server_disconnect(server);
      g_object_unref(server);
    }
    if (json_auth) g_object_unref(json_auth);
    if (session) g_object_unref(session);
  }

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

  // Pull waiters, store callbacks and Notify delivery (delivery.cpp)
  static gboolean client_gone(GSocket *socket, GIOCondition, gpointer p);
  void pull(SoupServerMessage *msg, const Request &req, Subscription &s, int64_t now);
  void answer_waiter(uint64_t id, bool take = true);
  void keep_alive(Subscription &s, int64_t now, int64_t timeout_us);
  void queued(Subscription &s);
  void removed(Subscription &s);
  void notify(Subscription &s);

  // Event streams (streams.cpp)
  void flush_stream(Subscription &s);
  void stream(SoupServerMessage *msg);

  // The /kolm API (kolm_api.cpp)
  void inject(SoupServerMessage *msg);
  void list(SoupServerMessage *msg);

  // Event brokers (broker_endpoints.cpp)
  void start_brokers();
  std::string broker_capabilities() const;  // attributes of the event service's Capabilities
  void list_brokers(SoupServerMessage *msg);
  // The brokers as /kolm/brokers and /kolm/state list them: an array, empty
  // without libmosquitto; never the password.
  void add_brokers(JsonBuilder *b) const;
  // The dashboard and filter pages and their JSON (pages.cpp)
  void page(SoupServerMessage *msg, const std::string &path);
  void state(SoupServerMessage *msg);
  void explain(SoupServerMessage *msg);
  void catalogue_json(SoupServerMessage *msg);
  void delivered_to(Subscription &s, KolmProperty v);
  void dispatched(Event *e, int delivered);

  // Scenarios (scenario_api.cpp)
  void scenario_endpoint(SoupServerMessage *msg);
  void play(std::unique_ptr<Scenario> s);

  // Connection bounds (connections.cpp)
  void connection_started(SoupServerMessage *msg);
  void connection_idle(Connection &c);
  void connection_timer(Connection &c, guint seconds);
  void connection_disarm(Connection &c);
  void connection_forget(GSocket *socket);
  void connection_close(GSocket *socket);
  void connections_clear();
  bool connection_refused(SoupServerMessage *msg);
  bool framing_refused(SoupServerMessage *msg);
  void refuse_body(SoupServerMessage *msg, const char *response);
  GSocket *listen_socket(GSocketAddress *address, GError **error);

  // HTTP Digest nonces on /kolm/* (digest_auth.cpp)
  char *digest_password(SoupServerMessage *msg, const char *username);
  void digest_checked(SoupServerMessage *msg);
};

}  // namespace kolm::service
