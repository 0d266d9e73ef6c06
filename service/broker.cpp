// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/broker.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <unordered_set>

#include "service/broker_topic.h"
#include "service/rules.h"
#include "standin.h"
#include "service/store.h"

namespace kolm::service {

namespace {

constexpr int kKeepAliveSeconds = 30;
// A connection that has not been accepted within this long is given up.
constexpr int64_t kConnectTimeoutUs = int64_t{10} * 1000000;
// Messages handed to libmosquitto and not yet written or acknowledged; the
// rest wait in the bounded queue.
constexpr size_t kMaxInFlight = 100;
constexpr int kPacketsPerWakeup = 64;


bool loopback_host(const char *host) { return is_loopback_host(host); }

void init_library() {
  static bool done = [] {
    mosquitto_lib_init();
    return true;
  }();
  (void)done;
}

}  // namespace

const char *broker_status_name(BrokerStatus s) {
  switch (s) {
    case BrokerStatus::Offline: return "Offline";
    case BrokerStatus::Connecting: return "Connecting";
    case BrokerStatus::Connected: return "Connected";
  }
  return "Offline";
}

std::string broker_capability_attributes(size_t max_brokers) {
  return " EventBrokerProtocols=\"mqtt\" MaxEventBrokers=\"" + std::to_string(max_brokers) + "\"";
}

class BrokerConnection {
 public:
  BrokerConnection(BrokerConfig config, SubscribeExpression *expression, const BrokerSettings &settings)
      : config_(std::move(config)), expression_(expression), settings_(settings), delay_us_(settings.retry_us) {
    init_library();
    attempt();
  }

  ~BrokerConnection() {
    subscribe_expression_free(expression_);
    stop_watch();
    if (retry_) g_source_remove(retry_);
    if (misc_) g_source_remove(misc_);
    if (resolving_) {
      g_cancellable_cancel(resolving_);
      g_object_unref(resolving_);
    }
    if (client_) {
      // Nothing of this connection may run again, from libmosquitto either.
      mosquitto_connect_callback_set(client_, nullptr);
      mosquitto_disconnect_callback_set(client_, nullptr);
      mosquitto_publish_callback_set(client_, nullptr);
      if (state_.status == BrokerStatus::Connected) {
        mosquitto_disconnect(client_);
        mosquitto_loop_write(client_, 1);
      }
      mosquitto_destroy(client_);
    }
  }

  BrokerConnection(const BrokerConnection &) = delete;
  BrokerConnection &operator=(const BrokerConnection &) = delete;

  const BrokerConfig &config() const { return config_; }
  SubscribeExpression *expression() const { return expression_; }
  std::unordered_set<std::string> &retained() { return retained_; }

  BrokerState state() const {
    BrokerState s = state_;
    s.config = &config_;
    s.expression = expression_;
    s.queued = queue_.size();
    return s;
  }

  void publish(std::string topic, std::string payload, bool retain) {
    Message m{std::move(topic), std::move(payload), retain, 0};
    if (state_.status == BrokerStatus::Connected && queue_.empty() && in_flight_.size() < kMaxInFlight) {
      send(std::move(m));
      update_watch();
    } else {
      enqueue(std::move(m));
    }
  }

 private:
  struct Message {
    std::string topic, payload;
    bool retain = false;
    int mid = 0;
  };

  // The socket's watch: a GSource whose condition follows want_write.
  struct Watch {
    GSource source;
    BrokerConnection *self;
    gpointer tag;
  };

  void enqueue(Message m) {
    if (settings_.queue == 0) {
      ++state_.dropped;
      return;
    }
    if (queue_.size() >= settings_.queue) {
      queue_.pop_front();
      ++state_.dropped;
    }
    queue_.push_back(std::move(m));
  }

  // A new client for every attempt: nothing of a connection that failed
  // half-way is carried over (what was in flight is back in the queue).
  void attempt() {
    retry_ = 0;
    state_.status = BrokerStatus::Connecting;
    connecting_since_ = g_get_monotonic_time();
    if (!misc_) misc_ = g_timeout_add(1000, &BrokerConnection::misc, this);
    if (!g_hostname_is_ip_address(config_.host.c_str())) {
      // libmosquitto would resolve the name with a blocking call.
      resolving_ = g_cancellable_new();
      GResolver *resolver = g_resolver_get_default();
      g_resolver_lookup_by_name_async(resolver, config_.host.c_str(), resolving_, &BrokerConnection::resolved, this);
      g_object_unref(resolver);
      return;
    }
    connect_to(config_.host);
  }

  static void resolved(GObject *resolver, GAsyncResult *result, gpointer p) {
    GError *error = nullptr;
    GList *addresses = g_resolver_lookup_by_name_finish(G_RESOLVER(resolver), result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);
      return;  // the connection is gone
    }
    auto *self = static_cast<BrokerConnection *>(p);
    g_clear_object(&self->resolving_);
    if (!addresses) {
      self->lost(error ? error->message : "the host name did not resolve");
      g_clear_error(&error);
      return;
    }
    gchar *ip = g_inet_address_to_string(G_INET_ADDRESS(addresses->data));
    g_resolver_free_addresses(addresses);
    self->connect_to(ip);
    g_free(ip);
  }

  void connect_to(const std::string &ip) {
    if (client_) mosquitto_destroy(client_);
    client_ = mosquitto_new(nullptr, true, this);
    if (!client_) return lost("cannot create an MQTT client");
    mosquitto_connect_callback_set(client_, [](mosquitto *, void *p, int rc) {
      static_cast<BrokerConnection *>(p)->connected(rc);
    });
    mosquitto_disconnect_callback_set(client_, [](mosquitto *, void *p, int rc) {
      static_cast<BrokerConnection *>(p)->lost(rc ? mosquitto_strerror(rc) : "disconnected");
    });
    mosquitto_publish_callback_set(client_, [](mosquitto *, void *p, int mid) {
      static_cast<BrokerConnection *>(p)->acknowledged(mid);
    });
    if (config_.user_name)
      mosquitto_username_pw_set(client_, config_.user_name->c_str(),
                                config_.password ? config_.password->c_str() : nullptr);
    int rc = mosquitto_connect_async(client_, ip.c_str(), config_.port, kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS)
      return lost(rc == MOSQ_ERR_ERRNO ? g_strerror(errno) : mosquitto_strerror(rc));
    start_watch();
  }

  void connected(int rc) {
    if (rc != 0) return lost(mosquitto_connack_string(rc));
    state_.status = BrokerStatus::Connected;
    state_.last_error.clear();
    ++state_.connects;
    delay_us_ = settings_.retry_us;
    flush();
  }

  // The connection ended or could not be made: try again later.
  void lost(const char *why) {
    if (state_.status == BrokerStatus::Offline) return;
    state_.status = BrokerStatus::Offline;
    state_.last_error = why ? why : "";
    stop_watch();
    // What was handed over and not confirmed goes first when connected again.
    while (!in_flight_.empty()) {
      Message m = std::move(in_flight_.back());
      in_flight_.pop_back();
      if (queue_.size() >= settings_.queue) {
        ++state_.dropped;
        continue;
      }
      queue_.push_front(std::move(m));
    }
    guint ms = static_cast<guint>(std::max<int64_t>(delay_us_ / 1000, 1));
    delay_us_ = std::min(delay_us_ * 2, std::max(settings_.retry_max_us, settings_.retry_us));
    retry_ = g_timeout_add(
        ms,
        [](gpointer p) -> gboolean {
          static_cast<BrokerConnection *>(p)->attempt();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void acknowledged(int mid) {
    if (sending_ && mid == send_mid_) {
      // Written while mosquitto_publish was still running.
      acked_in_send_ = true;
      ++state_.published;
      return;
    }
    auto it = std::find_if(in_flight_.begin(), in_flight_.end(), [mid](const Message &m) { return m.mid == mid; });
    if (it == in_flight_.end()) return;
    in_flight_.erase(it);
    ++state_.published;
    if (!sending_) flush();
  }

  // False when the connection went; the message is then queued again.
  bool send(Message m) {
    sending_ = true;
    acked_in_send_ = false;
    send_mid_ = -1;
    int rc = mosquitto_publish(client_, &send_mid_, m.topic.c_str(), static_cast<int>(m.payload.size()),
                               m.payload.data(), config_.qos, m.retain);
    sending_ = false;
    if (rc == MOSQ_ERR_SUCCESS) {
      if (!acked_in_send_) {
        m.mid = send_mid_;
        in_flight_.push_back(std::move(m));
      }
      return true;
    }
    if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_ERRNO || rc == MOSQ_ERR_NOMEM) {
      const char *why = rc == MOSQ_ERR_ERRNO ? g_strerror(errno) : mosquitto_strerror(rc);
      // libmosquitto queued the packet before the write failed: it is
      // dropped with the client, this copy goes again.
      in_flight_.push_back(std::move(m));
      lost(why);
      return false;
    }
    // A topic or payload the protocol cannot carry.
    ++state_.dropped;
    state_.last_error = mosquitto_strerror(rc);
    return true;
  }

  void flush() {
    while (state_.status == BrokerStatus::Connected && !queue_.empty() && in_flight_.size() < kMaxInFlight) {
      Message m = std::move(queue_.front());
      queue_.pop_front();
      if (!send(std::move(m))) return;
    }
    update_watch();
  }

  static gboolean misc(gpointer p) {
    auto *self = static_cast<BrokerConnection *>(p);
    if (self->state_.status == BrokerStatus::Connecting && !self->resolving_ &&
        g_get_monotonic_time() - self->connecting_since_ > kConnectTimeoutUs) {
      self->lost("the broker did not answer in time");
    } else if (self->state_.status == BrokerStatus::Connected) {
      int rc = mosquitto_loop_misc(self->client_);
      if (rc != MOSQ_ERR_SUCCESS) self->lost(mosquitto_strerror(rc));
      else self->update_watch();
    }
    return G_SOURCE_CONTINUE;
  }

  void io(GIOCondition revents) {
    if (revents & (G_IO_IN | G_IO_HUP | G_IO_ERR)) {
      int rc = mosquitto_loop_read(client_, kPacketsPerWakeup);
      if (rc != MOSQ_ERR_SUCCESS) return lost(rc == MOSQ_ERR_ERRNO ? g_strerror(errno) : mosquitto_strerror(rc));
    }
    if (!watch_) return;  // a callback ended the connection
    if (revents & G_IO_OUT) {
      int rc = mosquitto_loop_write(client_, kPacketsPerWakeup);
      if (rc != MOSQ_ERR_SUCCESS) return lost(rc == MOSQ_ERR_ERRNO ? g_strerror(errno) : mosquitto_strerror(rc));
    }
    if (state_.status == BrokerStatus::Connected) flush();
    else update_watch();
  }

  void start_watch() {
    stop_watch();
    int fd = mosquitto_socket(client_);
    if (fd < 0) return lost("no socket");
    static GSourceFuncs funcs = {
        nullptr, nullptr,
        [](GSource *s, GSourceFunc, gpointer) -> gboolean {
          auto *w = reinterpret_cast<Watch *>(s);
          w->self->io(g_source_query_unix_fd(s, w->tag));
          return G_SOURCE_CONTINUE;
        },
        nullptr, nullptr, nullptr};
    auto *w = reinterpret_cast<Watch *>(g_source_new(&funcs, sizeof(Watch)));
    w->self = this;
    w->tag = g_source_add_unix_fd(&w->source, fd, condition());
    watch_ = &w->source;
    g_source_attach(watch_, g_main_context_get_thread_default());
  }

  void stop_watch() {
    if (!watch_) return;
    g_source_destroy(watch_);
    g_source_unref(watch_);
    watch_ = nullptr;
  }

  GIOCondition condition() const {
    int c = G_IO_IN | G_IO_HUP | G_IO_ERR;
    if (client_ && mosquitto_want_write(client_)) c |= G_IO_OUT;
    return GIOCondition(c);
  }

  void update_watch() {
    if (watch_) g_source_modify_unix_fd(watch_, reinterpret_cast<Watch *>(watch_)->tag, condition());
  }

  BrokerConfig config_;
  SubscribeExpression *expression_;  // the connection's
  BrokerSettings settings_;
  BrokerState state_;
  mosquitto *client_ = nullptr;
  GSource *watch_ = nullptr;
  GCancellable *resolving_ = nullptr;
  guint retry_ = 0;
  guint misc_ = 0;
  int64_t delay_us_;
  int64_t connecting_since_ = 0;
  std::deque<Message> queue_;
  std::deque<Message> in_flight_;
  bool sending_ = false;
  bool acked_in_send_ = false;
  int send_mid_ = -1;
  // Topics this broker holds a retained state for.
  std::unordered_set<std::string> retained_;
};

Brokers::Brokers(BrokerSettings settings) : settings_(settings) {}

Brokers::~Brokers() = default;

std::optional<Fault> Brokers::add(const EventBrokerRecord &r, const std::vector<TopicRecord> &topics,
                                  const std::vector<ContentRecord> &contents, const Store &store) {
  auto invalid_address = [](const std::string &why) {
    return onvif_fault(FaultCode::Sender, "InvalidArgVal", "InvalidAddress", why);
  };
  if (r.address.empty()) return invalid_address("the EventBroker has no Address");
  GUri *uri = g_uri_parse(r.address.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri || !g_uri_get_host(uri) || !*g_uri_get_host(uri)) {
    if (uri) g_uri_unref(uri);
    return invalid_address("'" + r.address + "' is not scheme://host:port");
  }
  std::string scheme = g_uri_get_scheme(uri);
  std::string host = g_uri_get_host(uri);
  int port = g_uri_get_port(uri);
  std::string path = g_uri_get_path(uri);
  bool extra = g_uri_get_query(uri) || g_uri_get_fragment(uri) || g_uri_get_userinfo(uri);
  g_uri_unref(uri);
  if (g_ascii_strcasecmp(scheme.c_str(), "mqtt") != 0)
    return onvif_fault(FaultCode::Sender, "InvalidArgVal", "InvalidProtocol",
                       "the protocol '" + scheme + "' is not supported; EventBrokerProtocols lists mqtt only");
  if ((!path.empty() && path != "/") || extra)
    return invalid_address("'" + r.address + "' has more than scheme://host:port");
  if (!settings_.allow_remote && !loopback_host(host.c_str()))
    return invalid_address("broker address '" + r.address +
                           "' is not on this host; the service connects to loopback brokers only unless started "
                           "with --allow-remote-consumers");
  std::string prefix = broker_topic_text(r.topic_prefix);
  if (prefix.empty())
    return onvif_fault(FaultCode::Sender, "InvalidArgVal", "the TopicPrefix is empty (or only '#' and '+')");

  auto same = std::find_if(connections_.begin(), connections_.end(),
                           [&](const auto &c) { return c->config().address == r.address; });
  if (same == connections_.end() && connections_.size() >= settings_.max_brokers)
    return onvif_fault(FaultCode::Receiver, "Action", "TooManyEventBrokers",
                       "at most " + std::to_string(settings_.max_brokers) + " event brokers");

  FilterPtr filter = filter_from_records(topics, contents);
  SubscribeExpression *expression = nullptr;
  GError *error = nullptr;
  if (!kolm_filter_to_subscription(filter.get(), &expression, &error)) {
    gchar *hint = kolm_filter_explain_error(filter.get(), error);
    Fault f = onvif_fault(FaultCode::Sender, "InvalidArgVal", "InvalidFilter", error->message, hint ? hint : "");
    g_free(hint);
    g_error_free(error);
    return f;
  }

  BrokerConfig c;
  c.address = r.address;
  c.host = host;
  c.port = port > 0 ? port : 1883;
  c.topic_prefix = prefix;
  c.user_name = r.user_name;
  c.password = r.password;
  c.certificate_id = r.certificate_id;
  c.qos = r.qos.value_or(0);
  c.publish_filter = r.publish_filter;
  c.topics = topics;
  c.contents = contents;
  const gchar *text = nullptr;
  for (guint i = 0; kolm_filter_get_record(filter.get(), i, nullptr, &text, nullptr, nullptr); ++i)
    c.stored.emplace_back(text ? text : "");
  gchar *normal = kolm_filter_get_normal_form(filter.get());
  if (normal) c.normal_form = normal;
  g_free(normal);
  gchar *params = nullptr;
  if (kolm_filter_to_url_params(filter.get(), &params, nullptr)) c.url_form = params ? params : "";
  g_free(params);
  auto connection = std::make_unique<BrokerConnection>(std::move(c), expression, settings_);
  BrokerConnection *added = connection.get();
  if (same != connections_.end()) {
    *same = std::move(connection);
  } else {
    connections_.push_back(std::move(connection));
  }
  // The broker learns the device's present state, retained, from the start.
  store.for_each_current([&](Event *e, int64_t utc_us) {
    if (!subscribe_expression_matches(added->expression(), e)) return;
    BrokerMessage m = broker_message_for_event(e, utc_us);
    std::string topic = added->config().topic_prefix + m.tail;
    added->retained().insert(topic);
    added->publish(std::move(topic), std::move(m.payload), true);
  });
  return std::nullopt;
}

bool Brokers::remove(const std::string &address) {
  auto it = std::find_if(connections_.begin(), connections_.end(),
                         [&](const auto &c) { return c->config().address == address; });
  if (it == connections_.end()) return false;
  connections_.erase(it);
  return true;
}

void Brokers::dispatch(Event *event, int64_t utc_us) {
  if (connections_.empty() || event_is_internal(event)) return;
  bool deleting = event_is_property(event) && event_has_tag(event, KOLM_EVENT_TAG_DELETE);
  std::optional<BrokerMessage> m;  // written once, for the first broker that takes it
  for (auto &c : connections_) {
    bool match = subscribe_expression_matches(c->expression(), event);
    if (!match && !deleting) continue;
    if (!m) m = broker_message_for_event(event, utc_us);
    std::string topic = c->config().topic_prefix + m->tail;
    if (deleting) {
      // A delete clears what this broker retains, matched or not.
      if (!c->retained().erase(topic) && !match) continue;
    } else if (m->retain) {
      c->retained().insert(topic);
    }
    c->publish(std::move(topic), m->payload, m->retain);
  }
}

std::vector<BrokerState> Brokers::list() const {
  std::vector<BrokerState> out;
  out.reserve(connections_.size());
  for (const auto &c : connections_) out.push_back(c->state());
  return out;
}

}  // namespace kolm::service
