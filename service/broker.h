// SPDX-License-Identifier: LGPL-2.1-or-later
// Event brokers: the configurations AddEventBroker gives, each an MQTT
// connection on the service's main loop (libmosquitto driven by a GSource
// on its socket, so no thread and no request ever waits for a broker),
// publishing every event its PublishFilter matches.
//
// A connection goes Connecting -> Connected, and back to Offline whenever
// the broker refuses it or goes away (a host name's addresses are tried in
// turn before that counts as a failure); it tries again after a delay that
// doubles from BrokerSettings::retry_us up to retry_max_us. What arrives
// while it is not connected waits in a queue bounded by BrokerSettings::queue
// (the oldest dropped first, counted), as do messages beyond the ones in
// flight. Messages in flight when the connection goes are queued again, so a
// QoS 1 or 2 message may reach the broker twice after a reconnect.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kolm.h"
#include "service/broker_tls.h"
#include "service/broker_transport.h"
#include "service/fault.h"
#include "service/records.h"

namespace kolm::service {

class Store;

enum class BrokerStatus { Offline, Connecting, Connected };
const char *broker_status_name(BrokerStatus status);  // "Offline", "Connecting", "Connected"

struct BrokerSettings {
  size_t max_brokers = 10;
  size_t queue = 1000;
  int64_t retry_us = 1000000;
  int64_t retry_max_us = int64_t{30} * 1000000;
  // Brokers at addresses that are not on this host.
  bool allow_remote = false;
  // What mqtts connections verify against and present.
  BrokerTlsFiles tls;
};

// A configuration as AddEventBroker gave it; the password is kept only to
// log in and is never written anywhere.
struct BrokerConfig {
  std::string address;  // as the client wrote it
  std::string key;      // its canonical form: the configuration's name
  const BrokerScheme *scheme = nullptr;
  std::string host;
  int port = 1883;
  std::string topic_prefix;  // without '#' and '+'
  std::optional<std::string> user_name, password, certificate_id;
  int qos = 0;
  bool publish_filter = false;
  std::vector<TopicRecord> topics;
  std::vector<ContentRecord> contents;
  // What the library made of the PublishFilter, taken once at conversion
  // for the dashboard: each record as stored (topic expressions first), the
  // normal form and the URL form.
  std::vector<std::string> stored;
  std::optional<std::string> normal_form;
  std::string url_form;
};

struct BrokerState {
  const BrokerConfig *config = nullptr;
  SubscribeExpression *expression = nullptr;  // the PublishFilter's, owned by the connection
  BrokerStatus status = BrokerStatus::Offline;
  size_t queued = 0;       // waiting for the connection
  uint64_t published = 0;  // written (QoS 0) or acknowledged (QoS 1, 2)
  uint64_t dropped = 0;    // pushed out of a full queue, or refused by libmosquitto
  uint64_t connects = 0;   // connections made
  std::string last_error;  // why the last connection ended or failed; empty for none
};

class BrokerConnection;

class Brokers {
 public:
  explicit Brokers(BrokerSettings settings);
  ~Brokers();
  Brokers(const Brokers &) = delete;
  Brokers &operator=(const Brokers &) = delete;

  // AddEventBroker: checks the configuration and converts its PublishFilter
  // once; a configuration with the same Address is replaced. The current
  // state of the matching properties is published at once.
  std::optional<Fault> add(const EventBrokerRecord &record, const std::vector<TopicRecord> &topics,
                           const std::vector<ContentRecord> &contents, const Store &store);
  // DeleteEventBroker: false when no configuration has the address (in
  // any spelling of it).
  bool remove(const std::string &address);
  // Publishes the event to every broker whose filter matches; a deleted
  // property also clears the retained state of a broker it was published to.
  // Returns each broker it went to (its Address) with the MQTT topic.
  std::vector<std::pair<std::string, std::string>> dispatch(Event *event, int64_t utc_us);

  std::vector<BrokerState> list() const;
  const BrokerSettings &settings() const { return settings_; }
  size_t size() const { return connections_.size(); }

 private:
  BrokerSettings settings_;
  std::vector<std::unique_ptr<BrokerConnection>> connections_;  // in the order added
};

// The event service's capability attributes for brokers, with the leading
// space: ` EventBrokerProtocols="mqtt mqtts" MaxEventBrokers="10"`.
std::string broker_capability_attributes(size_t max_brokers);

}  // namespace kolm::service
