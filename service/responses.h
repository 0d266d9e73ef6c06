// SPDX-License-Identifier: LGPL-2.1-or-later
// Bodies of the responses the service writes (inside soap_envelope).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/catalogue.h"
#include "service/operations.h"
#include "service/store.h"

namespace kolm::service {

struct BrokerState;

// Where the service is reached: "http://127.0.0.1:8080", no trailing slash.
struct ServiceAddress {
  std::string base;
  std::string device() const { return base + family_path(Family::Device); }
  std::string events() const { return base + family_path(Family::Event); }
  std::string subscription(const std::string &reference) const { return base + kSubscriptionPathPrefix + reference; }
  std::string media() const { return base + family_path(Family::Media); }
};

// The bounds GetServiceCapabilities advertises.
struct EventBounds {
  size_t max_pull_points = 0;
  size_t max_notification_producers = 0;
};

std::string response_system_date_and_time(int64_t now_us);
std::string response_device_information();
std::string response_capabilities(const ServiceAddress &a);
// broker_attributes: the event brokers' capability attributes, with a leading space.
std::string response_services(const ServiceAddress &a, bool include_capability, const EventBounds &bounds,
                              const std::string &broker_attributes = {});
std::string response_device_service_capabilities();
std::string response_event_service_capabilities(const EventBounds &bounds, const std::string &broker_attributes = {});
std::string response_event_properties(const std::vector<CatalogueTopic> &catalogue);
// CreatePullPointSubscription and Subscribe.
std::string response_subscribed(bool pull_point, const std::string &address, int64_t now_us, int64_t until_us);
std::string response_pull_messages(int64_t now_us, int64_t until_us, const std::vector<MessagePtr> &messages);
std::string response_renew(int64_t now_us, int64_t until_us);
std::string response_empty(const char *element);  // e.g. "wsnt:UnsubscribeResponse"
std::string notify_body(const std::vector<MessagePtr> &messages);
// One tev:EventBroker of GetEventBrokersResponse, without the password
// (only where the service has event brokers).
std::string response_event_broker(const BrokerState &s);

}  // namespace kolm::service
