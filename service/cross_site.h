// SPDX-License-Identifier: LGPL-2.1-or-later
// What keeps other sites' pages away from the service. A browser sends a
// page's form or text/plain POST to any address without asking first, and
// a name the attacker controls may be made to resolve to this host (DNS
// rebinding), so:
// - a request whose Origin is not the service's own is refused, whatever
//   its method, so that it changes nothing; so is one that a browser says
//   another site's page sent (Sec-Fetch-Site), but for a link followed;
// - the pages and /kolm answer only a Host that names the service: an IP
//   address, localhost, or a name given with --allow-host;
// - SOAP takes only the SOAP content types, which a page cannot send to
//   another site without the service's consent.
#pragma once

#include <libsoup/soup.h>

#include <string>
#include <vector>

namespace kolm::service {

// True when the Host header's name (its port aside) names the service.
bool host_names_service(const char *host, const std::vector<std::string> &allowed_hosts);

// Answers a request that these rules refuse (403, or 415 for a SOAP
// request of another content type) and returns true; false lets it on.
bool cross_site_refused(SoupServerMessage *msg, const std::string &path,
                        const std::vector<std::string> &allowed_hosts);

}  // namespace kolm::service
