// SPDX-License-Identifier: LGPL-2.1-or-later
// Connection bounds on top of libsoup's server: read and idle timeouts, a
// bound on open connections, closing idle connections that the client has
// closed, and refusing an over-long Content-Length before its body is read.
//
// libsoup 3.2 (Debian 12's 3.2.3) never closes a keep-alive connection
// that the client closes between requests: it reads the end, sets 500 on
// the next message, which never started, and leaves the descriptor in
// CLOSE-WAIT; afterwards the connection can no longer be taken from it.
// The service's own soup_server_message_set_status stands in front of
// libsoup's (libsoup calls it through its PLT), so that moment is seen and
// the connection taken and closed right there, at no cost per request.
// Where that cannot be followed (another libsoup, or a build where the
// setter is not reached: a probe at start tells), each connection is
// watched from its first answer on, by a watch that libsoup's read of the
// next request follows in the same main-loop pass, and closed by stealing
// it from libsoup when the client hangs up. The timeouts are deadlines
// that one timer looks at a few times a second, and the server's own
// signals tell a request's stages: no timer and no handler is set up per
// request.
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "service/connections.h"

#include <cstring>
#include <vector>

namespace kolm::service {

namespace {


// After the 413, what the client still sends is read and dropped for a
// moment before the close: closing with unread input would reset the
// connection, and the client could lose the answer.
constexpr guint kLingerMs = 2000;
constexpr gsize kLingerBytes = 1 << 20;

}  // namespace

namespace {

// The Connections of this thread's servers: libsoup calls the status
// setter on the thread whose main loop runs the server.
thread_local std::vector<Connections *> following;
// Set while the probe runs: the setter was reached from inside libsoup.
thread_local bool probing = false, probe_reached = false;
bool watch_forced = false;

using SetStatus = void (*)(SoupServerMessage *, guint, const char *);

SetStatus libsoup_set_status() {
  static SetStatus real = [] {
    auto f = reinterpret_cast<SetStatus>(dlsym(RTLD_NEXT, "soup_server_message_set_status"));
    if (!f) g_error("libsoup's soup_server_message_set_status is not found");
    return f;
  }();
  return real;
}

// Hands libsoup a connection, hangs up its other end and sees whether the
// give-up reaches the setter here. On a context of its own, and bounded:
// the end is read in the first pass or two.
bool probe_give_up() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  GSocket *socket = g_socket_new_from_fd(fds[0], nullptr);
  if (!socket) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  GMainContext *context = g_main_context_new();
  g_main_context_push_thread_default(context);
  SoupServer *server = soup_server_new(nullptr, nullptr);
  GSocketConnection *stream = g_socket_connection_factory_create_connection(socket);
  GSocketAddress *local = g_socket_get_local_address(socket, nullptr);
  GSocketAddress *remote = g_socket_get_remote_address(socket, nullptr);
  probing = true;
  probe_reached = false;
  if (local && remote) soup_server_accept_iostream(server, G_IO_STREAM(stream), local, remote, nullptr);
  ::close(fds[1]);
  for (int i = 0; i < 100 && !probe_reached; ++i) g_main_context_iteration(context, FALSE);
  probing = false;
  if (local) g_object_unref(local);
  if (remote) g_object_unref(remote);
  g_object_unref(stream);
  g_object_unref(server);
  g_object_unref(socket);
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return probe_reached;
}

}  // namespace

bool Connections::follows_give_up() {
  static const bool follows = soup_get_major_version() == 3 && soup_get_minor_version() == 2 && probe_give_up();
  return follows && !watch_forced;
}

void Connections::force_watch(bool on) { watch_forced = on; }

void Connections::gave_up(SoupServerMessage *msg, guint status) {
  if (probing) probe_reached = true;
  if (status != SOUP_STATUS_INTERNAL_SERVER_ERROR) return;
  // The message's connection is one server's: the search ends with it.
  for (Connections *c : following)
    if (c->given_up(msg)) return;
}

struct Connections::Ref {
  Connections *owner;
  GSocket *socket;  // the key; not a reference
};

struct Connections::Linger {
  Connections *owner;
  GIOStream *stream;
  GSocket *socket;
  GSource *watch = nullptr;
  guint timer = 0;
  gsize drained = 0;
};

namespace {

void free_ref(gpointer data, GClosure *) { delete static_cast<Connections::Ref *>(data); }

}  // namespace

void Connections::linger_end(Linger *l) {
  lingering_.erase(l);
  if (l->watch) {
    g_source_destroy(l->watch);
    g_source_unref(l->watch);
  }
  if (l->timer) g_source_remove(l->timer);
  g_io_stream_close(l->stream, nullptr, nullptr);
  g_object_unref(l->stream);
  g_object_unref(l->socket);
  delete l;
}

void Connections::linger(GIOStream *stream, GSocket *socket) {
  auto *l = new Linger{this, stream, G_SOCKET(g_object_ref(socket))};
  lingering_.insert(l);
  g_socket_shutdown(socket, FALSE, TRUE, nullptr);
  l->watch = g_socket_create_source(socket, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
  g_source_set_callback(
      l->watch,
      reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(+[](GSocket *s, GIOCondition, gpointer p) -> gboolean {
        auto *l = static_cast<Linger *>(p);
        char buf[16384];
        gssize n = g_socket_receive(s, buf, sizeof buf, nullptr, nullptr);
        if (n > 0 && (l->drained += static_cast<gsize>(n)) < kLingerBytes) return G_SOURCE_CONTINUE;
        if (n < 0) {
          // Would block: spurious wake-up.
          if (g_socket_condition_check(s, G_IO_IN) == 0) return G_SOURCE_CONTINUE;
        }
        g_source_unref(l->watch);
        l->watch = nullptr;
        l->owner->linger_end(l);
        return G_SOURCE_REMOVE;
      })),
      l, nullptr);
  g_source_attach(l->watch, g_main_context_get_thread_default());
  l->timer = g_timeout_add(kLingerMs, [](gpointer p) -> gboolean {
    auto *l = static_cast<Linger *>(p);
    l->timer = 0;
    l->owner->linger_end(l);
    return G_SOURCE_REMOVE;
  }, l);
}

namespace {

// libsoup before 3.4 keeps the reference that g_socket_accept gave its
// listener: every connection's GSocket stays allocated after it is closed
// (336 bytes each, so memory grew with every connection). That reference
// is dropped here, when the connection is first seen: the only other one
// then is the connection's own (ours excepted), so a libsoup that does not
// leak is recognised by its count and left alone.
void release_accepted_socket(GSocket *socket) {
  bool leaks = soup_get_major_version() == 3 && soup_get_minor_version() < 4;
  // Ours, the connection's and the leaked one.
  if (leaks && g_atomic_int_get(&G_OBJECT(socket)->ref_count) == 3) g_object_unref(socket);
}

// Stealing a connection whose client has gone makes libsoup warn that it
// cannot read the peer's address; with clients that hang up that would be
// one line per connection. Only that warning is dropped.
void quiet_steal_warnings() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  g_log_set_handler(
      "libsoup", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
      [](const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer) {
        if (message && (std::strstr(message, "could not get remote address") ||
                        std::strstr(message, "could not get local address")))
          return;
        g_log_default_handler(domain, level, message, nullptr);
      },
      nullptr);
}

}  // namespace

namespace {

// How often the deadlines are looked at: the timeouts are whole seconds.
constexpr guint kSweepMs = 250;

}  // namespace

namespace {

// A source that is never ready: its prepare, called before each poll of
// the loop, marks the start of a pass.
struct PassSource {
  GSource source;
  Connections *owner;
};

}  // namespace

void Connections::attach(SoupServer *server) {
  watching_ = !follows_give_up();
  if (!watching_) following.push_back(this);
  static GSourceFuncs pass_funcs = {
      [](GSource *source, gint *timeout) -> gboolean {
        *timeout = -1;
        reinterpret_cast<PassSource *>(source)->owner->next_pass();
        return FALSE;
      },
      [](GSource *) -> gboolean { return FALSE; },
      [](GSource *, GSourceFunc, gpointer) -> gboolean { return G_SOURCE_CONTINUE; },
      nullptr, nullptr, nullptr};
  passes_ = g_source_new(&pass_funcs, sizeof(PassSource));
  reinterpret_cast<PassSource *>(passes_)->owner = this;
  // Prepared first, whatever else is ready.
  g_source_set_priority(passes_, G_PRIORITY_HIGH);
  g_source_attach(passes_, g_main_context_get_thread_default());
  g_signal_connect_swapped(server, "request-read", G_CALLBACK(+[](Connections *self, SoupServerMessage *msg) {
                             self->read(msg);
                           }),
                           this);
  g_signal_connect_swapped(server, "request-finished", G_CALLBACK(+[](Connections *self, SoupServerMessage *msg) {
                             self->finished(msg);
                           }),
                           this);
}

void Connections::watch(Connection &c) {
  if (c.watch) return;
  c.watch = g_socket_create_source(c.socket, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
  g_source_set_callback(c.watch,
                        reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(
                            +[](GSocket *socket, GIOCondition, gpointer p) -> gboolean {
                              static_cast<Ref *>(p)->owner->ready(socket);
                              return G_SOURCE_CONTINUE;
                            })),
                        new Ref{this, c.socket}, [](gpointer p) { delete static_cast<Ref *>(p); });
  // At libsoup's priority and attached before libsoup's read of the next
  // request (request-finished comes first, and the watch stays while the
  // connection serves requests): dispatched first in the same pass, so a
  // hang-up is seen here before libsoup reads it (after which the
  // connection could no longer be taken from libsoup), and a request
  // costs no second pass.
  g_source_attach(c.watch, g_main_context_get_thread_default());
}

void Connections::unwatch(Connection &c) {
  if (!c.watch) return;
  g_source_destroy(c.watch);
  g_source_unref(c.watch);
  c.watch = nullptr;
}

// The connection has something to read, or its client has closed it.
// While idle: a request is libsoup's to read, in the same pass, and the
// read timeout runs again; a hang-up closes the connection (poll alone
// cannot tell the two apart in time, so the socket is peeked). While a
// request is under way the watch goes (libsoup reads, or the request
// waits, as a long poll does) and comes back with the answer.
void Connections::ready(GSocket *socket) {
  auto it = connections_.find(socket);
  if (it == connections_.end()) return;
  Connection &c = it->second;
  if (!c.idle) return unwatch(c);
  char byte;
  GInputVector v{&byte, 1};
  gint flags = G_SOCKET_MSG_PEEK;
  GError *error = nullptr;
  gssize n = g_socket_receive_message(socket, nullptr, &v, 1, nullptr, nullptr, &flags, nullptr, &error);
  bool would_block = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
  g_clear_error(&error);
  if (would_block) return;
  if (n <= 0) return close(socket);
  c.deadline = g_get_monotonic_time() + int64_t{options_.read_timeout_s} * 1000000;
}

// A message begins on a connection: a new one is counted (and over the
// bound refused, unless an idle one can make room); its request must then
// arrive within the read timeout.
void Connections::started(SoupServerMessage *msg) {
  GSocket *socket = soup_server_message_get_socket(msg);
  if (!socket) return;
  auto it = connections_.find(socket);
  bool refuse = false;
  int64_t now = g_get_monotonic_time();
  if (it == connections_.end()) {
    if (connections_.size() >= options_.max_connections) {
      GSocket *oldest = nullptr;
      int64_t since = INT64_MAX;
      for (auto &[s, c] : connections_)
        if (c.idle && c.since < since) {
          since = c.since;
          oldest = s;
        }
      if (oldest) close(oldest);
      else refuse = true;
    }
    it = connections_.emplace(socket, Connection{}).first;
    it->second.socket = G_SOCKET(g_object_ref(socket));
    release_accepted_socket(socket);
    if (!sweep_timer_)
      sweep_timer_ = g_timeout_add(kSweepMs, [](gpointer p) { return static_cast<Connections *>(p)->sweep(); }, this);
  }
  Connection &c = it->second;
  c.refused = c.refused || refuse;
  c.idle = false;
  c.since = now;
  // A refused connection closes as soon as the timer looks, or when its
  // headers arrive if they are there already.
  c.deadline = c.refused ? now : now + int64_t{options_.read_timeout_s} * 1000000;
  c.current = msg;
  if (c.first) return;
  c.first = SOUP_SERVER_MESSAGE(g_object_ref(msg));
  g_signal_connect_data(msg, "disconnected", G_CALLBACK(+[](SoupServerMessage *, gpointer p) {
                          auto *r = static_cast<Ref *>(p);
                          r->owner->forget(r->socket);
                        }),
                        new Ref{this, socket}, free_ref, GConnectFlags(0));
}

bool Connections::refused(SoupServerMessage *msg) const {
  auto it = connections_.find(soup_server_message_get_socket(msg));
  return it != connections_.end() && it->second.refused;
}

// libsoup writes an answer's head and its body with a send each, and the
// socket has no delay: two segments, so two deliveries and two wake-ups of
// the client. While the service is busy (another request read in the same
// pass of the main loop, or several in the last one that read any), the
// socket is corked from the request's read to the answer's end and the two
// leave as one segment. With one request at a time, uncorked: the client
// then starts on the head while the body is sent, which is quicker there.
// An event stream is uncorked when its handler returns, so that each of its
// pieces leaves at once.
void Connections::cork(Connection &c, bool on) {
  if (c.corked == on) return;
  int value = on;
  c.corked = setsockopt(g_socket_get_fd(c.socket), IPPROTO_TCP, TCP_CORK, &value, sizeof value) == 0 ? on : false;
}

void Connections::next_pass() {
  if (!reads_this_pass_) return;
  reads_last_pass_ = reads_this_pass_;
  reads_this_pass_ = 0;
}

// Read: the handler's own timeouts (a long poll's) take over, and the
// answer is held until it is whole while the service is busy.
void Connections::read(SoupServerMessage *msg) {
  auto it = connections_.find(soup_server_message_get_socket(msg));
  if (it == connections_.end() || it->second.refused) return;
  it->second.deadline = 0;
  bool busy = reads_this_pass_ > 0 || reads_last_pass_ > 1;
  ++reads_this_pass_;
  if (busy) cork(it->second, true);
}

void Connections::handled(SoupServerMessage *msg) {
  auto it = connections_.find(soup_server_message_get_socket(msg));
  if (it == connections_.end() || !it->second.corked) return;
  if (soup_message_headers_get_encoding(soup_server_message_get_response_headers(msg)) == SOUP_ENCODING_CHUNKED)
    cork(it->second, false);
}

// The response is written and the connection kept: until the next request
// begins, the idle timeout runs and a hang-up closes it.
void Connections::finished(SoupServerMessage *msg) {
  auto it = connections_.find(soup_server_message_get_socket(msg));
  if (it == connections_.end()) return;
  Connection &c = it->second;
  cork(c, false);
  if (c.current != msg) return;
  c.idle = true;
  c.since = g_get_monotonic_time();
  c.deadline = c.since + int64_t{options_.idle_timeout_s} * 1000000;
  if (watching_) watch(c);
}

// libsoup gave up on a message of one of these connections. One that never
// started is the read of the next request finding the client's end (or a
// reset): the connection is closed before libsoup can leave it open.
bool Connections::given_up(SoupServerMessage *msg) {
  GSocket *socket = soup_server_message_get_socket(msg);
  auto it = socket ? connections_.find(socket) : connections_.end();
  if (it == connections_.end()) return false;
  if (it->second.current != msg) close(socket);
  return true;
}

gboolean Connections::sweep() {
  int64_t now = g_get_monotonic_time();
  std::vector<GSocket *> due;
  for (auto &[s, c] : connections_)
    if (c.deadline && c.deadline <= now) due.push_back(s);
  for (GSocket *s : due) close(s);
  if (!connections_.empty()) return G_SOURCE_CONTINUE;
  sweep_timer_ = 0;
  return G_SOURCE_REMOVE;
}

void Connections::forget(GSocket *socket) {
  auto it = connections_.find(socket);
  if (it == connections_.end()) return;
  Connection c = it->second;
  connections_.erase(it);
  unwatch(c);
  if (c.first) g_object_unref(c.first);
  g_object_unref(c.socket);
}

// Takes the connection from libsoup and closes it.
void Connections::close(GSocket *socket) {
  auto it = connections_.find(socket);
  if (it == connections_.end()) return;
  SoupServerMessage *first = SOUP_SERVER_MESSAGE(g_object_ref(it->second.first));
  // Stealing disconnects the message, which forgets the connection here.
  GIOStream *stream = soup_server_message_steal_connection(first);
  forget(socket);
  if (stream) {
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
  } else {
    g_socket_shutdown(socket, TRUE, TRUE, nullptr);
  }
  g_object_unref(first);
}

// A body that is not read: libsoup would read all of it before any answer
// (unless the client sent Expect: 100-continue), so the connection is
// taken from it, this fixed answer written and the connection closed.
void Connections::refuse_body(SoupServerMessage *msg, const char *response) {
  GSocket *socket = soup_server_message_get_socket(msg);
  if (!socket) return;
  g_object_ref(socket);
  GIOStream *stream = soup_server_message_steal_connection(msg);
  forget(socket);
  if (stream) {
    g_output_stream_write_all(g_io_stream_get_output_stream(stream), response, std::strlen(response), nullptr,
                              nullptr, nullptr);
    linger(stream, socket);
  }
  g_object_unref(socket);
}

// Request framing that a proxy in front could read differently from
// libsoup (request smuggling): libsoup accepts two different
// Content-Lengths, a sign before the digits, white space before a header's
// colon, and a Transfer-Encoding beside a Content-Length. Such requests
// are answered 400 and the connection closed.
bool Connections::framing_refused(SoupServerMessage *msg) {
  SoupMessageHeaders *h = soup_server_message_get_request_headers(msg);
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, h);
  const char *name = nullptr, *value = nullptr;
  const char *length = nullptr;
  bool bad = false, transfer_encoding = false;
  while (!bad && soup_message_headers_iter_next(&iter, &name, &value)) {
    if (std::strpbrk(name, " \t")) bad = true;
    if (g_ascii_strcasecmp(name, "Transfer-Encoding") == 0) transfer_encoding = true;
    if (g_ascii_strcasecmp(name, "Content-Length") != 0) continue;
    bool digits = *value != '\0';
    for (const char *p = value; *p; ++p) digits = digits && g_ascii_isdigit(*p);
    if (!digits || (length && std::strcmp(length, value) != 0)) bad = true;
    length = value;
  }
  if (!bad && !(transfer_encoding && length)) return false;
  refuse_body(msg, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Type: text/plain\r\n"
                   "Content-Length: 24\r\n\r\nambiguous body framing\r\n");
  return true;
}

void Connections::clear() {
  std::erase(following, this);
  while (!lingering_.empty()) linger_end(*lingering_.begin());
  while (!connections_.empty()) forget(connections_.begin()->first);
  if (sweep_timer_) g_source_remove(sweep_timer_);
  sweep_timer_ = 0;
  if (passes_) {
    g_source_destroy(passes_);
    g_source_unref(passes_);
    passes_ = nullptr;
  }
}

// The listening socket, with the system's largest backlog: libsoup's own
// listens with 10, and a burst of connects beyond it waits for the
// client's retransmissions.
GSocket *Connections::listen_socket(GSocketAddress *address, GError **error) {
  quiet_steal_warnings();
  GSocket *socket = g_socket_new(g_socket_address_get_family(address), G_SOCKET_TYPE_STREAM,
                                 G_SOCKET_PROTOCOL_TCP, error);
  if (!socket) return nullptr;
  if (g_socket_address_get_family(address) == G_SOCKET_FAMILY_IPV6)
    g_socket_set_option(socket, IPPROTO_IPV6, IPV6_V6ONLY, TRUE, nullptr);
  gint backlog = SOMAXCONN;
  gchar *text = nullptr;
  if (g_file_get_contents("/proc/sys/net/core/somaxconn", &text, nullptr, nullptr)) {
    gint64 v = g_ascii_strtoll(text, nullptr, 10);
    if (v > 0 && v <= G_MAXINT) backlog = static_cast<gint>(v);
    g_free(text);
  }
  g_socket_set_listen_backlog(socket, backlog);
  if (!g_socket_bind(socket, address, TRUE, error) || !g_socket_listen(socket, error)) {
    g_object_unref(socket);
    return nullptr;
  }
  return socket;
}

}  // namespace kolm::service

// Stands in front of libsoup's status setter, for its calls as for the
// service's own (see the top of this file).
extern "C" void soup_server_message_set_status(SoupServerMessage *msg, guint status_code, const char *reason_phrase) {
  kolm::service::libsoup_set_status()(msg, status_code, reason_phrase);
  kolm::service::Connections::gave_up(msg, status_code);
}
