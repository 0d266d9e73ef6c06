// SPDX-License-Identifier: LGPL-2.1-or-later
// The SOAP reader: one request envelope in, a typed request or a fault out.
//
// It knows nothing of the HTTP server, so a device's own SOAP stack can copy
// it, and it can be tested and fuzzed on strings. It parses with libxml2's
// safe options (no network, no entity substitution, no DTD) and refuses any
// document that carries a DTD at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "service/fault.h"
#include "service/operations.h"
#include "service/records.h"

typedef struct _xmlDoc xmlDoc;

namespace kolm::service {

// A WS-Security UsernameToken as sent; checking it is auth's job.
struct UsernameToken {
  std::string username;
  std::string password;
  std::string password_type;
  std::string nonce;  // base64 text
  std::string created;
};

struct Request {
  Operation operation{};
  std::string message_id;
  std::optional<UsernameToken> token;
  // Filter of CreatePullPointSubscription and Subscribe, in document order.
  std::vector<TopicRecord> topics;
  std::vector<ContentRecord> contents;
  // InitialTerminationTime (subscriptions) or TerminationTime (Renew).
  std::optional<TerminationTime> termination;
  // Subscribe: the ConsumerReference address.
  std::string consumer_address;
  // PullMessages
  int64_t timeout_us = 0;
  int message_limit = 1;
  // GetServices
  bool include_capability = false;
  // AddEventBroker; the Address of DeleteEventBroker and GetEventBrokers.
  std::optional<EventBrokerRecord> event_broker;
  // AddEventBroker's arguments refused, answered once access is granted.
  std::optional<Fault> argument_fault;
  std::optional<std::string> broker_address;
  // SubscriptionPolicy tev:ChangedOnly: no Initialized or Deleted messages.
  bool changed_only = false;
  // Media: the ProfileToken asked for (GetProfile, GetStreamUri,
  // GetSnapshotUri); empty when absent.
  std::string profile_token;
  // SetScopes, AddScopes, RemoveScopes: the scopes, in order.
  std::vector<std::string> scopes;
  // SetDiscoveryMode: "Discoverable" or "NonDiscoverable" as sent.
  std::string discovery_mode;
};

using ReadResult = std::variant<Request, Fault>;

// Parses one XML document within the reader's bounds and with its safe
// options (no network, no entity substitution, no DTD); nullptr, and why,
// otherwise. The caller frees the document with xmlFreeDoc. Discovery's
// datagrams are read with it too.
xmlDoc *soap_parse_document(const char *data, size_t size, std::string &why);

// Reads one SOAP 1.2 envelope. Never throws; every input gets a request or a
// fault.
ReadResult soap_read_request(const char *data, size_t size);

// xs:duration ("PT1M", "P1DT2H", "PT0.5S") in microseconds; nullopt when
// the text is not a duration, is negative or is too large.
std::optional<int64_t> parse_duration(const std::string &text);
// xs:dateTime in Unix microseconds; a time without a zone is taken as UTC.
std::optional<int64_t> parse_date_time(const std::string &text);

}  // namespace kolm::service
