// SPDX-License-Identifier: LGPL-2.1-or-later
// A WS-Discovery datagram on any bytes: read, matched against the device's
// scopes and types, and answered as the target service would.
#include <cstdint>
#include <cstdlib>

#include "service/discovery.h"

using namespace kolm::service;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const DiscoveryTarget target{"urn:uuid:6b6f6c6d-0000-5000-8000-000000000001",
                                      {"onvif://www.onvif.org/Profile/Streaming", "onvif://www.onvif.org/name/kolm-eventd",
                                       "onvif://www.onvif.org/location/a%20b/c"},
                                      {"http://127.0.0.1:8080/onvif/device_service"},
                                      1};
  auto request = discovery_read(reinterpret_cast<const char *>(data), size);
  if (!request) return 0;
  // Every answer relates to the request it answers.
  if (request->message_id.empty()) std::abort();
  if (discovery_matches(*request, target) &&
      discovery_answer(*request, target, AppSequence{1, 1}).find("RelatesTo") == std::string::npos)
    std::abort();
  return 0;
}
