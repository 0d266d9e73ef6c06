// SPDX-License-Identifier: LGPL-2.1-or-later
// The device service's discovery and network calls, and discovery's start.
#include <glib.h>

#include "service/host.h"
#include "service/server_impl.h"

namespace kolm::service {

namespace {

std::string machine_id() {
  for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    gchar *text = nullptr;
    if (g_file_get_contents(path, &text, nullptr, nullptr)) {
      std::string id = g_strstrip(text);
      g_free(text);
      if (!id.empty()) return id;
    }
  }
  return g_get_host_name();
}

}  // namespace

bool Server::Impl::start_discovery(GError **error) {
  Discovery::Config c;
  c.address = options.address;
  c.port = options.discovery_port;
  // One endpoint per host and listen options, the same on every start.
  c.endpoint = discovery_endpoint(machine_id() + "|" + options.address + "|" + std::to_string(options.port) + "|" +
                                  std::to_string(options.discovery_port));
  if (wildcard) {
    // Listening everywhere: the device service on each address the host has.
    std::string port = address.substr(address.rfind(':'));
    for (const auto &i : host_interfaces_for(options.address))
      for (const auto &a : i.addresses)
        if (!a.ipv6) c.xaddrs.push_back("http://" + a.address + port + "/onvif/device_service");
  } else {
    c.xaddrs.push_back(address + "/onvif/device_service");
  }
  discovery = std::make_unique<Discovery>(std::move(c), scopes);
  if (!discovery->start(error)) {
    discovery.reset();
    g_prefix_error(error, "cannot start discovery: ");
    return false;
  }
  return true;
}

}  // namespace kolm::service
