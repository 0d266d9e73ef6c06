// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/broker.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <mosquitto.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "service/broker_outbox.h"
#include "service/broker_topic.h"
#include "service/rules.h"
#include "standin.h"
#include "service/store.h"

namespace kolm::service {

namespace {

constexpr int kKeepAliveSeconds = 30;
// An attempt that has not been accepted within this long is given up.
constexpr int64_t kConnectTimeoutUs = int64_t{10} * 1000000;
// Messages handed to libmosquitto and not yet written or acknowledged; the
// rest wait in the bounded queue. libmosquitto holds back QoS 1 and 2
// messages beyond its own window (20 unless told), so it gets the same.
constexpr size_t kMaxInFlight = 100;
constexpr int kPacketsPerWakeup = 64;
// What TLS records a main-loop pass writes gather in before they go to
// the socket in one write.
constexpr int kTlsWriteBuffer = 32 * 1024;
// An MQTT topic is a string of at most 65 535 bytes.
constexpr size_t kMaxTopicBytes = 65535;

void init_library() {
  static bool done = [] {
    mosquitto_lib_init();
    return true;
  }();
  (void)done;
}

// A broker that wants a client certificate and gets none may end the
// handshake with a reset, its alert unread.
constexpr char kTlsReset[] =
    "TLS: the broker reset the connection during the handshake (one that requires a client certificate does "
    "so without one: --broker-cert)";

// "OpenSSL Error[0]: error:0A00045C:SSL routines::tlsv13 alert certificate
// required" -> "tlsv13 alert certificate required".
std::string openssl_reason(const char *line) {
  std::string s = line ? line : "";
  if (s.rfind("OpenSSL Error", 0) != 0) return {};
  size_t colons = s.rfind("::");
  if (colons != std::string::npos) return s.substr(colons + 2);
  size_t colon = s.rfind(':');
  return colon == std::string::npos ? s : s.substr(colon + 1);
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
  return " EventBrokerProtocols=\"" + broker_protocols() + "\" MaxEventBrokers=\"" + std::to_string(max_brokers) +
         "\"";
}

// One configuration's connection: the outbox (queue, window, counters,
// retry delay) driven through libmosquitto on the main loop.
class BrokerConnection {
 public:
  BrokerConnection(BrokerConfig config, SubscribeExpression *expression, const BrokerSettings &settings)
      : config_(std::move(config)),
        expression_(expression),
        settings_(settings),
        outbox_(settings.queue, kMaxInFlight, settings.retry_us, settings.retry_max_us) {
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
    drop_client(true);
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
    s.queued = outbox_.queued();
    s.published = outbox_.published();
    s.dropped = outbox_.dropped();
    return s;
  }

  // The topic and payload are copied only where the message is kept: in
  // the queue, or in flight until it is written or acknowledged.
  void publish(const std::string &topic, std::string_view payload, bool retain) {
    if (state_.status == BrokerStatus::Connected && outbox_.may_send()) {
      send(topic.c_str(), payload, retain, nullptr);
      update_watch();
    } else {
      outbox_.enqueue(BrokerOutbox::Message{topic, std::string(payload), retain, 0});
    }
  }

 private:
  // The socket's watch: a GSource whose condition follows want_write.
  struct Watch {
    // Must stay the first member: g_source_new allocates the whole Watch, and the code casts
    // between GSource and Watch pointers.
    GSource source;
    BrokerConnection *self;
    gpointer tag;
  };

  // Ends libmosquitto's part of the connection; never from one of its
  // callbacks.
  void drop_client(bool say_goodbye) {
    if (!client_) return;
    // Nothing of this connection may run again, from libmosquitto either.
    mosquitto_connect_callback_set(client_, nullptr);
    mosquitto_disconnect_callback_set(client_, nullptr);
    mosquitto_publish_callback_set(client_, nullptr);
    mosquitto_log_callback_set(client_, nullptr);
    if (say_goodbye && state_.status == BrokerStatus::Connected) {
      // DISCONNECT and TLS's close_notify go straight to the socket: the
      // buffer would be freed with them in it.
      unbuffer_tls();
      mosquitto_disconnect(client_);
      mosquitto_loop_write(client_, 1);
    }
    mosquitto_destroy(client_);
    client_ = nullptr;
  }

  // A round of attempts: the host's addresses in turn, each with a new
  // client, so nothing of a connection that failed half-way is carried
  // over (what was in flight is back in the queue).
  void attempt() {
    retry_ = 0;
    state_.status = BrokerStatus::Connecting;
    round_error_.clear();
    round_stage_ = 0;
    if (!misc_) misc_ = g_timeout_add(1000, &BrokerConnection::misc, this);
    addresses_.clear();
    next_address_ = 0;
    if (!g_hostname_is_ip_address(config_.host.c_str())) {
      // libmosquitto would resolve the name with a blocking call.
      resolving_ = g_cancellable_new();
      GResolver *resolver = g_resolver_get_default();
      g_resolver_lookup_by_name_async(resolver, config_.host.c_str(), resolving_, &BrokerConnection::resolved, this);
      g_object_unref(resolver);
      return;
    }
    addresses_.push_back(config_.host);
    connect_next();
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
    for (GList *a = addresses; a; a = a->next) {
      gchar *ip = g_inet_address_to_string(G_INET_ADDRESS(a->data));
      self->addresses_.emplace_back(ip);
      g_free(ip);
    }
    g_resolver_free_addresses(addresses);
    self->connect_next();
  }

  void connect_next() {
    retry_ = 0;
    state_.status = BrokerStatus::Connecting;
    connecting_since_ = g_get_monotonic_time();
    const std::string ip = addresses_[next_address_++];
    drop_client(false);
    tls_log_.clear();
    client_ = mosquitto_new(nullptr, true, this);
    if (!client_) return lost("cannot create an MQTT client");
    mosquitto_connect_callback_set(client_, [](mosquitto *, void *p, int rc) {
      static_cast<BrokerConnection *>(p)->connected(rc);
    });
    mosquitto_disconnect_callback_set(client_, [](mosquitto *, void *p, int rc) {
      auto *self = static_cast<BrokerConnection *>(p);
      self->lost(rc ? self->reason(rc) : "disconnected");
    });
    mosquitto_publish_callback_set(client_, [](mosquitto *, void *p, int mid) {
      static_cast<BrokerConnection *>(p)->acknowledged(mid);
    });
    // Small messages go out at once, not after the last one's ACK.
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_int_option(client_, MOSQ_OPT_SEND_MAXIMUM, static_cast<int>(kMaxInFlight));
    if (config_.user_name)
      mosquitto_username_pw_set(client_, config_.user_name->c_str(),
                                config_.password ? config_.password->c_str() : nullptr);
    if (config_.scheme->tls) {
      if (!tls_) {
        std::string error;
        tls_ = BrokerTls::make(settings_.tls, config_.host, &error);
        if (!tls_) return lost("TLS: " + error);
      }
      tls_->reset();
      // libmosquitto reports what OpenSSL said only in its log. It formats
      // each line for a callback, every packet's too, so the callback is
      // there only until the connection is up: what is read from it are
      // the handshake's failures.
      mosquitto_log_callback_set(client_, [](mosquitto *, void *p, int level, const char *line) {
        if (level != MOSQ_LOG_ERR) return;
        std::string why = openssl_reason(line);
        if (!why.empty()) static_cast<BrokerConnection *>(p)->tls_log_ = why;
      });
      // The context as made, without libmosquitto's defaults over it.
      mosquitto_int_option(client_, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
      mosquitto_void_option(client_, MOSQ_OPT_SSL_CTX, tls_->context());
    }
    int rc = mosquitto_connect_async(client_, ip.c_str(), config_.port, kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) return lost(reason(rc));
    start_watch();
  }

  // Why libmosquitto gave up, the TLS check that failed first.
  std::string reason(int rc) const {
    if (tls_ && !tls_->failure().empty()) return "TLS: the broker's certificate did not verify: " + tls_->failure();
    if (tls_ && !tls_log_.empty()) return "TLS: " + tls_log_;
    if (rc == MOSQ_ERR_ERRNO && errno == ECONNRESET && tls_ && state_.status == BrokerStatus::Connecting)
      return kTlsReset;
    if (rc == MOSQ_ERR_ERRNO) return g_strerror(errno);
    return mosquitto_strerror(rc);
  }

  void connected(int rc) {
    if (rc != 0) return lost(mosquitto_connack_string(rc), true);
    state_.status = BrokerStatus::Connected;
    state_.last_error.clear();
    ++state_.connects;
    mosquitto_log_callback_set(client_, nullptr);
    buffer_tls();
    outbox_.connected();
    flush();
  }

  // The connection ended or could not be made: the host's next address at
  // once, or the first again later. `answered`: the broker itself refused,
  // which another address of it would do too.
  void lost(const std::string &why, bool answered = false) {
    if (state_.status == BrokerStatus::Offline) return;
    bool was_connected = state_.status == BrokerStatus::Connected;
    stop_watch();
    outbox_.requeue_in_flight();
    // A round's reason is the attempt that got furthest (the broker's answer,
    // then TLS, then the connection): it says more than a refused
    // connection to another of the host's addresses.
    int stage = answered ? 2 : why.rfind("TLS:", 0) == 0 ? 1 : 0;
    if (round_error_.empty() || stage >= round_stage_) {
      round_error_ = why;
      round_stage_ = stage;
    }
    if (!was_connected && !answered && next_address_ < addresses_.size()) {
      retry_ = g_idle_add(
          [](gpointer p) -> gboolean {
            static_cast<BrokerConnection *>(p)->connect_next();
            return G_SOURCE_REMOVE;
          },
          this);
      return;
    }
    state_.status = BrokerStatus::Offline;
    state_.last_error = was_connected ? why : round_error_;
    retry_ = g_timeout_add(
        outbox_.next_retry_ms(),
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
      outbox_.confirmed_at_once();
      return;
    }
    if (!outbox_.confirmed(mid)) return;
    // During a read the window is refilled once, after it.
    if (!sending_ && !reading_) flush();
  }

  // Messages written in one pass of the main loop leave in as few segments
  // as they fill: the socket is corked from the first until the loop is
  // about to wait (the watch's prepare), so TCP_NODELAY costs no
  // throughput and a lone message still goes at once.
  void cork() {
    if (corked_) return;
    int one = 1;
    corked_ = setsockopt(mosquitto_socket(client_), IPPROTO_TCP, TCP_CORK, &one, sizeof one) == 0;
  }
  void uncork() {
    if (!corked_) return;
    corked_ = false;
    int zero = 0;
    if (client_) setsockopt(mosquitto_socket(client_), IPPROTO_TCP, TCP_CORK, &zero, sizeof zero);
  }

  // False when the connection went; the message is then queued again.
  // `owned`: the message when it is one of the outbox's (topic and payload
  // are its own), else nullptr and a copy is made if it must be kept.
  bool send(const char *topic, std::string_view payload, bool retain, BrokerOutbox::Message *owned) {
    cork();
    sending_ = true;
    acked_in_send_ = false;
    send_mid_ = -1;
    int rc = mosquitto_publish(client_, &send_mid_, topic, static_cast<int>(payload.size()), payload.data(),
                               config_.qos, retain);
    sending_ = false;
    auto keep = [&] {
      BrokerOutbox::Message m = owned ? std::move(*owned) : BrokerOutbox::Message{topic, std::string(payload), retain, 0};
      m.mid = send_mid_;
      outbox_.handed_over(std::move(m));
    };
    if (rc == MOSQ_ERR_SUCCESS) {
      if (!acked_in_send_) keep();
      return true;
    }
    if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_ERRNO || rc == MOSQ_ERR_NOMEM ||
        rc == MOSQ_ERR_TLS) {
      // libmosquitto queued the packet before the write failed: it is
      // dropped with the client, this copy goes again.
      keep();
      lost(reason(rc));
      return false;
    }
    // A topic or payload the protocol cannot carry.
    outbox_.refused();
    state_.last_error = mosquitto_strerror(rc);
    return true;
  }

  void flush() {
    while (state_.status == BrokerStatus::Connected) {
      auto m = outbox_.next();
      if (!m) break;
      if (!send(m->topic.c_str(), m->payload, m->retain, &*m)) return;
    }
    update_watch();
  }

  static gboolean misc(gpointer p) {
    auto *self = static_cast<BrokerConnection *>(p);
    if (self->state_.status == BrokerStatus::Connecting && !self->resolving_ && !self->retry_ &&
        g_get_monotonic_time() - self->connecting_since_ > kConnectTimeoutUs) {
      self->lost("the broker did not answer in time");
    } else if (self->state_.status == BrokerStatus::Connected) {
      int rc = mosquitto_loop_misc(self->client_);
      if (rc != MOSQ_ERR_SUCCESS) self->lost(self->reason(rc));
      else self->update_watch();
    }
    return G_SOURCE_CONTINUE;
  }

  // Reads what the socket has, and what TLS holds decrypted already: the
  // socket will not wake the loop for that.
  int read() {
    int rc = MOSQ_ERR_SUCCESS;
    for (int round = 0; round < 64; ++round) {
      rc = mosquitto_loop_read(client_, kPacketsPerWakeup);
      if (rc != MOSQ_ERR_SUCCESS || !watch_ || !config_.scheme->tls) break;
      auto *ssl = static_cast<SSL *>(mosquitto_ssl_get(client_));
      if (!ssl || SSL_pending(ssl) <= 0) break;
    }
    return rc;
  }

  void io(GIOCondition revents) {
    if (state_.status == BrokerStatus::Connecting && (revents & (G_IO_HUP | G_IO_ERR))) {
      // A connection refused or reset while TLS is being set up: libmosquitto
      // would keep waiting for the handshake on a dead socket.
      int fd = mosquitto_socket(client_);
      int error = 0;
      socklen_t size = sizeof error;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error != 0)
        return lost(error == ECONNRESET && config_.scheme->tls ? kTlsReset : g_strerror(error));
      // What the broker sent before it closed (a TLS alert, a CONNACK) is
      // read first: it says why.
      char byte;
      if (config_.scheme->tls && recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0)
        return lost("the connection was refused or closed before TLS was set up");
    }
    if (revents & (G_IO_IN | G_IO_HUP | G_IO_ERR)) {
      reading_ = true;
      int rc = read();
      reading_ = false;
      if (rc != MOSQ_ERR_SUCCESS) return lost(reason(rc));
    }
    if (!watch_) return;  // a callback ended the connection
    // What the read's callbacks queued (acknowledgements let more out) is
    // written now rather than after another pass of the loop.
    if (revents & G_IO_OUT) flush_tls();
    if ((revents & G_IO_OUT) || mosquitto_want_write(client_)) {
      int rc = mosquitto_loop_write(client_, kPacketsPerWakeup);
      if (rc != MOSQ_ERR_SUCCESS) return lost(reason(rc));
    }
    if (state_.status == BrokerStatus::Connected) flush();
    else update_watch();
  }

  void start_watch() {
    stop_watch();
    int fd = mosquitto_socket(client_);
    if (fd < 0) return lost("no socket");
    static GSourceFuncs funcs = {
        [](GSource *s, gint *timeout) -> gboolean {
          *timeout = -1;
          auto *self = reinterpret_cast<Watch *>(s)->self;
          self->flush_tls();
          self->uncork();
          return FALSE;
        },
        nullptr,
        [](GSource *s, GSourceFunc, gpointer) -> gboolean {
          auto *w = reinterpret_cast<Watch *>(s);
          w->self->io(g_source_query_unix_fd(s, w->tag));
          return G_SOURCE_CONTINUE;
        },
        nullptr, nullptr, nullptr};
    auto *w = reinterpret_cast<Watch *>(g_source_new(&funcs, sizeof(Watch)));
    w->self = this;
    watched_ = condition();
    w->tag = g_source_add_unix_fd(&w->source, fd, watched_);
    watch_ = &w->source;
    g_source_attach(watch_, g_main_context_get_thread_default());
  }

  void stop_watch() {
    corked_ = false;
    if (!watch_) return;
    g_source_destroy(watch_);
    g_source_unref(watch_);
    watch_ = nullptr;
  }

  GIOCondition condition() const {
    int c = G_IO_IN | G_IO_HUP | G_IO_ERR;
    if (client_ && mosquitto_want_write(client_)) c |= G_IO_OUT;
    if (BIO *b = write_buffer(); b && BIO_wpending(b) > 0) c |= G_IO_OUT;
    return GIOCondition(c);
  }

  // Over TLS libmosquitto writes each packet with its own SSL_write, each
  // a system call and a trip through TCP. Once the handshake is done, the
  // SSL's writes go through OpenSSL's buffering BIO instead, emptied into
  // the socket when the main loop is about to wait (or when it is full),
  // so a burst leaves in a few writes. The records are OpenSSL's as before.
  void buffer_tls() {
    auto *ssl = static_cast<SSL *>(mosquitto_ssl_get(client_));
    if (!ssl || SSL_in_init(ssl)) return;
    BIO *socket = SSL_get_wbio(ssl);
    BIO *buffer = BIO_new(BIO_f_buffer());
    if (!socket || !buffer || BIO_set_write_buffer_size(buffer, kTlsWriteBuffer) <= 0 || !BIO_up_ref(socket)) {
      BIO_free(buffer);
      return;
    }
    // The SSL's reference to the socket BIO as its writer goes with the
    // old one; the chain holds the one just taken.
    SSL_set0_wbio(ssl, BIO_push(buffer, socket));
    buffered_ = ssl;
  }
  // The buffer, while the SSL it was put on is the client's: libmosquitto
  // frees the SSL, buffer included, when it closes the socket itself.
  BIO *write_buffer() const {
    if (!buffered_ || !client_ || mosquitto_ssl_get(client_) != buffered_) return nullptr;
    return SSL_get_wbio(static_cast<SSL *>(buffered_));
  }
  // Writes what the buffer holds, as far as the socket takes it; the rest
  // waits for G_IO_OUT.
  void flush_tls() {
    BIO *b = write_buffer();
    if (!b || BIO_wpending(b) <= 0) return;
    if (BIO_flush(b) <= 0 && !BIO_should_retry(b)) {
      // The socket failed: libmosquitto's next read or write says why.
      ERR_clear_error();
    }
    update_watch();
  }
  // Back to the socket BIO alone, after writing what is buffered.
  void unbuffer_tls() {
    BIO *b = write_buffer();
    buffered_ = nullptr;
    if (!b) return;
    (void)BIO_flush(b);
    ERR_clear_error();
    BIO *socket = BIO_next(b);
    if (!socket || !BIO_up_ref(socket)) return;
    SSL_set0_wbio(static_cast<SSL *>(mosquitto_ssl_get(client_)), socket);
  }

  // Only a change is handed to GLib: each modification wakes the main
  // context (a syscall) even from its own thread.
  void update_watch() {
    if (!watch_) return;
    GIOCondition c = condition();
    if (c == watched_) return;
    watched_ = c;
    g_source_modify_unix_fd(watch_, reinterpret_cast<Watch *>(watch_)->tag, c);
  }

  BrokerConfig config_;
  SubscribeExpression *expression_;  // the connection's
  BrokerSettings settings_;
  BrokerState state_;
  BrokerOutbox outbox_;
  std::unique_ptr<BrokerTls> tls_;  // mqtts: made at the first attempt
  mosquitto *client_ = nullptr;
  GSource *watch_ = nullptr;
  GIOCondition watched_ = GIOCondition(0);
  GCancellable *resolving_ = nullptr;
  guint retry_ = 0;
  guint misc_ = 0;
  int64_t connecting_since_ = 0;
  std::vector<std::string> addresses_;  // this round's, in the resolver's order
  size_t next_address_ = 0;
  std::string round_error_;
  int round_stage_ = 0;
  std::string tls_log_;  // what libmosquitto last logged of OpenSSL
  void *buffered_ = nullptr;  // the SSL whose writes are buffered
  bool corked_ = false;
  bool reading_ = false;
  bool sending_ = false;
  bool acked_in_send_ = false;
  int send_mid_ = -1;
  // Topics this broker holds a retained state for.
  std::unordered_set<std::string> retained_;
};

Brokers::Brokers(BrokerSettings settings) : settings_(settings) {}

// Defined here because BrokerConnection is incomplete in the header, and unique_ptr needs the full
// type to delete it.
Brokers::~Brokers() = default;

std::optional<Fault> Brokers::add(const EventBrokerRecord &r, const std::vector<TopicRecord> &topics,
                                  const std::vector<ContentRecord> &contents, const Store &store) {
  auto parsed = broker_address_parse(r.address);
  if (auto *f = std::get_if<Fault>(&parsed)) return *f;
  BrokerAddress &address = std::get<BrokerAddress>(parsed);
  if (!settings_.allow_remote && !is_loopback_host(address.host))
    return onvif_fault(FaultCode::Sender, "InvalidArgVal", "InvalidAddress",
                       "broker address '" + r.address +
                           "' is not on this host; the service connects to loopback brokers only unless started "
                           "with --allow-remote-consumers");
  std::string prefix = broker_topic_text(r.topic_prefix);
  if (prefix.empty())
    return onvif_fault(FaultCode::Sender, "InvalidArgVal", "the TopicPrefix is empty (or only '#' and '+')");
  if (prefix.size() > kMaxTopicBytes)
    return onvif_fault(FaultCode::Sender, "InvalidArgVal",
                       "the TopicPrefix has " + std::to_string(prefix.size()) + " bytes; an MQTT topic holds at most " +
                           std::to_string(kMaxTopicBytes));

  auto same = std::find_if(connections_.begin(), connections_.end(),
                           [&](const auto &c) { return c->config().key == address.canonical; });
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
  c.key = address.canonical;
  c.scheme = address.scheme;
  c.host = address.host;
  c.port = address.port;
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
    added->publish(topic, m.payload, true);
  });
  return std::nullopt;
}

bool Brokers::remove(const std::string &address) {
  const std::string key = broker_address_key(address);
  auto it = std::find_if(connections_.begin(), connections_.end(),
                         [&](const auto &c) { return c->config().key == key; });
  if (it == connections_.end()) return false;
  connections_.erase(it);
  return true;
}

std::vector<std::pair<std::string, std::string>> Brokers::dispatch(Event *event, int64_t utc_us) {
  std::vector<std::pair<std::string, std::string>> published;
  if (connections_.empty() || event_is_internal(event)) return published;
  bool deleting = event_is_property(event) && event_has_tag(event, KOLM_EVENT_TAG_DELETE);
  // The brokers that take the event, found before the message is written.
  thread_local std::vector<std::pair<BrokerConnection *, bool>> taking;
  taking.clear();
  for (auto &c : connections_) {
    bool match = subscribe_expression_matches(c->expression(), event);
    if (match || deleting) taking.emplace_back(c.get(), match);
  }
  if (taking.empty()) return published;
  BrokerMessage m = broker_message_for_event(event, utc_us);  // written once for all
  published.reserve(taking.size());
  for (size_t i = 0; i < taking.size(); ++i) {
    auto [c, match] = taking[i];
    std::string topic;
    topic.reserve(c->config().topic_prefix.size() + m.tail.size());
    topic += c->config().topic_prefix;
    topic += m.tail;
    if (deleting) {
      // A delete clears what this broker retains, matched or not.
      if (!c->retained().erase(topic) && !match) continue;
    } else if (m.retain) {
      c->retained().insert(topic);
    }
    c->publish(topic, m.payload, m.retain);
    published.emplace_back(c->config().address, std::move(topic));
  }
  return published;
}

std::vector<BrokerState> Brokers::list() const {
  std::vector<BrokerState> out;
  out.reserve(connections_.size());
  for (const auto &c : connections_) out.push_back(c->state());
  return out;
}

}  // namespace kolm::service
