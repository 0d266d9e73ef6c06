// SPDX-License-Identifier: LGPL-2.1-or-later
// The event service's request reader on any bytes, and what a subscription
// request then becomes: its records converted by the library into a
// subscription of the store, which one event is dispatched to.
#include <cstdint>
#include <cstdlib>

#include "service/soap_reader.h"
#include "service/store.h"
#include "standin.h"

using namespace kolm::service;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Store *store = new Store(StoreLimits{4, 4});
  ReadResult r = soap_read_request(reinterpret_cast<const char *>(data), size);
  auto *req = std::get_if<Request>(&r);
  if (!req) {
    // A fault always says what went wrong.
    if (std::get<Fault>(r).reason.empty()) std::abort();
    return 0;
  }
  if (req->operation != Operation::CreatePullPointSubscription && req->operation != Operation::Subscribe) return 0;
  auto created = store->create(DeliveryMode::Pull, req->topics, req->contents, req->termination, 1'000'000);
  if (auto *s = std::get_if<Subscription *>(&created)) {
    Event *e = event_new();
    event_add_item(e, "topic0", "RuleEngine", "tns1");
    event_add_item(e, "topic1", "CellMotionDetector", "tns1");
    event_add_item(e, "topic2", "Motion", "tns1");
    event_add_item_tag(e, event_add_item(e, "IsMotion", "true", nullptr), "onvif-data");
    event_set_property(e, TRUE);
    store->dispatch(e, 1'000'000);
    event_free(e);
    store->remove((*s)->id);
  } else if (std::get<Fault>(created).subcode.empty()) {
    std::abort();
  }
  return 0;
}
