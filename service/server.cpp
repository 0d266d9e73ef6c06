// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/server.h"

#include <json-glib/json-glib.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "service/auth.h"
#include "service/catalogue.h"
#include "service/event_json.h"
#include "service/names.h"
#include "service/responses.h"
#include "service/soap_reader.h"
#include "service/soap_writer.h"

namespace kolm::service {

namespace {

constexpr char kSoapType[] = "application/soap+xml; charset=utf-8";
constexpr char kJsonType[] = "application/json";
constexpr char kSubscriptionPath[] = "/onvif/subscription/";
constexpr guint kStreamPingSeconds = 5;
constexpr size_t kNotifyBatch = 100;

int64_t now_us() { return g_get_real_time(); }

void respond(SoupServerMessage *msg, guint status, const char *type, const std::string &body) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

void respond_fault(SoupServerMessage *msg, const Fault &f) {
  respond(msg, fault_http_status(f), kSoapType, soap_fault_envelope(f, now_us()));
}

std::string json_text(JsonBuilder *b) {
  JsonNode *root = json_builder_get_root(b);
  gchar *s = json_to_string(root, TRUE);
  std::string out = s;
  g_free(s);
  json_node_unref(root);
  return out + "\n";
}

std::string json_error(const std::string &message, std::optional<int> code = std::nullopt) {
  JsonBuilder *b = json_builder_new();
  json_builder_begin_object(b);
  if (code) {
    json_builder_set_member_name(b, "code");
    json_builder_add_int_value(b, *code);
  }
  json_builder_set_member_name(b, "error");
  json_builder_add_string_value(b, message.c_str());
  json_builder_end_object(b);
  std::string out = json_text(b);
  g_object_unref(b);
  return out;
}

void add_string_or_null(JsonBuilder *b, const char *name, const std::optional<std::string> &v) {
  json_builder_set_member_name(b, name);
  if (v) json_builder_add_string_value(b, v->c_str());
  else json_builder_add_null_value(b);
}

bool is_loopback_consumer(const std::string &address) {
  GUri *uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char *scheme = g_uri_get_scheme(uri);
  const char *host = g_uri_get_host(uri);
  bool ok = false;
  if (scheme && host && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0)) {
    if (g_ascii_strcasecmp(host, "localhost") == 0) {
      ok = true;
    } else if (GInetAddress *a = g_inet_address_new_from_string(host)) {
      ok = g_inet_address_get_is_loopback(a);
      g_object_unref(a);
    }
  }
  g_uri_unref(uri);
  return ok;
}

bool is_http_uri(const std::string &address) {
  GUri *uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char *scheme = g_uri_get_scheme(uri);
  bool ok = scheme && g_uri_get_host(uri) && *g_uri_get_host(uri) &&
            (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
  g_uri_unref(uri);
  return ok;
}

}  // namespace

struct Server::Impl {
  // A PullMessages that waits for messages.
  struct Waiter {
    SoupServerMessage *msg = nullptr;  // one reference held
    size_t limit = 1;
    std::string relates_to;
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

  explicit Impl(ServerOptions o)
      : options(std::move(o)), store(StoreLimits{options.max_subscriptions, options.queue}) {
    if (!options.user.empty()) auth.emplace(options.user, options.password);
    store.on_queued = [this](Subscription &s) { queued(s); };
    store.on_removed = [this](Subscription &s) { removed(s); };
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
    if (server) {
      soup_server_disconnect(server);
      g_object_unref(server);
    }
    if (json_auth) g_object_unref(json_auth);
    if (session) g_object_unref(session);
  }

  ServiceAddress service_address(SoupServerMessage *msg) const {
    if (wildcard) {
      const char *host = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Host");
      if (host && *host && !std::strpbrk(host, "/<>\"' ")) return ServiceAddress{std::string("http://") + host};
    }
    return ServiceAddress{address};
  }

  // ---- SOAP ----

  void soap(SoupServerMessage *msg, const std::string &path) {
    if (std::strcmp(soup_server_message_get_method(msg), "POST") != 0) {
      respond(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "text/plain", "SOAP requests are POSTed\n");
      return;
    }
    SoupMessageBody *body = soup_server_message_get_request_body(msg);
    GBytes *bytes = soup_message_body_flatten(body);
    gsize size = 0;
    const char *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
    if (size > options.max_body) {
      g_bytes_unref(bytes);
      respond(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "text/plain", "request body too large\n");
      return;
    }
    ReadResult read = soap_read_request(data, size);
    g_bytes_unref(bytes);
    if (auto *f = std::get_if<Fault>(&read)) {
      respond_fault(msg, *f);
      return;
    }
    Request &req = std::get<Request>(read);
    if (auth && req.operation != Operation::GetSystemDateAndTime) {
      if (auto f = auth->check(req.token, now_us())) {
        respond_fault(msg, *f);
        return;
      }
    }
    operation(msg, path, req);
  }

  static bool served_at(Operation op, const std::string &path) {
    switch (op) {
      case Operation::GetSystemDateAndTime:
      case Operation::GetServices:
      case Operation::GetCapabilities:
      case Operation::GetDeviceInformation:
      case Operation::GetDeviceServiceCapabilities:
        return path == "/onvif/device_service";
      case Operation::GetServiceCapabilities:
      case Operation::GetEventProperties:
      case Operation::CreatePullPointSubscription:
      case Operation::Subscribe:
        return path == "/onvif/event_service";
      default:
        return path.rfind(kSubscriptionPath, 0) == 0;
    }
  }

  void ok(SoupServerMessage *msg, const Request &req, const std::string &body) {
    respond(msg, SOUP_STATUS_OK, kSoapType, soap_envelope(body, {}, req.message_id));
  }

  void operation(SoupServerMessage *msg, const std::string &path, Request &req) {
    if (!served_at(req.operation, path)) {
      respond_fault(msg, onvif_fault(FaultCode::Receiver, "ActionNotSupported",
                                     std::string(operation_name(req.operation)) + " is not served at " + path));
      return;
    }
    int64_t now = now_us();
    ServiceAddress where = service_address(msg);
    switch (req.operation) {
      case Operation::GetSystemDateAndTime: return ok(msg, req, response_system_date_and_time(now));
      case Operation::GetServices:
        return ok(msg, req, response_services(where, req.include_capability, options.max_subscriptions));
      case Operation::GetCapabilities: return ok(msg, req, response_capabilities(where));
      case Operation::GetDeviceInformation: return ok(msg, req, response_device_information());
      case Operation::GetDeviceServiceCapabilities: return ok(msg, req, response_device_service_capabilities());
      case Operation::GetServiceCapabilities:
        return ok(msg, req, response_event_service_capabilities(options.max_subscriptions));
      case Operation::GetEventProperties: return ok(msg, req, response_event_properties(catalogue_builtin()));
      case Operation::CreatePullPointSubscription:
      case Operation::Subscribe: return subscribe(msg, req, where, now);
      default: break;
    }

    Subscription *s = subscription_at(path);
    if (!s) {
      respond_fault(msg, resource_unknown_fault("no subscription at " + path));
      return;
    }
    switch (req.operation) {
      case Operation::PullMessages: return pull(msg, req, *s, now);
      case Operation::Renew:
        if (s->delivery == Delivery::Stream) break;
        if (auto f = store.renew(*s, req.termination, now)) return respond_fault(msg, *f);
        return ok(msg, req, response_renew(now, s->termination_us));
      case Operation::Unsubscribe:
        store.remove(s->id);
        return ok(msg, req, response_empty("wsnt:UnsubscribeResponse"));
      case Operation::SetSynchronizationPoint:
        store.synchronize(*s);
        return ok(msg, req, response_empty("tev:SetSynchronizationPointResponse"));
      default: break;
    }
    respond_fault(msg, onvif_fault(FaultCode::Receiver, "ActionNotSupported",
                                   std::string(operation_name(req.operation)) + " is not served at " + path));
  }

  Subscription *subscription_at(const std::string &path) {
    if (path.rfind(kSubscriptionPath, 0) != 0) return nullptr;
    std::string id = path.substr(std::strlen(kSubscriptionPath));
    guint64 v = 0;
    if (!g_ascii_string_to_unsigned(id.c_str(), 10, 1, G_MAXUINT64, &v, nullptr)) return nullptr;
    Subscription *s = store.find(v);
    return s && s->delivery != Delivery::Stream ? s : nullptr;
  }

  void subscribe(SoupServerMessage *msg, Request &req, const ServiceAddress &where, int64_t now) {
    bool pull_point = req.operation == Operation::CreatePullPointSubscription;
    if (!pull_point) {
      if (!is_http_uri(req.consumer_address))
        return respond_fault(msg, notify_fault("SubscribeCreationFailedFault",
                                               "the consumer address '" + req.consumer_address +
                                                   "' is not an http URL"));
      if (!options.allow_remote_consumers && !is_loopback_consumer(req.consumer_address))
        return respond_fault(msg, notify_fault("SubscribeCreationFailedFault",
                                               "consumer address '" + req.consumer_address +
                                                   "' is not on this host; the service delivers to loopback "
                                                   "consumers only unless started with --allow-remote-consumers"));
    }
    // Announce the subscription before its first messages (the current
    // state) are sent to a push consumer.
    auto created = store.create(pull_point ? Delivery::Pull : Delivery::Push, std::move(req.topics),
                                std::move(req.contents), req.termination, now);
    if (auto *f = std::get_if<Fault>(&created)) return respond_fault(msg, *f);
    Subscription *s = std::get<Subscription *>(created);
    if (!pull_point) s->consumer = req.consumer_address;
    ok(msg, req, response_subscribed(pull_point, where.subscription(s->id), now, s->termination_us));
    if (!pull_point && !s->queue.empty()) queued(*s);
  }

  struct Tick {
    Impl *impl;
    uint64_t id;
  };

  static gboolean client_gone(GSocket *socket, GIOCondition, gpointer p) {
    auto *t = static_cast<Tick *>(p);
    char byte;
    GInputVector v{&byte, 1};
    gint flags = G_SOCKET_MSG_PEEK;
    GError *error = nullptr;
    gssize n = g_socket_receive_message(socket, nullptr, &v, 1, nullptr, nullptr, &flags, nullptr, &error);
    bool would_block = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
    g_clear_error(&error);
    if (would_block) return G_SOURCE_CONTINUE;
    auto it = t->impl->waiters.find(t->id);
    if (n <= 0 && it != t->impl->waiters.end()) {
      // The source goes with this return; answer_waiter must not destroy it.
      g_source_unref(it->second.hangup);
      it->second.hangup = nullptr;
      t->impl->answer_waiter(t->id, false);
    }
    // Data (a pipelined request) is libsoup's to read: stop watching.
    return G_SOURCE_REMOVE;
  }

  void pull(SoupServerMessage *msg, const Request &req, Subscription &s, int64_t now) {
    if (s.delivery != Delivery::Pull) {
      respond_fault(msg, onvif_fault(FaultCode::Receiver, "ActionNotSupported",
                                     "PullMessages is for pull-point subscriptions"));
      return;
    }
    size_t limit = std::clamp<size_t>(static_cast<size_t>(req.message_limit), 1, options.max_message_limit);
    // A newer pull takes over from a waiting one, which gets what there is.
    answer_waiter(s.id);
    if (!s.queue.empty() || req.timeout_us <= 0) {
      ok(msg, req, response_pull_messages(now, s.termination_us, store.take(s, limit)));
      return;
    }
    int64_t wait = std::min(req.timeout_us, options.max_pull_timeout_us);
    Waiter w;
    w.msg = SOUP_SERVER_MESSAGE(g_object_ref(msg));
    w.limit = limit;
    w.relates_to = req.message_id;
    auto *tick = new Tick{this, s.id};
    w.timeout = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(wait / 1000),
        [](gpointer p) -> gboolean {
          auto *t = static_cast<Tick *>(p);
          auto it = t->impl->waiters.find(t->id);
          if (it != t->impl->waiters.end()) {
            it->second.timeout = 0;
            t->impl->answer_waiter(t->id);
          }
          return G_SOURCE_REMOVE;
        },
        tick, [](gpointer p) { delete static_cast<Tick *>(p); });
    // A client that gives up closes its connection, which libsoup does not
    // notice while the message is paused: watch the socket, so that what
    // arrives later stays queued for the client's next pull.
    if (GSocket *socket = soup_server_message_get_socket(msg)) {
      w.hangup = g_socket_create_source(socket, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
      g_source_set_callback(w.hangup, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&client_gone)),
          new Tick{this, s.id}, [](gpointer p) { delete static_cast<Tick *>(p); });
      g_source_attach(w.hangup, g_main_context_get_thread_default());
    }
    soup_server_message_pause(msg);
    waiters[s.id] = std::move(w);
  }

  // take: false for a client that has gone, which must not take messages.
  void answer_waiter(uint64_t id, bool take = true) {
    auto it = waiters.find(id);
    if (it == waiters.end()) return;
    Waiter w = std::move(it->second);
    waiters.erase(it);
    if (w.timeout) g_source_remove(w.timeout);
    if (w.hangup) {
      g_source_destroy(w.hangup);
      g_source_unref(w.hangup);
    }
    Subscription *s = store.find(id);
    int64_t now = now_us();
    if (s) {
      std::vector<MessagePtr> messages;
      if (take) messages = store.take(*s, w.limit);
      respond(w.msg, SOUP_STATUS_OK, kSoapType,
              soap_envelope(response_pull_messages(now, s->termination_us, messages), {}, w.relates_to));
    } else {
      respond_fault(w.msg, resource_unknown_fault("the subscription ended"));
    }
    soup_server_message_unpause(w.msg);
    g_object_unref(w.msg);
  }

  // ---- Store callbacks ----

  void queued(Subscription &s) {
    switch (s.delivery) {
      case Delivery::Pull:
        if (waiters.count(s.id)) answer_waiter(s.id);
        break;
      case Delivery::Stream: flush_stream(s); break;
      case Delivery::Push: notify(s); break;
    }
  }

  void removed(Subscription &s) {
    // The store has already dropped it: a waiter gets the fault.
    if (waiters.count(s.id)) answer_waiter(s.id);
    auto st = streams.find(s.id);
    if (st != streams.end()) {
      SoupServerMessage *msg = st->second.msg;
      st->second.disconnect();
      streams.erase(st);
      soup_message_body_complete(soup_server_message_get_response_body(msg));
      soup_server_message_unpause(msg);
      g_object_unref(msg);
    }
    auto p = pushes.find(s.id);
    if (p != pushes.end()) {
      g_cancellable_cancel(p->second.cancel);
      g_object_unref(p->second.cancel);
      pushes.erase(p);
    }
  }

  // ---- Notify to a consumer ----

  void notify(Subscription &s) {
    // The current state is queued while the subscription is made, before
    // its consumer is known; subscribe() sends it after its answer.
    if (s.consumer.empty()) return;
    Push &p = pushes[s.id];
    if (!p.cancel) p.cancel = g_cancellable_new();
    if (p.in_flight || s.queue.empty()) return;
    std::vector<MessagePtr> batch = store.take(s, kNotifyBatch);
    std::string body = soap_envelope(notify_body(batch), ns::kActionNotify);
    SoupMessage *out = soup_message_new("POST", s.consumer.c_str());
    if (!out) {
      s.dropped += batch.size();
      return;
    }
    GBytes *bytes = g_bytes_new(body.data(), body.size());
    soup_message_set_request_body_from_bytes(out, kSoapType, bytes);
    g_bytes_unref(bytes);
    p.in_flight = true;
    struct Sent {
      Impl *impl;
      uint64_t id;
      size_t count;
      GCancellable *cancel;
    };
    auto *sent = new Sent{this, s.id, batch.size(), G_CANCELLABLE(g_object_ref(p.cancel))};
    soup_session_send_and_read_async(
        session, out, G_PRIORITY_DEFAULT, p.cancel,
        [](GObject *source, GAsyncResult *result, gpointer data) {
          auto *sent = static_cast<Sent *>(data);
          GError *error = nullptr;
          GBytes *reply = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
          if (reply) g_bytes_unref(reply);
          bool cancelled = g_cancellable_is_cancelled(sent->cancel);
          if (!cancelled) {
            Impl *impl = sent->impl;
            auto p = impl->pushes.find(sent->id);
            Subscription *s = impl->store.find(sent->id);
            if (p != impl->pushes.end()) p->second.in_flight = false;
            if (s) {
              if (error) {
                s->dropped += sent->count;
                g_message("Notify to %s failed: %s", s->consumer.c_str(), error->message);
              }
              if (!s->queue.empty()) impl->notify(*s);
            }
          }
          if (error) g_error_free(error);
          g_object_unref(sent->cancel);
          delete sent;
        },
        sent);
    g_object_unref(out);
  }

  // ---- Event streams ----

  void flush_stream(Subscription &s) {
    auto it = streams.find(s.id);
    if (it == streams.end()) return;  // still starting: the handler flushes
    if (it->second.pending) return;   // the end of the current chunk flushes
    SoupMessageBody *body = soup_server_message_get_response_body(it->second.msg);
    std::string text;
    for (const auto &m : store.take(s, SIZE_MAX)) {
      text += "event: notification\n";
      // The messages hold no line breaks (the writer escapes them), so one
      // data line carries each.
      text += "data: " + notification_declared(*m) + "\n\n";
    }
    if (text.empty()) return;
    soup_message_body_append(body, SOUP_MEMORY_COPY, text.data(), text.size());
    it->second.pending = true;
    soup_server_message_unpause(it->second.msg);
  }

  void stream(SoupServerMessage *msg) {
    GUri *uri = soup_server_message_get_uri(msg);
    const char *query = g_uri_get_query(uri);
    std::optional<std::string> topic, content;
    std::string bad;
    if (query) {
      gchar **pairs = g_strsplit(query, "&", -1);
      for (gchar **p = pairs; *p; ++p) {
        if (g_str_has_prefix(*p, "eventtopic=")) topic = *p + std::strlen("eventtopic=");
        else if (g_str_has_prefix(*p, "eventcontent=")) content = *p + std::strlen("eventcontent=");
        else if (**p) bad = *p;
      }
      g_strfreev(pairs);
    }
    if (!bad.empty()) {
      respond(msg, SOUP_STATUS_BAD_REQUEST, kJsonType, json_error("unknown parameter '" + bad + "'"));
      return;
    }
    auto created = store.create_from_url(topic ? topic->c_str() : nullptr, content ? content->c_str() : nullptr,
                                         now_us());
    if (auto *e = std::get_if<GError *>(&created)) {
      std::optional<int> code;
      if ((*e)->domain == KOLM_ERROR) code = (*e)->code;
      respond(msg, code ? SOUP_STATUS_BAD_REQUEST : SOUP_STATUS_SERVICE_UNAVAILABLE, kJsonType,
              json_error((*e)->message, code));
      g_error_free(*e);
      return;
    }
    Subscription *s = std::get<Subscription *>(created);
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    SoupMessageHeaders *h = soup_server_message_get_response_headers(msg);
    soup_message_headers_set_encoding(h, SOUP_ENCODING_CHUNKED);
    soup_message_headers_set_content_type(h, "text/event-stream", nullptr);
    soup_message_headers_replace(h, "Cache-Control", "no-cache");
    std::string hello = ": kolm-eventd stream " + std::to_string(s->id) + " " + s->url_form + "\n\n";
    // Written chunks are dropped, not kept for the life of the stream.
    soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
    soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY, hello.data(),
                             hello.size());
    // The stream's signal handlers get the server and the stream's id, and
    // look the stream up each time: one already gone is simply not found.
    struct StreamRef {
      Impl *impl;
      uint64_t id;
    };
    auto free_ref = [](gpointer data, GClosure *) { delete static_cast<StreamRef *>(data); };
    // The client leaving ends the message: its subscription goes with it.
    gulong finished = g_signal_connect_data(
        msg, "finished",
        G_CALLBACK(+[](SoupServerMessage *, gpointer data) {
          auto *g = static_cast<StreamRef *>(data);
          Impl *impl = g->impl;
          uint64_t id = g->id;
          auto it = impl->streams.find(id);
          if (it == impl->streams.end()) return;
          // The message is done with: forget it before the store's removal
          // would try to complete it.
          Stream gone = it->second;
          impl->streams.erase(it);
          gone.disconnect();
          impl->store.remove(id);
          g_object_unref(gone.msg);
        }),
        new StreamRef{this, s->id}, free_ref,
        GConnectFlags(0));
    // Each chunk written lets the next one go, with what queued meanwhile.
    gulong wrote = g_signal_connect_data(
        msg, "wrote-chunk",
        G_CALLBACK(+[](SoupServerMessage *, gpointer data) {
          auto *w = static_cast<StreamRef *>(data);
          auto it = w->impl->streams.find(w->id);
          if (it == w->impl->streams.end()) return;
          it->second.pending = false;
          if (Subscription *sub = w->impl->store.find(w->id)) w->impl->flush_stream(*sub);
        }),
        new StreamRef{this, s->id}, free_ref,
        GConnectFlags(0));
    streams[s->id] = Stream{SOUP_SERVER_MESSAGE(g_object_ref(msg)), finished, wrote, true};
    flush_stream(*s);
  }

  // ---- JSON side ----

  void inject(SoupServerMessage *msg) {
    if (std::strcmp(soup_server_message_get_method(msg), "POST") != 0) {
      respond(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, kJsonType, json_error("POST events here"));
      return;
    }
    GBytes *bytes = soup_message_body_flatten(soup_server_message_get_request_body(msg));
    gsize size = 0;
    const char *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
    std::vector<EventPtr> events;
    std::string message;
    bool parsed = size <= options.max_body && events_from_json(data, size, events, message);
    g_bytes_unref(bytes);
    if (!parsed) {
      respond(msg, SOUP_STATUS_BAD_REQUEST, kJsonType, json_error(message.empty() ? "body too large" : message));
      return;
    }
    JsonBuilder *b = json_builder_new();
    json_builder_begin_object(b);
    json_builder_set_member_name(b, "delivered");
    json_builder_begin_array(b);
    bool refused = false;
    for (auto &e : events) {
      int n = store.dispatch(e.get(), now_us());
      if (n < 0) json_builder_add_null_value(b);
      else json_builder_add_int_value(b, n);
      refused = refused || n < 0;
    }
    json_builder_end_array(b);
    if (refused) {
      json_builder_set_member_name(b, "error");
      json_builder_add_string_value(
          b, ("events shown as null would start a property instance beyond the " +
              std::to_string(store.limits().max_instances) + " kept; they were dropped")
                 .c_str());
    }
    json_builder_end_object(b);
    respond(msg, SOUP_STATUS_OK, kJsonType, json_text(b));
    g_object_unref(b);
  }

  void list(SoupServerMessage *msg) {
    ServiceAddress where = service_address(msg);
    JsonBuilder *b = json_builder_new();
    json_builder_begin_array(b);
    for (const auto &[id, s] : store.subscriptions()) {
      json_builder_begin_object(b);
      json_builder_set_member_name(b, "id");
      json_builder_add_int_value(b, static_cast<gint64>(id));
      json_builder_set_member_name(b, "kind");
      json_builder_add_string_value(b, s->delivery == Delivery::Pull   ? "pull-point"
                                       : s->delivery == Delivery::Push ? "notify"
                                                                       : "stream");
      json_builder_set_member_name(b, "address");
      if (s->delivery == Delivery::Stream) json_builder_add_null_value(b);
      else json_builder_add_string_value(b, where.subscription(id).c_str());
      json_builder_set_member_name(b, "termination_time");
      if (s->termination_us == INT64_MAX) json_builder_add_null_value(b);
      else json_builder_add_string_value(b, format_utc(s->termination_us).c_str());
      if (s->delivery == Delivery::Push) {
        json_builder_set_member_name(b, "consumer");
        json_builder_add_string_value(b, s->consumer.c_str());
      }
      json_builder_set_member_name(b, "topic_expressions");
      json_builder_begin_array(b);
      for (const auto &t : s->topics) {
        json_builder_begin_object(b);
        add_string_or_null(b, "dialect", t.dialect);
        add_string_or_null(b, "expression", t.expression);
        add_string_or_null(b, "onvif_prefix", t.onvif_prefix);
        add_string_or_null(b, "vendor_prefix", t.vendor_prefix);
        json_builder_end_object(b);
      }
      json_builder_end_array(b);
      json_builder_set_member_name(b, "message_contents");
      json_builder_begin_array(b);
      for (const auto &c : s->contents) {
        json_builder_begin_object(b);
        add_string_or_null(b, "dialect", c.dialect);
        add_string_or_null(b, "content", c.content);
        json_builder_end_object(b);
      }
      json_builder_end_array(b);
      json_builder_set_member_name(b, "url");
      json_builder_add_string_value(b, s->url_form.c_str());
      json_builder_set_member_name(b, "queued");
      json_builder_add_int_value(b, static_cast<gint64>(s->queue.size()));
      json_builder_set_member_name(b, "dropped");
      json_builder_add_int_value(b, static_cast<gint64>(s->dropped));
      json_builder_set_member_name(b, "delivered");
      json_builder_add_int_value(b, static_cast<gint64>(s->delivered));
      json_builder_end_object(b);
    }
    json_builder_end_array(b);
    respond(msg, SOUP_STATUS_OK, kJsonType, json_text(b));
    g_object_unref(b);
  }

  // ---- Routing ----

  void handle(SoupServerMessage *msg) {
    std::string path = g_uri_get_path(soup_server_message_get_uri(msg));
    const char *method = soup_server_message_get_method(msg);
    if (path == "/onvif/device_service" || path == "/onvif/event_service" || path.rfind(kSubscriptionPath, 0) == 0)
      return soap(msg, path);
    if (path == "/kolm/events") return inject(msg);
    if (path == "/kolm/subscriptions" && std::strcmp(method, "GET") == 0) return list(msg);
    if (path == "/kolm/stream" && std::strcmp(method, "GET") == 0) return stream(msg);
    respond(msg, SOUP_STATUS_NOT_FOUND, "text/plain", "not found\n");
  }

  // Refuses big or unbounded bodies before libsoup reads them.
  void early(SoupServerMessage *msg) {
    SoupMessageHeaders *h = soup_server_message_get_request_headers(msg);
    SoupEncoding encoding = soup_message_headers_get_encoding(h);
    if (encoding == SOUP_ENCODING_CONTENT_LENGTH &&
        soup_message_headers_get_content_length(h) > static_cast<goffset>(options.max_body)) {
      respond(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "text/plain", "request body too large\n");
    } else if (encoding == SOUP_ENCODING_CHUNKED || encoding == SOUP_ENCODING_EOF) {
      respond(msg, SOUP_STATUS_LENGTH_REQUIRED, "text/plain", "a Content-Length is required\n");
    }
  }
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Server::~Server() = default;

Store &Server::store() { return impl_->store; }
const std::string &Server::address() const { return impl_->address; }

bool Server::listen(GError **error) {
  Impl &d = *impl_;
  GInetAddress *inet = g_inet_address_new_from_string(d.options.address.c_str());
  if (!inet) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "'%s' is not an IP address",
                d.options.address.c_str());
    return false;
  }
  d.wildcard = g_inet_address_get_is_any(inet);
  GSocketAddress *socket_address = g_inet_socket_address_new(inet, d.options.port);
  g_object_unref(inet);

  d.server = soup_server_new("server-header", "kolm-eventd ", nullptr);
  soup_server_add_early_handler(
      d.server, nullptr,
      [](SoupServer *, SoupServerMessage *msg, const char *, GHashTable *, gpointer p) {
        static_cast<Impl *>(p)->early(msg);
      },
      &d, nullptr);
  soup_server_add_handler(
      d.server, nullptr,
      [](SoupServer *, SoupServerMessage *msg, const char *, GHashTable *, gpointer p) {
        static_cast<Impl *>(p)->handle(msg);
      },
      &d, nullptr);
  if (d.auth) {
    // The JSON side cannot carry a UsernameToken: HTTP Digest guards it.
    d.json_auth = soup_auth_domain_digest_new("realm", "kolm-eventd", nullptr);
    soup_auth_domain_add_path(d.json_auth, "/kolm");
    soup_auth_domain_digest_set_auth_callback(
        d.json_auth,
        [](SoupAuthDomain *, SoupServerMessage *, const char *username, gpointer p) -> char * {
          auto *impl = static_cast<Impl *>(p);
          if (g_strcmp0(username, impl->options.user.c_str()) != 0) return nullptr;
          return soup_auth_domain_digest_encode_password(username, "kolm-eventd", impl->options.password.c_str());
        },
        &d, nullptr);
    soup_server_add_auth_domain(d.server, d.json_auth);
  }
  bool listening = soup_server_listen(d.server, socket_address, SoupServerListenOptions(0), error);
  g_object_unref(socket_address);
  if (!listening) return false;

  GSList *uris = soup_server_get_uris(d.server);
  unsigned port = d.options.port;
  if (uris) port = static_cast<unsigned>(g_uri_get_port(static_cast<GUri *>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  std::string host = d.options.address;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  d.address = "http://" + host + ":" + std::to_string(port);

  d.session = soup_session_new_with_options("timeout", 10, "idle-timeout", 30, nullptr);
  d.expiry_timer = g_timeout_add_seconds(
      1,
      [](gpointer p) -> gboolean {
        static_cast<Impl *>(p)->store.expire(now_us());
        return G_SOURCE_CONTINUE;
      },
      &d);
  d.ping_timer = g_timeout_add_seconds(
      kStreamPingSeconds,
      [](gpointer p) -> gboolean {
        auto *impl = static_cast<Impl *>(p);
        for (auto &[id, s] : impl->streams) {
          // A stream still writing its last chunk needs no ping: that write
          // already tells whether the client is there.
          if (s.pending) continue;
          s.pending = true;
          soup_message_body_append(soup_server_message_get_response_body(s.msg), SOUP_MEMORY_STATIC, ": ping\n\n",
                                   9);
          soup_server_message_unpause(s.msg);
        }
        return G_SOURCE_CONTINUE;
      },
      &d);
  return true;
}

}  // namespace kolm::service
