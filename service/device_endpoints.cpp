// SPDX-License-Identifier: LGPL-2.1-or-later
// The device service's discovery and network calls, and discovery's start.
#include <glib.h>

#include "service/host.h"
#include "service/soap_endpoints.h"
#include "service/soap_writer.h"

namespace kolm::service {

namespace {

// Answers the ONVIF device calls on scopes, discovery mode and network settings, and starts
// network discovery. Each handler takes an OperationCall, builds its XML reply as one string and
// ends in a single ok() or fault(). The helpers in the unnamed namespace turn host data into XML
// fragments. The handlers and start_discovery() share the discovery pointer, which is null while
// discovery is off, so it is tested before each use. Scope changes go to the scopes object first
// and are passed on to discovery only when they succeeded.
std::string machine_id() {
  for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    gchar *text = nullptr;
    if (g_file_get_contents(path, &text, nullptr, nullptr)) {
      // g_strstrip works in place and returns the same buffer, so the string must copy it before
      // g_free. A file that holds only blanks counts as missing and the next path is tried.
      std::string id = g_strstrip(text);
      g_free(text);
      if (!id.empty()) return id;
    }
  }
  return g_get_host_name();
}

const char *boolean(bool b) { return b ? "true" : "false"; }

// tt:NetworkHost (NTP) or, without names, tt:IPAddress (DNS).
std::string host_server(const char *wrapper, const HostServer &s) {
  // The wrapper goes into the markup unescaped, so it must be a plain element name, such as the
  // literal tt:DNSManual that get_dns() passes.
  std::string out = std::string("<") + wrapper + ">";
  switch (s.kind) {
    case HostServer::IPv4:
      out += "<tt:Type>IPv4</tt:Type>";
      xml_element_append(out, "tt:IPv4Address", s.host);
      break;
    case HostServer::IPv6:
      out += "<tt:Type>IPv6</tt:Type>";
      xml_element_append(out, "tt:IPv6Address", s.host);
      break;
    case HostServer::Name:
      out += "<tt:Type>DNS</tt:Type>";
      xml_element_append(out, "tt:DNSname", s.host);
      break;
  }
  return out + "</" + wrapper + ">";
}

std::string network_interface(const HostInterface &i) {
  std::string out = "<tds:NetworkInterfaces token=\"";
  xml_escape_append(out, i.name);
  out += "\">";
  xml_element_append(out, "tt:Enabled", boolean(i.up));
  out += "<tt:Info>";
  xml_element_append(out, "tt:Name", i.name);
  xml_element_append(out, "tt:HwAddress", i.hw_address);
  // An MTU of 0 leaves the element out instead of reporting a zero.
  if (i.mtu) xml_element_append(out, "tt:MTU", std::to_string(i.mtu));
  out += "</tt:Info>";
  std::string v4, v6;
  for (const auto &a : i.addresses) {
    // Addresses of both families come in one list. Each is appended to its own family's string,
    // and a family that stays empty gets no element below.
    std::string &to = a.ipv6 ? v6 : v4;
    to += "<tt:Manual>";
    xml_element_append(to, "tt:Address", a.address);
    xml_element_append(to, "tt:PrefixLength", std::to_string(a.prefix_length));
    to += "</tt:Manual>";
  }
  // The host's addresses, however it got them, are reported as manual:
  // the service cannot tell which came from DHCP.
  if (!v4.empty()) out += "<tt:IPv4><tt:Enabled>true</tt:Enabled><tt:Config>" + v4 + "<tt:DHCP>false</tt:DHCP></tt:Config></tt:IPv4>";
  // Unlike in the IPv4 block, DHCP stands before the addresses here and takes a word, not a
  // boolean. Keep both orders, as the ONVIF schema fixes the sequence of elements.
  if (!v6.empty())
    out += "<tt:IPv6><tt:Enabled>true</tt:Enabled><tt:Config><tt:DHCP>Off</tt:DHCP>" + v6 + "</tt:Config></tt:IPv6>";
  return out + "</tds:NetworkInterfaces>";
}

// Call this only after the scopes were changed. Without discovery there is nobody to tell, and the
// change still stands.
void scopes_changed(OperationCall &c) {
  if (c.impl.discovery) c.impl.discovery->scopes_changed();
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
  // After a failed start the pointer must be null again, because the handlers take a non-null
  // pointer to mean that discovery is running.
  if (!discovery->start(error)) {
    discovery.reset();
    g_prefix_error(error, "cannot start discovery: ");
    return false;
  }
  return true;
}

namespace handlers {

void get_scopes(OperationCall &c) {
  std::string out = "<tds:GetScopesResponse>";
  auto list = [&](const std::vector<std::string> &scopes, const char *kind) {
    for (const auto &s : scopes) {
      out += std::string("<tds:Scopes><tt:ScopeDef>") + kind + "</tt:ScopeDef>";
      xml_element_append(out, "tt:ScopeItem", s);
      out += "</tds:Scopes>";
    }
  };
  list(c.impl.scopes.fixed(), "Fixed");
  list(c.impl.scopes.configurable(), "Configurable");
  c.ok(out + "</tds:GetScopesResponse>");
}

void set_scopes(OperationCall &c) {
  // A fault ends the call here, before discovery hears of a change.
  if (auto f = c.impl.scopes.set(c.req.scopes)) return c.fault(*f);
  scopes_changed(c);
  c.ok("<tds:SetScopesResponse/>");
}

void add_scopes(OperationCall &c) {
  // An empty list is refused here, while set_scopes() and remove_scopes() leave that case to the
  // scopes object.
  if (c.req.scopes.empty())
    return c.fault(onvif_fault(FaultCode::Sender, "InvalidArgs", "AddScopes needs at least one ScopeItem"));
  if (auto f = c.impl.scopes.add(c.req.scopes)) return c.fault(*f);
  scopes_changed(c);
  c.ok("<tds:AddScopesResponse/>");
}

void remove_scopes(OperationCall &c) {
  if (auto f = c.impl.scopes.remove(c.req.scopes)) return c.fault(*f);
  scopes_changed(c);
  std::string out = "<tds:RemoveScopesResponse>";
  // The reply repeats the items as the client sent them, not what the scopes object reports as
  // removed.
  for (const auto &s : c.req.scopes) xml_element_append(out, "tds:ScopeItem", s);
  c.ok(out + "</tds:RemoveScopesResponse>");
}

void get_discovery_mode(OperationCall &c) {
  // Discovery that was never started reads as NonDiscoverable, the same as discovery that a client
  // has silenced.
  bool on = c.impl.discovery && c.impl.discovery->discoverable();
  c.ok(std::string("<tds:GetDiscoveryModeResponse><tds:DiscoveryMode>") + (on ? "Discoverable" : "NonDiscoverable") +
       "</tds:DiscoveryMode></tds:GetDiscoveryModeResponse>");
}

void set_discovery_mode(OperationCall &c) {
  const std::string &mode = c.req.discovery_mode;
  if (mode != "Discoverable" && mode != "NonDiscoverable")
    return c.fault(onvif_fault(FaultCode::Sender, "InvalidArgVal",
                               "DiscoveryMode '" + mode + "' is neither Discoverable nor NonDiscoverable"));
  // Announcing the device on the network is the operator's choice, made
  // at start; a client can only silence it.
  if (!c.impl.discovery && mode == "Discoverable")
    return c.fault(onvif_fault(FaultCode::Sender, "OperationProhibited",
                               "discovery is off: kolm-eventd was started without --discovery"));
  // With discovery off, only NonDiscoverable gets this far. It already holds, so the call succeeds
  // without doing anything.
  if (c.impl.discovery) c.impl.discovery->set_discoverable(mode == "Discoverable");
  c.ok("<tds:SetDiscoveryModeResponse/>");
}

void get_hostname(OperationCall &c) {
  std::string out = "<tds:GetHostnameResponse><tds:HostnameInformation><tt:FromDHCP>false</tt:FromDHCP>";
  xml_element_append(out, "tt:Name", host_name());
  c.ok(out + "</tds:HostnameInformation></tds:GetHostnameResponse>");
}

void get_network_interfaces(OperationCall &c) {
  std::string out = "<tds:GetNetworkInterfacesResponse>";
  // The same options.address filter as in start_discovery() picks the interfaces, but IPv6
  // addresses are listed here too.
  for (const auto &i : host_interfaces_for(c.impl.options.address)) out += network_interface(i);
  c.ok(out + "</tds:GetNetworkInterfacesResponse>");
}

void get_dns(OperationCall &c) {
  HostDns dns = host_dns();
  std::string out = "<tds:GetDNSResponse><tds:DNSInformation><tt:FromDHCP>false</tt:FromDHCP>";
  // Search domains go before the servers, as the schema's sequence wants. With neither present,
  // the reply holds just FromDHCP.
  for (const auto &d : dns.search_domains) xml_element_append(out, "tt:SearchDomain", d);
  for (const auto &s : dns.servers) out += host_server("tt:DNSManual", s);
  c.ok(out + "</tds:DNSInformation></tds:GetDNSResponse>");
}

void get_ntp(OperationCall &c) {
  std::string out = "<tds:GetNTPResponse><tds:NTPInformation><tt:FromDHCP>false</tt:FromDHCP>";
  for (const auto &s : host_ntp()) out += host_server("tt:NTPManual", s);
  c.ok(out + "</tds:NTPInformation></tds:GetNTPResponse>");
}

// Refuses whatever operation is routed here. The name in the fault comes from the request, so one
// handler can serve several setters.
void set_host_setting(OperationCall &c) {
  c.fault(onvif_fault(FaultCode::Sender, "OperationProhibited",
                      std::string(operation_name(c.req.operation)) +
                          ": kolm-eventd reports the host's network settings and does not change them"));
}

}  // namespace handlers

}  // namespace kolm::service
