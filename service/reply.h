// SPDX-License-Identifier: LGPL-2.1-or-later
// Answers every endpoint writes (a status with a body, or a SOAP fault),
// and the request body every endpoint reads.
#pragma once

#include <libsoup/soup.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "service/fault.h"

namespace kolm::service {

inline constexpr char kSoapType[] = "application/soap+xml; charset=utf-8";
inline constexpr char kJsonType[] = "application/json";

// Wall-clock time in microseconds since the epoch.
int64_t now_us();
void respond(SoupServerMessage *msg, guint status, const char *type, const std::string &body);
void respond_fault(SoupServerMessage *msg, const Fault &f);
// The request body, or nullptr once answered 413 for one beyond max_body
// (the early check refuses such a Content-Length unread; this bounds what
// the handlers read on its own).
GBytes *read_body(SoupServerMessage *msg, size_t max_body);

}  // namespace kolm::service
