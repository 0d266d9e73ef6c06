// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/redact.h"

#include <glib.h>

#include <cstring>

namespace kolm::service {

std::string without_password(const std::string &address) {
  // Encoded: every part is kept byte for byte as given.
  GUri *uri = g_uri_parse(address.c_str(), GUriFlags(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED), nullptr);
  // GUri ends the userinfo at the first '@': a host that still holds one
  // may hold the rest of a password.
  if (uri && g_uri_get_host(uri) && std::strchr(g_uri_get_host(uri), '@')) {
    g_uri_unref(uri);
    uri = nullptr;
  }
  if (uri) {
    if (!g_uri_get_password(uri)) {
      g_uri_unref(uri);
      return address;
    }
    gchar *text = g_uri_join_with_user(GUriFlags(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED), g_uri_get_scheme(uri),
                                       g_uri_get_user(uri), "***", g_uri_get_auth_params(uri), g_uri_get_host(uri),
                                       g_uri_get_port(uri), g_uri_get_path(uri), g_uri_get_query(uri),
                                       g_uri_get_fragment(uri));
    g_uri_unref(uri);
    std::string out = text;
    g_free(text);
    return out;
  }
  // Unparsed: whatever stands between "//" and the last '@' of the
  // authority may hold a password.
  size_t start = address.find("//");
  if (start == std::string::npos) return address;
  start += 2;
  size_t end = address.find_first_of("/?#", start);
  size_t at = address.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < start) return address;
  return address.substr(0, start) + address.substr(at + 1);
}

}  // namespace kolm::service
