// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/server.h"

#include <cstring>

#include "service/broker.h"
#include "service/connections.h"
#include "service/cross_site.h"
#include "service/delivery.h"
#include "service/event_history.h"
#include "service/media.h"
#include "service/server_impl.h"

namespace kolm::service {

Server::Impl::Impl(ServerOptions o)
    : options(std::move(o)),
      store(store_limits(options)),
      delivery(std::make_unique<Delivery>(store, options)),
      history(std::make_unique<EventHistory>()),
      connections(std::make_unique<Connections>(options)) {
  if (!options.user.empty()) auth.emplace(options.user, options.password);
  scopes.set(options.scopes);
  start_brokers();
  wire_store();
}

Server::Impl::~Impl() {
  if (expiry_timer) g_source_remove(expiry_timer);
  delivery->clear();
  unwire_store();
  brokers.reset();
  scenario.reset();
  discovery.reset();
  connections->clear();
  if (server) {
    g_signal_handlers_disconnect_by_data(server, connections.get());
    soup_server_disconnect(server);
    g_object_unref(server);
  }
  if (json_auth) g_object_unref(json_auth);
}

// The store's hooks. The store calls them in this order, and each owner
// relies on it:
//   1. on_delivered, for each subscription an event goes to: the history
//      notes the PropertyOperation;
//   2. on_queued, right after, and whenever a subscription gains messages
//      otherwise: Delivery wakes its waiter, stream or Notify, which may
//      take the messages at once;
//   3. on_dispatched, once the event went to every subscription: the
//      brokers publish it, and the history notes which did;
//   4. on_recorded, last: the history keeps the event with the operations
//      noted in 1;
//   on_removed, when a subscription goes (already out of the store):
//      Delivery answers its waiter, ends its stream, cancels its Notify.
void Server::Impl::wire_store() {
  store.on_delivered = [this](Subscription &s, KolmProperty v) { history->delivered(s, v); };
  store.on_queued = [this](Subscription &s) { delivery->queued(s); };
#if KOLM_HAVE_MQTT
  if (brokers)
    store.on_dispatched = [this](Event *e, int64_t utc_us) { history->published(brokers->dispatch(e, utc_us)); };
#endif
  store.on_recorded = [this](Event *e, int delivered) { history->recorded(e, delivered, now_us()); };
  store.on_removed = [this](Subscription &s) { delivery->removed(s); };
}

void Server::Impl::unwire_store() {
  store.on_delivered = nullptr;
  store.on_queued = nullptr;
  store.on_dispatched = nullptr;
  store.on_recorded = nullptr;
  store.on_removed = nullptr;
}

ServiceAddress Server::Impl::service_address(SoupServerMessage *msg) const {
  if (wildcard) {
    const char *host = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Host");
    if (host && *host && !std::strpbrk(host, "/<>\"' ")) return ServiceAddress{std::string("http://") + host};
  }
  return ServiceAddress{address};
}

namespace {

// Each endpoint family: a path (or a path prefix), the methods it takes, as
// an Allow header lists them, and its handler. A known path asked with
// another method is answered 405 here.
struct Route {
  const char *path;
  bool prefix;
  const char *methods;
  void (*handler)(Server::Impl &, SoupServerMessage *, const std::string &path);
};

void soap_route(Server::Impl &d, SoupServerMessage *m, const std::string &p) { d.soap(m, p); }
void page_route(Server::Impl &d, SoupServerMessage *m, const std::string &p) { d.page(m, p); }

// Pages take HEAD as well, as a browser may ask.
constexpr char kPageMethods[] = "GET, HEAD";

constexpr Route kRoutes[] = {
    {family_path(Family::Device), false, "POST", soap_route},
    {family_path(Family::Event), false, "POST", soap_route},
    {family_path(Family::Media), false, "POST", soap_route},
    {kSubscriptionPathPrefix, true, "POST", soap_route},
    {"/kolm/events", false, "POST", [](Server::Impl &d, SoupServerMessage *m, const std::string &) { d.inject(m); }},
    {"/kolm/subscriptions", false, "GET",
     [](Server::Impl &d, SoupServerMessage *m, const std::string &) { d.list(m); }},
    {"/kolm/stream", false, "GET", [](Server::Impl &d, SoupServerMessage *m, const std::string &) { d.stream(m); }},
    {"/kolm/brokers", false, "GET, POST, DELETE",
     [](Server::Impl &d, SoupServerMessage *m, const std::string &) { d.brokers_endpoint(m); }},
    {kSnapshotPath, false, "GET", [](Server::Impl &d, SoupServerMessage *m, const std::string &) { d.snapshot(m); }},
    {"/", false, kPageMethods, page_route},
    {"/filter", false, kPageMethods, page_route},
    {"/pages/", true, kPageMethods, page_route},
    {"/kolm/state", false, "GET", [](Server::Impl &d, SoupServerMessage *m, const std::string &) { d.state(m); }},
    {"/kolm/explain", false, "GET", [](Server::Impl &d, SoupServerMessage *m, const std::string &) { d.explain(m); }},
    {"/kolm/catalogue", false, "GET",
     [](Server::Impl &d, SoupServerMessage *m, const std::string &) { d.catalogue_json(m); }},
    {"/kolm/scenario", false, "GET, POST, DELETE",
     [](Server::Impl &d, SoupServerMessage *m, const std::string &) { d.scenario_endpoint(m); }},
};

// True when the method is one of the list ("GET, POST").
bool takes(const char *methods, const char *method) {
  size_t n = std::strlen(method);
  for (const char *p = methods; (p = std::strstr(p, method)); p += n)
    if ((p == methods || p[-1] == ' ') && (p[n] == ',' || p[n] == '\0')) return true;
  return false;
}

}  // namespace

void Server::Impl::handle(SoupServerMessage *msg) {
  std::string path = g_uri_get_path(soup_server_message_get_uri(msg));
  if (cross_site_refused(msg, path, options.allowed_hosts)) return;
  const char *method = soup_server_message_get_method(msg);
  for (const Route &r : kRoutes) {
    if (r.prefix ? !path.starts_with(r.path) : path != r.path) continue;
    if (takes(r.methods, method)) return r.handler(*this, msg, path);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow", r.methods);
    respond(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "text/plain",
            std::string("allowed here: ") + r.methods + "\n");
    return;
  }
  respond(msg, SOUP_STATUS_NOT_FOUND, "text/plain", "not found\n");
}

// Refuses big or unbounded bodies before libsoup reads them. Called on
// each message's got-headers after libsoup's own handling (authentication
// included), so that a client without credentials is bounded too.
void Server::Impl::early(SoupServerMessage *msg) {
  digest_checked(msg);
  SoupMessageHeaders *h = soup_server_message_get_request_headers(msg);
  SoupEncoding encoding = soup_message_headers_get_encoding(h);
  if (connections->framing_refused(msg)) {
    // answered
  } else if (connections->refused(msg)) {
    connections->refuse_body(msg, "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Type: text/plain\r\n"
                     "Content-Length: 26\r\n\r\ntoo many open connections\n");
  } else if (encoding == SOUP_ENCODING_CONTENT_LENGTH &&
      soup_message_headers_get_content_length(h) > static_cast<goffset>(options.max_body)) {
    connections->refuse_body(msg, "HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\nContent-Type: text/plain\r\n"
                     "Content-Length: 24\r\n\r\nrequest body too large\r\n");
  } else if (encoding == SOUP_ENCODING_CHUNKED || encoding == SOUP_ENCODING_EOF) {
    connections->refuse_body(msg, "HTTP/1.1 411 Length Required\r\nConnection: close\r\nContent-Type: text/plain\r\n"
                     "Content-Length: 30\r\n\r\na Content-Length is required\r\n");
  }
}

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
// Defined here and not in server.h, because destroying the unique_ptr needs the complete Impl,
// which the header only declares.
Server::~Server() = default;

Store &Server::store() { return impl_->store; }
const std::string &Server::address() const { return impl_->address; }
unsigned Server::discovery_port() const { return impl_->discovery ? impl_->discovery->port() : 0; }

bool Server::listen(GError **error) {
  Impl &d = *impl_;
  GInetAddress *inet = g_inet_address_new_from_string(d.options.address.c_str());
  if (!inet) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "'%s' is not an IP address", d.options.address.c_str());
    return false;
  }
  d.wildcard = g_inet_address_get_is_any(inet);
  GSocketAddress *socket_address = g_inet_socket_address_new(inet, d.options.port);
  g_object_unref(inet);

  d.server = soup_server_new("server-header", "kolm-eventd ", nullptr);
  d.connections->attach(d.server);
  g_signal_connect(d.server, "request-started", G_CALLBACK(+[](SoupServer *, SoupServerMessage *msg, gpointer p) {
                     auto *impl = static_cast<Impl *>(p);
                     impl->connections->started(msg);
                     g_signal_connect(msg, "got-headers", G_CALLBACK(+[](SoupServerMessage *m, gpointer q) {
                                        static_cast<Impl *>(q)->early(m);
                                      }),
                                      impl);
                   }),
                   &d);
  soup_server_add_handler(
      d.server, nullptr,
      [](SoupServer *, SoupServerMessage *msg, const char *, GHashTable *, gpointer p) {
        auto *impl = static_cast<Impl *>(p);
        impl->handle(msg);
        impl->connections->handled(msg);
      },
      &d, nullptr);
  if (d.auth) {
    // The JSON side cannot carry a UsernameToken: HTTP Digest guards it.
    d.json_auth = soup_auth_domain_digest_new("realm", "kolm-eventd", nullptr);
    soup_auth_domain_add_path(d.json_auth, "/kolm");
    // The pages and their files too: everything but the SOAP side, which
    // carries its own UsernameToken.
    soup_auth_domain_add_path(d.json_auth, "/");
    soup_auth_domain_remove_path(d.json_auth, "/onvif");
    soup_auth_domain_digest_set_auth_callback(
        d.json_auth,
        [](SoupAuthDomain *, SoupServerMessage *msg, const char *username, gpointer p) -> char * {
          return static_cast<Impl *>(p)->digest_password(msg, username);
        },
        &d, nullptr);
    soup_server_add_auth_domain(d.server, d.json_auth);
  }
  GSocket *socket = Connections::listen_socket(socket_address, error);
  g_object_unref(socket_address);
  if (!socket) return false;
  bool listening = soup_server_listen_socket(d.server, socket, SoupServerListenOptions(0), error);
  g_object_unref(socket);
  if (!listening) return false;

  GSList *uris = soup_server_get_uris(d.server);
  unsigned port = d.options.port;
  if (uris) port = static_cast<unsigned>(g_uri_get_port(static_cast<GUri *>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  std::string host = d.options.address;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  d.address = "http://" + host + ":" + std::to_string(port);
  if (d.options.discovery && !d.start_discovery(error)) return false;

  d.delivery->start();
  d.expiry_timer = g_timeout_add_seconds(
      1,
      [](gpointer p) -> gboolean {
        static_cast<Impl *>(p)->store.expire(now_us());
        return G_SOURCE_CONTINUE;
      },
      &d);
  return true;
}

}  // namespace kolm::service
