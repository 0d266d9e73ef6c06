// SPDX-License-Identifier: LGPL-2.1-or-later
// Answers every endpoint writes: a status with a body, or a SOAP fault.
#pragma once

#include <libsoup/soup.h>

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

}  // namespace kolm::service
