// SPDX-License-Identifier: LGPL-2.1-or-later
// Addresses as they are written for people: logs, pages, JSON, faults and
// answers. A password in an address's userinfo is never written out.
#pragma once

#include <string>

namespace kolm::service {

// The address with its userinfo's password replaced by "***" (the user
// name stays); an address without one comes back as it is. Where the
// address does not parse, its whole userinfo goes.
std::string without_password(const std::string &address);

}  // namespace kolm::service
