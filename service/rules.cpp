// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/rules.h"

#include <gio/gio.h>

#include <cstring>

namespace kolm::service {

bool is_topic_level_key(std::string_view key) {
  if (!key.starts_with("topic")) return false;
  std::string_view digits = key.substr(5);
  return (digits.size() == 1 || digits.size() == 2) && g_ascii_isdigit(digits[0]) &&
         g_ascii_isdigit(digits.back());
}

bool is_loopback_host(std::string_view host) {
  std::string h(host);
  if (g_ascii_strcasecmp(h.c_str(), "localhost") == 0) return true;
  GInetAddress *a = g_inet_address_new_from_string(h.c_str());
  if (!a) return false;
  bool loopback = g_inet_address_get_is_loopback(a);
  // GLib takes only ::1 as IPv6 loopback, not an IPv4-mapped 127.x.
  if (!loopback && g_inet_address_get_family(a) == G_SOCKET_FAMILY_IPV6) {
    static const guint8 mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    const guint8 *b = g_inet_address_to_bytes(a);
    loopback = std::memcmp(b, mapped, sizeof mapped) == 0 && b[12] == 127;
  }
  g_object_unref(a);
  return loopback;
}

FilterQuery split_filter_query(const char *query) {
  FilterQuery q;
  if (!query) return q;
  gchar **pairs = g_strsplit(query, "&", -1);
  for (gchar **p = pairs; *p; ++p) {
    if (g_str_has_prefix(*p, "eventtopic="))
      q.topic = *p + std::strlen("eventtopic=");
    else if (g_str_has_prefix(*p, "eventcontent="))
      q.content = *p + std::strlen("eventcontent=");
    else if (**p)
      q.others.emplace_back(*p);
  }
  g_strfreev(pairs);
  return q;
}

}  // namespace kolm::service
