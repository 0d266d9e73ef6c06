// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/reply.h"

#include "service/soap_writer.h"

namespace kolm::service {

// Sends answers through libsoup and reads request bodies up to a limit; faults and the 413 refusal
// both go out through respond().
int64_t now_us() { return g_get_real_time(); }

void respond(SoupServerMessage *msg, guint status, const char *type, const std::string &body) {
  soup_server_message_set_status(msg, status, nullptr);
  // libsoup takes its own copy, so body may be a temporary, as in respond_fault().
  soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

void respond_fault(SoupServerMessage *msg, const Fault &f) {
  respond(msg, fault_http_status(f), kSoapType, soap_fault_envelope(f, now_us()));
}

GBytes *read_body(SoupServerMessage *msg, size_t max_body) {
  GBytes *bytes = soup_message_body_flatten(soup_server_message_get_request_body(msg));
  // A body of exactly max_body bytes passes. The caller owns the returned bytes and must unref
  // them.
  if (g_bytes_get_size(bytes) <= max_body) return bytes;
  g_bytes_unref(bytes);
  respond(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "text/plain", "request body too large\n");
  return nullptr;
}

}  // namespace kolm::service
