// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/cross_site.h"

#include <cstring>

#include "service/media.h"

namespace kolm::service {

namespace {

// The name part of a Host value: "[::1]:80" -> "::1", "a.b:80" -> "a.b".
std::string host_name(const char *host) {
  std::string h = host;
  if (!h.empty() && h[0] == '[') {
    size_t end = h.find(']');
    return end == std::string::npos ? std::string() : h.substr(1, end - 1);
  }
  size_t colon = h.rfind(':');
  if (colon != std::string::npos && h.find(':') == colon) h.resize(colon);
  return h;
}

void refuse(SoupServerMessage *msg, guint status, const char *text) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, text, std::strlen(text));
}

}  // namespace

bool host_names_service(const char *host, const std::vector<std::string> &allowed_hosts) {
  std::string name = host_name(host);
  if (name.empty()) return false;
  // An address cannot be rebound: it names whatever the client reached.
  if (g_hostname_is_ip_address(name.c_str())) return true;
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (g_ascii_strcasecmp(name.c_str(), "localhost") == 0) return true;
  for (const std::string &allowed : allowed_hosts)
    if (g_ascii_strcasecmp(name.c_str(), allowed.c_str()) == 0) return true;
  return false;
}

bool cross_site_refused(SoupServerMessage *msg, const std::string &path,
                        const std::vector<std::string> &allowed_hosts) {
  SoupMessageHeaders *h = soup_server_message_get_request_headers(msg);
  const char *host = soup_message_headers_get_one(h, "Host");
  const char *origin = soup_message_headers_get_one(h, "Origin");
  bool soap = path.rfind("/onvif/", 0) == 0;
  // A client without a Host (HTTP/1.0) is no browser.
  bool own_host = !host || host_names_service(host, allowed_hosts);
  if (!soap && !own_host) {
    refuse(msg, SOUP_STATUS_FORBIDDEN, "this Host does not name the service (kolm-eventd --allow-host NAME adds one)\n");
    return true;
  }
  // A browser's own page carries its origin as it reached the service:
  // "http://" and the Host the browser sent.
  if (origin && !(host && own_host && g_str_has_prefix(origin, "http://") &&
                  g_ascii_strcasecmp(origin + 7, host) == 0)) {
    refuse(msg, SOUP_STATUS_FORBIDDEN, "a request from another site's page is refused\n");
    return true;
  }
  // A browser's GET of an image, a script or a frame carries no Origin, but
  // it does say whose page asks (Sec-Fetch-Site): another site's page is
  // refused as above (so that it cannot open an event stream, for one),
  // unless the user follows a link to the service (a top-level document)
  // or a client's page shows the snapshot, which changes nothing.
  const char *site = soup_message_headers_get_one(h, "Sec-Fetch-Site");
  const char *dest = soup_message_headers_get_one(h, "Sec-Fetch-Dest");
  bool followed = dest && (std::strcmp(dest, "document") == 0 ||
                           (std::strcmp(dest, "image") == 0 && path == kSnapshotPath));
  if (site && (std::strcmp(site, "cross-site") == 0 || std::strcmp(site, "same-site") == 0) && !followed) {
    refuse(msg, SOUP_STATUS_FORBIDDEN, "a request from another site's page is refused\n");
    return true;
  }
  if (soap && std::strcmp(soup_server_message_get_method(msg), "POST") == 0) {
    const char *type = soup_message_headers_get_content_type(h, nullptr);
    if (!type || (g_ascii_strcasecmp(type, "application/soap+xml") != 0 && g_ascii_strcasecmp(type, "text/xml") != 0)) {
      refuse(msg, SOUP_STATUS_UNSUPPORTED_MEDIA_TYPE, "SOAP requests are application/soap+xml (or text/xml)\n");
      return true;
    }
  }
  return false;
}

}  // namespace kolm::service
