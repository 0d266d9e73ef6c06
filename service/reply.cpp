// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/reply.h"

#include "service/soap_writer.h"

namespace kolm::service {

int64_t now_us() { return g_get_real_time(); }

void respond(SoupServerMessage *msg, guint status, const char *type, const std::string &body) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

void respond_fault(SoupServerMessage *msg, const Fault &f) {
  respond(msg, fault_http_status(f), kSoapType, soap_fault_envelope(f, now_us()));
}

}  // namespace kolm::service
