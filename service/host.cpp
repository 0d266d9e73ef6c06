// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/host.h"

#include <gio/gio.h>
#include <glib.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <map>
#include <sstream>

namespace kolm::service {

namespace {

unsigned prefix_of(const sockaddr *mask) {
  if (!mask) return 0;
  const auto *bytes = mask->sa_family == AF_INET
                          ? reinterpret_cast<const unsigned char *>(&reinterpret_cast<const sockaddr_in *>(mask)->sin_addr)
                          : reinterpret_cast<const unsigned char *>(&reinterpret_cast<const sockaddr_in6 *>(mask)->sin6_addr);
  size_t n = mask->sa_family == AF_INET ? 4 : 16;
  unsigned bits = 0;
  for (size_t i = 0; i < n; ++i) bits += static_cast<unsigned>(__builtin_popcount(bytes[i]));
  return bits;
}

// Any family other than AF_INET is read as sockaddr_in6, so callers must pass only these two. The
// buffer starts empty, so a failed conversion returns an empty string.
std::string address_text(const sockaddr *a) {
  char buf[INET6_ADDRSTRLEN] = "";
  if (a->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(a)->sin_addr, buf, sizeof buf);
  else
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(a)->sin6_addr, buf, sizeof buf);
  return buf;
}

unsigned read_mtu(const std::string &name) {
  gchar *text = nullptr;
  std::string path = "/sys/class/net/" + name + "/mtu";
  if (!g_file_get_contents(path.c_str(), &text, nullptr, nullptr)) return 0;
  guint64 v = 0;
  // The strict parser below rejects trailing characters, so the newline after the number has to go
  // first: "1500\n" becomes 1500. A result of 0 means unreadable or out of range, as the lowest
  // accepted value is 1.
  g_strstrip(text);
  bool ok = g_ascii_string_to_unsigned(text, 10, 1, G_MAXINT32, &v, nullptr);
  g_free(text);
  return ok ? static_cast<unsigned>(v) : 0;
}

// Both addresses as GLib reads them, so "::ffff:1.2.3.4" and other
// spellings of one address compare equal.
bool same_address(const std::string &a, const std::string &b) {
  GInetAddress *x = g_inet_address_new_from_string(a.c_str());
  GInetAddress *y = g_inet_address_new_from_string(b.c_str());
  // Text that is no address literal parses to null and equals nothing, not even the same text.
  bool same = x && y && g_inet_address_equal(x, y);
  if (x) g_object_unref(x);
  if (y) g_object_unref(y);
  return same;
}

std::vector<std::string> words(const std::string &line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    // Cuts at the first mark anywhere in the line, so "server a # b" keeps "server a ". A line
    // that is all comment stays in the list as an empty one.
    size_t hash = l.find_first_of("#;");
    if (hash != std::string::npos) l.erase(hash);
    out.push_back(l);
  }
  return out;
}

std::string file_text(const char *path) {
  gchar *text = nullptr;
  gsize size = 0;
  // Configuration files are small; a huge one is not read.
  if (!g_file_get_contents(path, &text, &size, nullptr)) return {};
  // Up to 1048576 bytes are kept. A larger file gives the same empty string as an unreadable one,
  // which the parsers take as no settings.
  std::string out = size <= (1 << 20) ? std::string(text, size) : std::string();
  g_free(text);
  return out;
}

}  // namespace

// Decides by parsing alone, without a lookup: whatever is not an address literal counts as a name.
HostServer::Kind host_server_kind(const std::string &host) {
  GInetAddress *a = g_inet_address_new_from_string(host.c_str());
  if (!a) return HostServer::Name;
  HostServer::Kind k = g_inet_address_get_family(a) == G_SOCKET_FAMILY_IPV6 ? HostServer::IPv6 : HostServer::IPv4;
  g_object_unref(a);
  return k;
}

// For a specific address, returns just the interface that holds it, or nothing. For a wildcard
// address, returns the interfaces that have addresses, with loopback ones only when there are no
// others.
std::vector<HostInterface> host_interfaces_for(const std::string &address) {
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  GInetAddress *listen = g_inet_address_new_from_string(address.c_str());
  // An address that does not parse is no wildcard either; it then matches no interface and the
  // result is empty.
  bool wildcard = listen && g_inet_address_get_is_any(listen);
  if (listen) g_object_unref(listen);

  std::map<std::string, HostInterface> by_name;
  // The map sorts by name, so this list keeps the order in which the system reported the
  // interfaces.
  std::vector<std::string> order;
  for (ifaddrs *i = list; i; i = i->ifa_next) {
    if (!i->ifa_name || !i->ifa_addr) continue;
    // getifaddrs gives one entry per address, so an interface comes up several times; the defaults
    // and the MTU are set only at its first entry.
    auto [it, added] = by_name.try_emplace(i->ifa_name);
    HostInterface &h = it->second;
    if (added) {
      order.push_back(i->ifa_name);
      h.name = i->ifa_name;
      h.hw_address = "00:00:00:00:00:00";
      h.mtu = read_mtu(h.name);
    }
    h.up = h.up || (i->ifa_flags & IFF_UP);
    int family = i->ifa_addr->sa_family;
    if (family == AF_PACKET) {
      const auto *ll = reinterpret_cast<const sockaddr_ll *>(i->ifa_addr);
      // Other lengths do not fit the six-byte form and leave the zero address in place. The buffer
      // holds 12 digits, 5 colons and the terminator.
      if (ll->sll_halen == 6) {
        char buf[18];
        g_snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", ll->sll_addr[0], ll->sll_addr[1],
                   ll->sll_addr[2], ll->sll_addr[3], ll->sll_addr[4], ll->sll_addr[5]);
        h.hw_address = buf;
      }
    } else if (family == AF_INET || family == AF_INET6) {
      h.addresses.push_back(HostAddress{address_text(i->ifa_addr), prefix_of(i->ifa_netmask), family == AF_INET6});
    }
  }
  freeifaddrs(list);

  std::vector<HostInterface> out, loopback;
  for (const auto &name : order) {
    HostInterface &h = by_name[name];
    if (h.addresses.empty()) continue;
    if (!wildcard) {
      for (const auto &a : h.addresses)
        if (same_address(a.address, address)) return {h};
      continue;
    }
    bool is_loopback = false;
    for (const auto &a : h.addresses) {
      GInetAddress *x = g_inet_address_new_from_string(a.address.c_str());
      // One loopback address is enough to class the whole interface as loopback.
      if (x && g_inet_address_get_is_loopback(x)) is_loopback = true;
      if (x) g_object_unref(x);
    }
    (is_loopback ? loopback : out).push_back(h);
  }
  return out.empty() ? loopback : out;
}

std::string host_name() { return g_get_host_name(); }

HostDns parse_resolv_conf(const std::string &text) {
  HostDns dns;
  for (const auto &l : lines(text)) {
    // A keyword without a value is skipped, so a bare "search" does not clear an earlier list.
    auto w = words(l);
    if (w.size() < 2) continue;
    if (w[0] == "nameserver") {
      // A scoped IPv6 address (fe80::1%eth0) is written without its zone.
      std::string host = w[1].substr(0, w[1].find('%'));
      HostServer::Kind k = host_server_kind(host);
      // Servers add up in file order, unlike search domains; a host name here is dropped.
      if (k != HostServer::Name) dns.servers.push_back(HostServer{host, k});
    } else if (w[0] == "search" || w[0] == "domain") {
      // The last search or domain line wins, as the resolver reads them.
      dns.search_domains.assign(w.begin() + 1, w.end());
    }
  }
  return dns;
}

HostDns host_dns() { return parse_resolv_conf(file_text("/etc/resolv.conf")); }

std::vector<HostServer> parse_ntp_conf(const std::string &text) {
  std::vector<HostServer> out;
  auto add = [&](const std::string &host) {
    // Guards against "NTP= a", where nothing follows the equals sign in the first word.
    if (!host.empty()) out.push_back(HostServer{host, host_server_kind(host)});
  };
  for (const auto &l : lines(text)) {
    auto w = words(l);
    if (w.size() >= 2 && (w[0] == "server" || w[0] == "pool" || w[0] == "servers")) {
      // Options after the host are ignored: "server a iburst" adds only a.
      add(w[1]);
    } else if (!w.empty() && w[0].rfind("NTP=", 0) == 0) {
      add(w[0].substr(4));
      for (size_t i = 1; i < w.size(); ++i) add(w[i]);
    }
  }
  return out;
}

std::vector<HostServer> host_ntp() {
  for (const char *path : {"/etc/chrony/chrony.conf", "/etc/chrony.conf", "/etc/ntpsec/ntp.conf", "/etc/ntp.conf",
                           "/etc/openntpd/ntpd.conf", "/etc/systemd/timesyncd.conf"}) {
    // The first file that exists decides, even if it names no server; later paths are then not
    // consulted.
    if (g_file_test(path, G_FILE_TEST_EXISTS)) return parse_ntp_conf(file_text(path));
  }
  return {};
}

}  // namespace kolm::service
