// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/discovery.h"

#include <libxml/tree.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "service/host.h"
#include "service/names.h"
#include "service/scopes.h"
#include "service/soap_reader.h"
#include "service/soap_writer.h"

namespace kolm::service {

namespace {

// Answers WS-Discovery requests over UDP and announces the device on a multicast group. A datagram
// goes through received(), which applies the rate limits and drops repeats; discovery_read() turns
// the XML into a DiscoveryRequest, discovery_matches() weighs it against a fresh DiscoveryTarget,
// and discovery_answer() builds the reply. Replies to multicast requests wait in pending_ for a
// random time, others leave at once. start() must have created the sockets before anything can be
// sent, and the callbacks share the object's state without locks, so they rely on running on one
// main loop.
constexpr char kDiscovery[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
// WS-Discovery 2005/04 speaks the 2004/08 addressing.
constexpr char kAddressing2004[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
constexpr char kAnonymous[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";
constexpr char kDiscoveryTo[] = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
constexpr char kNetwork[] = "http://www.onvif.org/ver10/network/wsdl";
constexpr char kRfc3986[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc3986";
constexpr char kRfc2396[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc2396";
constexpr char kStrcmp0[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery/strcmp0";

// Compares the namespace URI rather than the prefix, so a sender may choose its own prefixes. A
// null node gives false.
bool is(const xmlNode *n, const char *name_space, const char *local) {
  return n && n->type == XML_ELEMENT_NODE && n->ns && n->ns->href &&
         std::strcmp(reinterpret_cast<const char *>(n->ns->href), name_space) == 0 &&
         std::strcmp(reinterpret_cast<const char *>(n->name), local) == 0;
}

xmlNode *first_element(xmlNode *n) {
  for (; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE) return n;
  return nullptr;
}

// Looks at direct children and takes the first match. A null parent gives nullptr, so lookups can
// be nested with one check at the end.
xmlNode *child(xmlNode *parent, const char *name_space, const char *local) {
  for (xmlNode *n = parent ? first_element(parent->children) : nullptr; n; n = first_element(n->next))
    if (is(n, name_space, local)) return n;
  return nullptr;
}

std::string text(const xmlNode *n) {
  xmlChar *s = xmlNodeGetContent(n);
  std::string out = s ? reinterpret_cast<const char *>(s) : "";
  xmlFree(s);
  return out;
}

std::vector<std::string> words(const std::string &s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string trimmed(const xmlNode *n) {
  auto w = words(text(n));
  return w.size() == 1 ? w[0] : std::string();
}

struct DocFree {
  void operator()(xmlDoc *d) const { xmlFreeDoc(d); }
};

// A URI's parts as the rfc3986 rule compares them: scheme and authority
// (case-insensitive) and the path's segments, unescaped.
struct ScopeParts {
  std::string scheme, authority;
  std::vector<std::string> segments;
};

// Gives nullopt for a URI that cannot be split, has no scheme, or has a bad escape or a dot
// segment in its path. The query and fragment are not asked for and so play no part in matching.
std::optional<ScopeParts> scope_parts(const std::string &uri) {
  gchar *scheme = nullptr, *userinfo = nullptr, *host = nullptr, *path = nullptr;
  gint port = -1;
  // Components stay percent-encoded at this stage, so the path is split at its real slashes before
  // each segment is unescaped: "a%2Fb" remains one segment instead of becoming two.
  if (!g_uri_split(uri.c_str(), G_URI_FLAGS_ENCODED, &scheme, &userinfo, &host, &port, &path, nullptr, nullptr,
                   nullptr) ||
      !scheme) {
    g_free(scheme);
    g_free(userinfo);
    g_free(host);
    g_free(path);
    return std::nullopt;
  }
  ScopeParts p;
  gchar *lower = g_ascii_strdown(scheme, -1);
  p.scheme = lower;
  g_free(lower);
  std::string authority = std::string(userinfo ? userinfo : "") + (userinfo ? "@" : "");
  if (host) {
    gchar *h = g_ascii_strdown(host, -1);
    authority += h;
    g_free(h);
  }
  if (port >= 0) authority += ":" + std::to_string(port);
  p.authority = authority;
  bool ok = true;
  std::string rest = path ? path : "";
  if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  // The leading slash is gone by now. A path of just "/" gives one empty segment, which is removed
  // after the loop, leaving the same empty list as no path.
  if (!rest.empty() || (path && *path)) {
    size_t start = 0;
    for (;;) {
      size_t slash = rest.find('/', start);
      std::string raw = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      gchar *segment = g_uri_unescape_string(raw.c_str(), nullptr);
      if (!segment) ok = false;
      else p.segments.push_back(segment);
      g_free(segment);
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
  }
  // "a/b/" is "a/b": a trailing slash adds no segment to compare.
  if (!p.segments.empty() && p.segments.back().empty()) p.segments.pop_back();
  // This runs on the unescaped segments, so "%2e%2e" is refused just like "..".
  for (const auto &s : p.segments)
    if (s == "." || s == "..") ok = false;
  g_free(scheme);
  g_free(userinfo);
  g_free(host);
  g_free(path);
  if (!ok) return std::nullopt;
  return p;
}

std::string joined(const std::vector<std::string> &list) {
  std::string out;
  for (const auto &s : list) {
    if (!out.empty()) out += ' ';
    out += s;
  }
  return out;
}

std::string message_id() {
  gchar *uuid = g_uuid_string_random();
  std::string out = std::string("urn:uuid:") + uuid;
  g_free(uuid);
  return out;
}

// The body goes in unchanged, so it must already be well-formed markup that uses the prefixes
// declared here. An empty relates_to leaves out RelatesTo, as Hello and Bye need because they
// answer no message.
std::string envelope(const char *action, const std::string &relates_to, const char *to, AppSequence seq,
                     const std::string &body) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<s:Envelope xmlns:s=\"";
  out += ns::kSoap;
  out += "\" xmlns:a=\"";
  out += kAddressing2004;
  out += "\" xmlns:d=\"";
  out += kDiscovery;
  out += "\" xmlns:dn=\"";
  out += kNetwork;
  out += "\" xmlns:tds=\"";
  out += ns::kDevice;
  out += "\"><s:Header>";
  xml_element_append(out, "a:Action", std::string(kDiscovery) + "/" + action);
  xml_element_append(out, "a:MessageID", message_id());
  if (!relates_to.empty()) xml_element_append(out, "a:RelatesTo", relates_to);
  xml_element_append(out, "a:To", to);
  out += "<d:AppSequence InstanceId=\"" + std::to_string(seq.instance_id) + "\" MessageNumber=\"" +
         std::to_string(seq.message_number) + "\"/></s:Header><s:Body>" + body + "</s:Body></s:Envelope>\n";
  return out;
}

std::string endpoint_reference(const DiscoveryTarget &t) {
  std::string out = "<a:EndpointReference>";
  xml_element_append(out, "a:Address", t.endpoint);
  return out + "</a:EndpointReference>";
}

// The EndpointReference, Types, Scopes, XAddrs and MetadataVersion that
// Hello and the matches carry.
std::string description(const DiscoveryTarget &t) {
  std::string out = endpoint_reference(t) + "<d:Types>dn:NetworkVideoTransmitter tds:Device</d:Types>";
  xml_element_append(out, "d:Scopes", joined(t.scopes));
  xml_element_append(out, "d:XAddrs", joined(t.xaddrs));
  xml_element_append(out, "d:MetadataVersion", std::to_string(t.metadata_version));
  return out;
}

}  // namespace

// Checks from the outside in and gives up at the first thing that does not fit: root element,
// MessageID, then the operation, which is the first element in Body. The document is freed on
// return, so the request keeps copies.
std::optional<DiscoveryRequest> discovery_read(const char *data, size_t size) {
  std::string why;
  std::unique_ptr<xmlDoc, DocFree> doc(soap_parse_document(data, size, why));
  if (!doc) return std::nullopt;
  xmlNode *envelope = xmlDocGetRootElement(doc.get());
  if (!is(envelope, ns::kSoap, "Envelope")) return std::nullopt;
  xmlNode *header = child(envelope, ns::kSoap, "Header");
  xmlNode *body = child(envelope, ns::kSoap, "Body");
  xmlNode *op = body ? first_element(body->children) : nullptr;
  DiscoveryRequest r;
  if (xmlNode *id = child(header, kAddressing2004, "MessageID")) r.message_id = trimmed(id);
  // The answer relates to the probe by its MessageID: none, no answer.
  if (r.message_id.empty()) return std::nullopt;
  if (is(op, kDiscovery, "Probe")) {
    r.kind = DiscoveryRequest::Probe;
    if (xmlNode *types = child(op, kDiscovery, "Types")) {
      for (const auto &qname : words(text(types))) {
        size_t colon = qname.find(':');
        std::string prefix = colon == std::string::npos ? "" : qname.substr(0, colon);
        std::string local = colon == std::string::npos ? qname : qname.substr(colon + 1);
        // A prefix has meaning just through the declarations in scope at the Types element, so it
        // is resolved there and the URI is stored. A name without a prefix takes the default
        // namespace. One name that cannot be resolved rejects the whole request.
        xmlNs *bound = xmlSearchNs(doc.get(), types,
                                   prefix.empty() ? nullptr : reinterpret_cast<const xmlChar *>(prefix.c_str()));
        if (!bound || !bound->href || local.empty()) return std::nullopt;
        r.types.emplace_back(reinterpret_cast<const char *>(bound->href), local);
      }
    }
    if (xmlNode *scopes = child(op, kDiscovery, "Scopes")) {
      r.scopes = words(text(scopes));
      if (xmlChar *m = xmlGetNoNsProp(scopes, reinterpret_cast<const xmlChar *>("MatchBy"))) {
        r.match_by = reinterpret_cast<const char *>(m);
        xmlFree(m);
        auto w = words(r.match_by);
        r.match_by = w.empty() ? "" : w[0];
      }
    }
    return r;
  }
  if (is(op, kDiscovery, "Resolve")) {
    r.kind = DiscoveryRequest::Resolve;
    xmlNode *address = child(child(op, kAddressing2004, "EndpointReference"), kAddressing2004, "Address");
    if (!address) return std::nullopt;
    r.endpoint = trimmed(address);
    return r;
  }
  return std::nullopt;
}

// Apart from the exact comparison, a probe scope matches when its path is a prefix of the
// device's, counted in whole segments: /type matches /type/ptz but not /types. Segments are
// compared with case, scheme and host without.
bool scope_matches(const std::string &probe, const std::string &scope, const std::string &match_by) {
  if (match_by == kStrcmp0) return probe == scope;
  if (!match_by.empty() && match_by != kRfc3986 && match_by != kRfc2396) return false;
  auto p = scope_parts(probe), s = scope_parts(scope);
  if (!p || !s || p->scheme != s->scheme || p->authority != s->authority) return false;
  // std::equal below reads as many of s's segments as p has, so the size test must come first to
  // keep it within s.
  if (p->segments.size() > s->segments.size()) return false;
  return std::equal(p->segments.begin(), p->segments.end(), s->segments.begin());
}

// A Resolve asks for one exact endpoint. A Probe needs all its types to be ours and each of its
// scopes to match at least one of the device's, so a Probe with neither matches the device.
bool discovery_matches(const DiscoveryRequest &r, const DiscoveryTarget &t) {
  if (r.kind == DiscoveryRequest::Resolve) return r.endpoint == t.endpoint;
  for (const auto &[space, local] : r.types) {
    bool ours = (space == ns::kDevice && local == "Device") || (space == kNetwork && local == "NetworkVideoTransmitter");
    if (!ours) return false;
  }
  for (const auto &probe : r.scopes) {
    bool any = std::any_of(t.scopes.begin(), t.scopes.end(),
                           [&](const std::string &s) { return scope_matches(probe, s, r.match_by); });
    if (!any) return false;
  }
  return true;
}

std::string discovery_answer(const DiscoveryRequest &r, const DiscoveryTarget &t, AppSequence seq) {
  if (r.kind == DiscoveryRequest::Resolve)
    return envelope("ResolveMatches", r.message_id, kAnonymous, seq,
                    "<d:ResolveMatches><d:ResolveMatch>" + description(t) + "</d:ResolveMatch></d:ResolveMatches>");
  return envelope("ProbeMatches", r.message_id, kAnonymous, seq,
                  "<d:ProbeMatches><d:ProbeMatch>" + description(t) + "</d:ProbeMatch></d:ProbeMatches>");
}

std::string discovery_hello(const DiscoveryTarget &t, AppSequence seq) {
  return envelope("Hello", {}, kDiscoveryTo, seq, "<d:Hello>" + description(t) + "</d:Hello>");
}

std::string discovery_bye(const DiscoveryTarget &t, AppSequence seq) {
  return envelope("Bye", {}, kDiscoveryTo, seq, "<d:Bye>" + endpoint_reference(t) + "</d:Bye>");
}

std::string discovery_endpoint(const std::string &seed) {
  // A version 5 UUID in a namespace of our own.
  static const guint8 kNamespace[16] = {0x6b, 0x6f, 0x6c, 0x6d, 0x2d, 0x65, 0x76, 0x65,
                                        0x6e, 0x74, 0x64, 0x2d, 0x77, 0x73, 0x64, 0x00};
  // Hashes the namespace followed by the seed; the first 16 of the 20 digest bytes make the UUID.
  // Changing the namespace bytes would give each seed a different endpoint.
  GChecksum *sha = g_checksum_new(G_CHECKSUM_SHA1);
  g_checksum_update(sha, kNamespace, sizeof kNamespace);
  g_checksum_update(sha, reinterpret_cast<const guchar *>(seed.data()), seed.size());
  guint8 d[20];
  gsize n = sizeof d;
  g_checksum_get_digest(sha, d, &n);
  g_checksum_free(sha);
  // The high half of byte 6 becomes the version, 5, and the top two bits of byte 8 the variant,
  // binary 10: 0xff turns into 0x5f and 0xbf. The other bits stay as hashed.
  d[6] = static_cast<guint8>((d[6] & 0x0f) | 0x50);
  d[8] = static_cast<guint8>((d[8] & 0x3f) | 0x80);
  char buf[64];
  g_snprintf(buf, sizeof buf, "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", d[0],
             d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15]);
  return buf;
}

// ---- the target service on the main loop ----

struct Discovery::Pending {
  Discovery *owner;
  GSocketAddress *to;
  std::string text;
  guint timer = 0;
};

// Adds the tokens earned since the last call, caps them at rate, then spends one: at 50 a second,
// 100000 microseconds earn 5. A refusal keeps the fraction earned, so frequent calls lose no time.
// An at_us of 0 marks a bucket not used yet, which starts full.
bool Discovery::Bucket::take(double rate, int64_t now_us) {
  if (at_us == 0) tokens = rate;
  tokens = std::min(rate, tokens + static_cast<double>(now_us - at_us) * rate / 1e6);
  at_us = now_us;
  if (tokens < 1) return false;
  tokens -= 1;
  return true;
}

// The extra byte in the buffer lets received() tell a datagram of exactly kMaxDatagram bytes from
// a longer one that was cut. The scopes are kept by reference and must outlive this object.
Discovery::Discovery(Config config, const Scopes &scopes)
    : config_(std::move(config)), scopes_(scopes), buffer_(new char[kMaxDatagram + 1]) {
  // Must grow from one run to the next.
  seq_.instance_id = static_cast<uint64_t>(g_get_real_time() / 1000000);
  scopes_version_ = scopes_.version();
}

// Bye goes first, while the sockets and the group address still exist. Answers still waiting are
// dropped, and their timers must be removed because the callbacks use this object.
Discovery::~Discovery() {
  if (announced_) announce(false);
  for (Pending *p : pending_) {
    g_source_remove(p->timer);
    g_object_unref(p->to);
    delete p;
  }
  unwatch();
  if (resume_) g_source_remove(resume_);
  if (group_) g_object_unref(group_);
  if (multicast_) g_object_unref(multicast_);
  if (unicast_) g_object_unref(unicast_);
}

DiscoveryTarget Discovery::target() const {
  DiscoveryTarget t;
  t.endpoint = config_.endpoint;
  t.scopes = scopes_.all();
  t.xaddrs = config_.xaddrs;
  t.metadata_version = metadata_version_;
  return t;
}

AppSequence Discovery::next() {
  ++seq_.message_number;
  return seq_;
}

unsigned Discovery::port() const { return config_.port; }
const std::string &Discovery::endpoint() const { return config_.endpoint; }

// On failure, whatever was created so far stays in the members for the destructor to release. With
// an IPv6 address there is no group, so the service answers direct requests and announces nothing.
bool Discovery::start(GError **error) {
  GInetAddress *inet = g_inet_address_new_from_string(config_.address.c_str());
  if (!inet) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "'%s' is not an IP address", config_.address.c_str());
    return false;
  }
  GSocketFamily family = g_inet_address_get_family(inet);
  bool wildcard = g_inet_address_get_is_any(inet);
  unicast_ = g_socket_new(family, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, error);
  bool ok = unicast_ != nullptr;
  if (ok) {
    GSocketAddress *local = g_inet_socket_address_new(inet, config_.port);
    // A wildcard address overlaps the group's: both sockets share the port.
    ok = g_socket_bind(unicast_, local, wildcard, error);
    g_object_unref(local);
  }
  g_object_unref(inet);
  if (!ok) return false;
  // With port 0 the system has picked one in bind, so it is read back before the group address
  // below is built from it.
  if (config_.port == 0) {
    GSocketAddress *bound = g_socket_get_local_address(unicast_, nullptr);
    if (bound) {
      config_.port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
      g_object_unref(bound);
    }
  }

  // The group on IPv4: the multicast socket is bound to the group itself,
  // so it sees only the group's datagrams, and joined on the interfaces
  // that carry the listen address.
  if (family == G_SOCKET_FAMILY_IPV4) {
    GInetAddress *group = g_inet_address_new_from_string(kDiscoveryGroup);
    group_ = g_inet_socket_address_new(group, config_.port);
    multicast_ = g_socket_new(family, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, error);
    ok = multicast_ && g_socket_bind(multicast_, group_, TRUE, error);
    std::vector<HostInterface> interfaces = host_interfaces_for(config_.address);
    if (ok && interfaces.empty()) {
      g_set_error(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no interface carries %s", config_.address.c_str());
      ok = false;
    }
    for (size_t i = 0; ok && i < interfaces.size(); ++i)
      ok = g_socket_join_multicast_group(multicast_, group, FALSE, interfaces[i].name.c_str(), error);
    g_object_unref(group);
    if (!ok) return false;
    // Hello and Bye leave by the listen address's interface.
    if (!wildcard) {
      in_addr a{};
      GInetAddress *listen = g_inet_address_new_from_string(config_.address.c_str());
      std::memcpy(&a, g_inet_address_to_bytes(listen), sizeof a);
      g_object_unref(listen);
      setsockopt(g_socket_get_fd(unicast_), IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a);
    }
    // A TTL of 1 keeps announcements on the local network. Loopback may bring them back to our own
    // multicast socket too, where discovery_read() gives nullopt for Hello and Bye.
    g_socket_set_multicast_ttl(unicast_, 1);
    g_socket_set_multicast_loopback(unicast_, TRUE);
  }
  // A wake-up reads in a loop until nothing is left, and a blocking socket would then hang the
  // main loop.
  g_socket_set_blocking(unicast_, FALSE);
  if (multicast_) g_socket_set_blocking(multicast_, FALSE);
  watch();
  if (discoverable_) announce(true);
  return true;
}

// Can be called with sources already in place: a socket that is missing or watched is skipped. The
// reference from creating a source stays with the member until unwatch() drops it.
void Discovery::watch() {
  for (auto [socket, source] : {std::pair{unicast_, &unicast_watch_}, std::pair{multicast_, &multicast_watch_}}) {
    if (!socket || *source) continue;
    *source = g_socket_create_source(socket, G_IO_IN, nullptr);
    GSocketSourceFunc ready = [](GSocket *s, GIOCondition, gpointer p) -> gboolean {
      static_cast<Discovery *>(p)->received(s);
      return G_SOURCE_CONTINUE;
    };
    g_source_set_callback(*source, G_SOURCE_FUNC(ready), this, nullptr);
    g_source_attach(*source, nullptr);
  }
}

void Discovery::unwatch() {
  for (GSource **source : {&unicast_watch_, &multicast_watch_}) {
    if (!*source) continue;
    g_source_destroy(*source);
    g_source_unref(*source);
    *source = nullptr;
  }
}

// Over the datagram rate: stop reading for a moment and let the kernel's
// buffer drop what comes meanwhile.
void Discovery::pause_reading() {
  // Both sources go, since both sockets draw on the same bucket. 50 ms at 200 datagrams a second
  // earns 10 tokens. With nothing watched, received() cannot run and start a second timer over
  // resume_.
  unwatch();
  resume_ = g_timeout_add(
      50,
      [](gpointer p) -> gboolean {
        auto *d = static_cast<Discovery *>(p);
        d->resume_ = 0;
        d->watch();
        return G_SOURCE_REMOVE;
      },
      this);
}

void Discovery::received(GSocket *socket) {
  // A few datagrams per wake-up, so other sources get their turn.
  for (int i = 0; i < 16; ++i) {
    if (!datagrams_.take(kDatagramsPerSecond, g_get_monotonic_time())) return pause_reading();
    GSocketAddress *from = nullptr;
    GError *error = nullptr;
    gssize n = g_socket_receive_from(socket, &from, buffer_.get(), kMaxDatagram + 1, nullptr, &error);
    if (n < 0) {
      g_error_free(error);
      return;
    }
    // Reading goes on while not discoverable, so old requests do not pile up in the kernel and get
    // answered later. Empty and over-long datagrams are dropped here, before parsing.
    bool answer = discoverable_ && n > 0 && static_cast<size_t>(n) <= kMaxDatagram && from;
    std::optional<DiscoveryRequest> request;
    if (answer) request = discovery_read(buffer_.get(), static_cast<size_t>(n));
    // A repeated message (WS-Discovery sends multicast ones more than once,
    // and a wildcard socket sees the group's too) is answered once. It is
    // known by its sender too: some clients make their MessageIDs from the
    // clock, so two of them may send the same one.
    if (request) {
      gchar *sender = g_socket_connectable_to_string(G_SOCKET_CONNECTABLE(from));
      std::string key = request->message_id + " " + sender;
      g_free(sender);
      if (std::find(recent_.begin(), recent_.end(), key) != recent_.end()) {
        request.reset();
      } else {
        recent_.push_back(std::move(key));
        if (recent_.size() > kRecentMessages) recent_.pop_front();
      }
    }
    DiscoveryTarget t = target();
    // The order matters: a token for an answer is taken after the match, so requests meant for
    // other devices do not use up the answer rate, and next() runs just for an answer that is
    // made.
    if (request && discovery_matches(*request, t) && answers_.take(kAnswersPerSecond, g_get_monotonic_time())) {
      std::string text = discovery_answer(*request, t, next());
      if (socket == multicast_) {
        // The timer outlives this loop, so the entry takes its own reference to the sender; the
        // one in from is dropped at the end of the round.
        auto *p = new Pending{this, G_SOCKET_ADDRESS(g_object_ref(from)), std::move(text)};
        p->timer = g_timeout_add(
            g_random_int_range(0, kMaxDelayMs + 1),
            [](gpointer q) -> gboolean {
              // The entry leaves pending_ before it is deleted, since the destructor walks that
              // list and would otherwise free it a second time.
              auto *pending = static_cast<Pending *>(q);
              Discovery *d = pending->owner;
              d->send(pending->to, pending->text);
              std::erase(d->pending_, pending);
              g_object_unref(pending->to);
              delete pending;
              return G_SOURCE_REMOVE;
            },
            p);
        pending_.push_back(p);
      } else {
        send(from, text);
      }
    }
    if (from) g_object_unref(from);
  }
}

void Discovery::send(GSocketAddress *to, const std::string &text) {
  // Failures are left to the peer's retries: UDP makes no promise anyway.
  g_socket_send_to(unicast_, to, text.data(), text.size(), nullptr, nullptr);
}

// Without a group nothing is sent and announced_ keeps its value, so the destructor says Bye just
// when the last announcement was a Hello.
void Discovery::announce(bool hello) {
  if (!group_) return;
  DiscoveryTarget t = target();
  send(group_, hello ? discovery_hello(t, next()) : discovery_bye(t, next()));
  announced_ = hello;
}

void Discovery::set_discoverable(bool on) {
  if (on == discoverable_) return;
  discoverable_ = on;
  announce(on);
}

void Discovery::scopes_changed() {
  if (scopes_.version() == scopes_version_) return;
  scopes_version_ = scopes_.version();
  // Raised before the announcement so that Hello carries the new number. While not discoverable it
  // is raised too, and the next Hello shows it.
  ++metadata_version_;
  if (discoverable_) announce(true);
}

}  // namespace kolm::service
