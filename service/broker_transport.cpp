// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/broker_transport.h"
#include "service/redact.h"

#include <glib.h>

#include <iterator>

namespace kolm::service {

namespace {

// libmosquitto 2.0 speaks MQTT over TCP and over TLS; it has no WebSocket
// client, and no other client library in Debian runs MQTT over WebSocket on
// a GLib main loop.
constexpr char kNoWebSocket[] = "libmosquitto, the service's MQTT client, has no WebSocket transport";

// Names are lower case because the canonical address copies them. Rows that are not served stay in
// the table so that the fault can give their reason; the order here is the order broker_protocols
// lists.
constexpr BrokerScheme kSchemes[] = {
    {"mqtt", 1883, false, nullptr},
    {"mqtts", 8883, true, nullptr},
    {"ws", 80, false, kNoWebSocket},
    {"wss", 443, true, kNoWebSocket},
};

Fault invalid_address(const std::string &why) {
  return onvif_fault(FaultCode::Sender, "InvalidArgVal", "InvalidAddress", why);
}

}  // namespace

const BrokerScheme *broker_scheme(std::string_view name) {
  // The lengths are compared first: over four characters alone, "mqtt" would also match "mqtts".
  for (const auto &s : kSchemes)
    if (name.size() == std::char_traits<char>::length(s.name) &&
        g_ascii_strncasecmp(name.data(), s.name, name.size()) == 0)
      return &s;
  return nullptr;
}

std::string broker_protocols() {
  std::string out;
  for (const auto &s : kSchemes) {
    if (s.unsupported) continue;
    if (!out.empty()) out += ' ';
    out += s.name;
  }
  return out;
}

std::variant<BrokerAddress, Fault> broker_address_parse(const std::string &address) {
  if (address.empty()) return invalid_address("the EventBroker has no Address");
  GUri *uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri || !g_uri_get_host(uri) || !*g_uri_get_host(uri)) {
    if (uri) g_uri_unref(uri);
    return invalid_address("'" + without_password(address) + "' is not scheme://host:port");
  }
  // GUri owns the strings its getters return, so what is needed later is copied before the unref.
  std::string scheme = g_uri_get_scheme(uri);
  gchar *host = g_ascii_strdown(g_uri_get_host(uri), -1);
  BrokerAddress a;
  a.host = host;
  g_free(host);
  int port = g_uri_get_port(uri);
  std::string path = g_uri_get_path(uri);
  // User info counts as extra too: credentials in the address are refused, and the faults print it
  // through without_password.
  bool extra = g_uri_get_query(uri) || g_uri_get_fragment(uri) || g_uri_get_userinfo(uri);
  g_uri_unref(uri);

  a.scheme = broker_scheme(scheme);
  // Checked before path and port, so an unserved scheme is reported as InvalidProtocol even when
  // the rest is wrong as well.
  if (!a.scheme || a.scheme->unsupported)
    return onvif_fault(FaultCode::Sender, "InvalidArgVal", "InvalidProtocol",
                       "the protocol '" + scheme + "' is not supported" +
                           (a.scheme ? std::string(" (") + a.scheme->unsupported + ")" : std::string()) +
                           "; EventBrokerProtocols lists " + broker_protocols());
  if ((!path.empty() && path != "/") || extra) return invalid_address("'" + without_password(address) + "' has more than scheme://host:port");
  if (port == 0) return invalid_address("'" + without_password(address) + "' names port 0");
  // GUri gives -1 when the address names no port; 0 was refused above.
  a.port = port > 0 ? port : a.scheme->default_port;
  // Only an IPv6 host contains a colon here, and without brackets its last group would run into
  // the port.
  bool v6 = a.host.find(':') != std::string::npos;
  a.canonical = std::string(a.scheme->name) + "://" + (v6 ? "[" + a.host + "]" : a.host) + ":" + std::to_string(a.port);
  return a;
}

std::string broker_address_key(const std::string &address) {
  auto parsed = broker_address_parse(address);
  if (auto *a = std::get_if<BrokerAddress>(&parsed)) return a->canonical;
  return address;
}

}  // namespace kolm::service
