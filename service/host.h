// SPDX-License-Identifier: LGPL-2.1-or-later
// What the host has, for the device service's network calls: its name, the
// interface that carries an address, its DNS and NTP servers. Read-only:
// the service reports the host's settings and never changes them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kolm::service {

struct HostAddress {
  std::string address;  // "192.0.2.7" or "2001:db8::7"
  unsigned prefix_length = 0;
  bool ipv6 = false;
};

struct HostInterface {
  std::string name;         // "eth0"
  std::string hw_address;   // "02:42:ac:11:00:02"; all zeros for loopback
  unsigned mtu = 0;
  bool up = false;
  std::vector<HostAddress> addresses;
};

// The interfaces that carry the address (one), or, for a wildcard address
// (0.0.0.0, ::), every interface with an IP address; loopback only when
// nothing else is there.
std::vector<HostInterface> host_interfaces_for(const std::string &address);

std::string host_name();

// A name server or NTP server as configured: an IP address or a DNS name.
struct HostServer {
  std::string host;
  enum Kind { IPv4, IPv6, Name } kind = Name;
};

struct HostDns {
  std::vector<std::string> search_domains;
  std::vector<HostServer> servers;
};

// resolv.conf's text: its nameserver, search and domain lines.
HostDns parse_resolv_conf(const std::string &text);
HostDns host_dns();  // /etc/resolv.conf

// The servers of an NTP daemon's configuration: "server" and "pool" lines
// (chrony, ntpd, ntpsec, openntpd) and "NTP=" (systemd-timesyncd).
std::vector<HostServer> parse_ntp_conf(const std::string &text);
// From the first of the usual configuration files that exists.
std::vector<HostServer> host_ntp();

HostServer::Kind host_server_kind(const std::string &host);

}  // namespace kolm::service
