// SPDX-License-Identifier: LGPL-2.1-or-later
// WS-Discovery (2005/04) as a target service, on UDP: Probe and Resolve,
// sent to the listen address or to the multicast group on that address's
// interface, get a ProbeMatch or ResolveMatch when they match; Hello when
// the service starts to be discoverable, Bye when it stops.
//
// Every datagram is hostile: it is read within a size bound with the SOAP
// reader's safe XML options, a malformed or non-matching one gets no
// answer, and datagrams and answers beyond a rate are dropped, so a flood
// costs the main loop (and the SOAP side on it) little. Answers go to the
// datagram's source only, never to an address the message names.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kolm::service {

class Scopes;

inline constexpr char kDiscoveryGroup[] = "239.255.255.250";
inline constexpr unsigned kDiscoveryPort = 3702;

// A Probe or Resolve as read.
struct DiscoveryRequest {
  enum Kind { Probe, Resolve } kind = Probe;
  std::string message_id;
  std::vector<std::pair<std::string, std::string>> types;  // namespace, local name
  std::vector<std::string> scopes;
  std::string match_by;  // empty: the default rule
  std::string endpoint;  // Resolve: the endpoint address asked for
};

// What the device answers with.
struct DiscoveryTarget {
  std::string endpoint;  // urn:uuid:…
  std::vector<std::string> scopes;
  std::vector<std::string> xaddrs;  // device service URLs
  unsigned metadata_version = 1;
};

// nullopt for anything that is not a well-formed Probe or Resolve.
std::optional<DiscoveryRequest> discovery_read(const char *data, size_t size);
// One scope of a probe against one of the device's, by the rule match_by
// names (rfc3986, its rfc2396 predecessor, which is the default, or
// strcmp0); an unknown rule matches nothing.
bool scope_matches(const std::string &probe, const std::string &scope, const std::string &match_by);
// Whether the device answers the request.
bool discovery_matches(const DiscoveryRequest &request, const DiscoveryTarget &target);

// The messages, each a whole envelope. instance_id and message_number are
// the AppSequence.
struct AppSequence {
  uint64_t instance_id = 0;
  uint64_t message_number = 0;
};
std::string discovery_answer(const DiscoveryRequest &request, const DiscoveryTarget &target, AppSequence seq);
std::string discovery_hello(const DiscoveryTarget &target, AppSequence seq);
std::string discovery_bye(const DiscoveryTarget &target, AppSequence seq);

// "urn:uuid:…", a name-based UUID of the text, so the same options give
// the same endpoint on every start.
std::string discovery_endpoint(const std::string &seed);

class Discovery {
 public:
  // Datagrams read and answers sent per second at most; a datagram is
  // bounded at kMaxDatagram bytes.
  static constexpr unsigned kDatagramsPerSecond = 200;
  static constexpr unsigned kAnswersPerSecond = 50;
  static constexpr size_t kMaxDatagram = 16384;
  // The longest random wait before answering a multicast probe, so that
  // the devices of a network do not all answer at once.
  static constexpr unsigned kMaxDelayMs = 500;

  struct Config {
    std::string address;  // the listen address
    unsigned port = kDiscoveryPort;  // 0: the system chooses (directed probes only)
    std::string endpoint;
    std::vector<std::string> xaddrs;
  };

  Discovery(Config config, const Scopes &scopes);
  ~Discovery();  // says Bye when discoverable
  Discovery(const Discovery &) = delete;
  Discovery &operator=(const Discovery &) = delete;

  // Binds, joins the group and says Hello.
  bool start(GError **error);
  unsigned port() const;
  const std::string &endpoint() const;
  bool discoverable() const { return discoverable_; }
  // Non-discoverable: Bye, and probes go unanswered; discoverable: Hello.
  void set_discoverable(bool on);
  // The scopes changed: a new MetadataVersion, announced by Hello.
  void scopes_changed();

 private:
  struct Pending;
  DiscoveryTarget target() const;
  AppSequence next();
  void received(GSocket *socket);
  void send(GSocketAddress *to, const std::string &text);
  void announce(bool hello);
  void pause_reading();
  void watch();
  void unwatch();
  // A token bucket: rate tokens a second, at most rate held.
  struct Bucket {
    double tokens = 0;
    int64_t at_us = 0;
    bool take(double rate, int64_t now_us);
  };

  Config config_;
  const Scopes &scopes_;
  GSocket *unicast_ = nullptr;
  GSocket *multicast_ = nullptr;
  GSource *unicast_watch_ = nullptr;
  GSource *multicast_watch_ = nullptr;
  guint resume_ = 0;
  GSocketAddress *group_ = nullptr;
  bool discoverable_ = true;
  bool announced_ = false;
  unsigned metadata_version_ = 1;
  unsigned scopes_version_ = 0;
  AppSequence seq_;
  Bucket datagrams_, answers_;
  std::vector<Pending *> pending_;
  static constexpr size_t kRecentMessages = 32;
  std::deque<std::string> recent_;  // MessageID and sender of the latest requests
  std::unique_ptr<char[]> buffer_;
};

}  // namespace kolm::service
