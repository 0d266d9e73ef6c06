// SPDX-License-Identifier: LGPL-2.1-or-later
// The service's client connections on top of libsoup's server: read and
// idle timeouts, the bound on open connections, closing idle connections
// the client has closed, and the connections refused before their body is
// read, which linger a moment to drain what the client still sends.
#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <set>
#include <unordered_map>

#include "service/server.h"

namespace kolm::service {

class Connections {
 public:
  explicit Connections(const ServerOptions &options) : options_(options) {}
  ~Connections() { clear(); }
  Connections(const Connections &) = delete;
  Connections &operator=(const Connections &) = delete;

  // Follows the server's requests: their bodies read and their answers
  // written. Before any connection arrives.
  void attach(SoupServer *server);
  // A message begins on a connection (the server's request-started).
  void started(SoupServerMessage *msg);
  // The handler has returned: an answer that goes out in pieces (an event
  // stream) is not held back to be sent whole.
  void handled(SoupServerMessage *msg);
  // Beyond --max-connections: the message's connection is to be closed.
  bool refused(SoupServerMessage *msg) const;
  // Answers 400 and closes the connection when the request's framing is
  // ambiguous; false when it is not.
  bool framing_refused(SoupServerMessage *msg);
  // Takes the connection from libsoup, writes this fixed answer and closes
  // it without reading the body.
  void refuse_body(SoupServerMessage *msg, const char *response);
  // Closes every lingering connection and forgets every open one.
  void clear();

  // The listening socket, with the system's largest backlog.
  static GSocket *listen_socket(GSocketAddress *address, GError **error);

  // How a client's hang-up between requests is seen: where libsoup's give
  // up on it can be followed (libsoup 3.2, whose status setter the
  // service's own stands in front of), there; elsewhere by a watch on
  // each idle connection. Tests force the watch to cover both.
  static bool follows_give_up();
  static void force_watch(bool on);
  // libsoup gave up on a message with this status (from the status setter).
  static void gave_up(SoupServerMessage *msg, guint status);

  struct Ref;     // a connection's key, for its callbacks
  struct Linger;  // a refused connection draining before its close

 private:
  struct Connection {
    GSocket *socket = nullptr;          // one reference held
    // Its first message, one reference held: its disconnected signal is
    // the connection's, and any of its messages can take the connection.
    SoupServerMessage *first = nullptr;
    SoupServerMessage *current = nullptr;  // the latest message; no reference
    // From the first answer on: the next request or the client's hang-up;
    // dropped while a request waits (a long poll) and back with its answer.
    GSource *watch = nullptr;
    int64_t deadline = 0;  // monotonic: the read or idle timeout; 0 for none
    bool idle = false;
    bool refused = false;  // beyond --max-connections: closed at once
    bool corked = false;   // the answer is held until it is written whole
    int64_t since = 0;     // monotonic, of the last change
  };
  void read(SoupServerMessage *msg);
  // True when the message's connection is one of these.
  bool given_up(SoupServerMessage *msg);
  void cork(Connection &c, bool on);
  void next_pass();
  void finished(SoupServerMessage *msg);
  void watch(Connection &c);
  void unwatch(Connection &c);
  void ready(GSocket *socket);
  gboolean sweep();
  void forget(GSocket *socket);
  void close(GSocket *socket);
  void linger(GIOStream *stream, GSocket *socket);
  void linger_end(Linger *l);

  const ServerOptions &options_;
  std::unordered_map<GSocket *, Connection> connections_;
  std::set<Linger *> lingering_;
  guint sweep_timer_ = 0;  // while there are connections
  // Counts the requests read in each pass of the main loop: while the
  // service is busy (more than one a pass) answers are corked.
  GSource *passes_ = nullptr;
  unsigned reads_this_pass_ = 0, reads_last_pass_ = 0;
  bool watching_ = true;   // the watch on idle connections, or the give-up
};

}  // namespace kolm::service
