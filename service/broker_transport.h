// SPDX-License-Identifier: LGPL-2.1-or-later
// How a broker is reached: the schemes an EventBroker Address may name
// (each with its default port and whether it runs over TLS), and one
// canonical form of an address, so that two spellings of one broker are one
// configuration. Adding a scheme is a row of the table in
// broker_transport.cpp (and, for a new transport, its calls in broker.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "service/fault.h"

namespace kolm::service {

struct BrokerScheme {
  const char *name;  // lower case, as the canonical form writes it
  int default_port;
  bool tls;
  // Why the service cannot speak it, for schemes ONVIF names that it does
  // not serve; nullptr for a served scheme.
  const char *unsupported;
};

// The scheme's row, matched without regard to case; nullptr for a scheme
// the table does not hold.
const BrokerScheme *broker_scheme(std::string_view name);
// The served schemes, space-separated: EventBrokerProtocols.
std::string broker_protocols();

struct BrokerAddress {
  const BrokerScheme *scheme = nullptr;
  std::string host;  // without brackets for IPv6, lower case
  int port = 0;
  // scheme "://" host ":" port, IPv6 in brackets: what tells configurations apart.
  std::string canonical;
};

// Reads `scheme://host[:port][/]`. A fault names the reason: InvalidProtocol
// for a scheme that is not served, InvalidAddress for the rest (port 0 too).
std::variant<BrokerAddress, Fault> broker_address_parse(const std::string &address);
// The canonical form of an address, or the text as it is when it does not
// parse (so that a lookup by a wrong address finds nothing).
std::string broker_address_key(const std::string &address);

}  // namespace kolm::service
