// SPDX-License-Identifier: LGPL-2.1-or-later
// The host's DNS and NTP settings as their configuration files say them.
#include <gtest/gtest.h>

#include "service/host.h"

namespace kolm::service {
namespace {

std::vector<std::string> hosts(const std::vector<HostServer> &servers) {
  std::vector<std::string> out;
  for (const auto &s : servers)
    out.push_back(std::string(s.kind == HostServer::IPv4 ? "v4 " : s.kind == HostServer::IPv6 ? "v6 " : "dns ") + s.host);
  return out;
}

TEST(HostDns, NameServersAndTheLastSearchLine) {
  HostDns dns = parse_resolv_conf(
      "# generated\n"
      "domain example.org\n"
      "nameserver 192.0.2.53\n"
      "nameserver fe80::1%eth0   # link-local, with its zone\n"
      "nameserver not-an-address\n"
      "; nameserver 192.0.2.99\n"
      "search lab.example.org example.org\n"
      "options ndots:2\n");
  EXPECT_EQ(hosts(dns.servers), (std::vector<std::string>{"v4 192.0.2.53", "v6 fe80::1"}));
  EXPECT_EQ(dns.search_domains, (std::vector<std::string>{"lab.example.org", "example.org"}));
}

TEST(HostNtp, ServerAndPoolLinesOfTheUsualDaemons) {
  struct {
    const char *name;
    const char *text;
    std::vector<std::string> servers;
  } rows[] = {
      {"chrony", "pool 2.debian.pool.ntp.org iburst\nserver 192.0.2.123 iburst\n! server 192.0.2.1\n",
       {"dns 2.debian.pool.ntp.org", "v4 192.0.2.123"}},
      {"ntpsec", "server 2001:db8::123 prefer\n# pool 0.pool.ntp.org\nrestrict default kod\n", {"v6 2001:db8::123"}},
      {"timesyncd", "[Time]\nNTP=ntp1.example.org 192.0.2.7\n#FallbackNTP=0.debian.pool.ntp.org\n",
       {"dns ntp1.example.org", "v4 192.0.2.7"}},
      {"timesyncd, commented out", "[Time]\n#NTP=\n", {}},
  };
  for (const auto &r : rows) EXPECT_EQ(hosts(parse_ntp_conf(r.text)), r.servers) << r.name;
}

}  // namespace
}  // namespace kolm::service
