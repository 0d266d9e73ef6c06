// SPDX-License-Identifier: LGPL-2.1-or-later
// What a client sent for a subscription or a broker, as plain records: the
// SOAP reader fills them, the store and the brokers take them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kolm::service {

// One TopicExpression element: its Dialect attribute (absent when the
// element has none), its text exactly as the XML holds it, and the prefixes
// in scope at the element for the ONVIF and the vendor topic namespaces.
struct TopicRecord {
  std::optional<std::string> dialect;
  std::string expression;
  std::optional<std::string> onvif_prefix;
  std::optional<std::string> vendor_prefix;
};

struct ContentRecord {
  std::optional<std::string> dialect;
  std::string content;
};

// A termination time: a duration from now, or an absolute UTC time.
struct TerminationTime {
  bool absolute = false;
  int64_t microseconds = 0;  // duration, or Unix time in microseconds
};

// The EventBroker of AddEventBroker as sent (its PublishFilter goes to
// Request::topics and contents); checking it is the broker's job.
struct EventBrokerRecord {
  std::string address;
  std::string topic_prefix;
  std::optional<std::string> user_name;
  std::optional<std::string> password;
  std::optional<std::string> certificate_id;
  std::optional<int> qos;
  bool publish_filter = false;  // a PublishFilter element was there
};

}  // namespace kolm::service
