// SPDX-License-Identifier: LGPL-2.1-or-later
// The XML writer: response envelopes, faults and NotificationMessages.
//
// Writing is plain string building with escaping, so a NotificationMessage
// costs one pass over its items. Like the reader it has no server in it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/fault.h"

namespace kolm::service {

void xml_escape_append(std::string &out, std::string_view text);
// <qname>text</qname>, the text escaped.
void xml_element_append(std::string &out, std::string_view qname, std::string_view text);

// "2026-01-02T03:04:05Z", or with milliseconds "…05.123Z".
std::string format_utc(int64_t unix_us, bool milliseconds = false);

// A whole envelope around body (one or more elements). relates_to, when not
// empty, is the request's MessageID.
std::string soap_envelope(std::string_view body, std::string_view action = {}, std::string_view relates_to = {});
std::string soap_fault_envelope(const Fault &fault, int64_t now_us);

using SimpleItems = std::vector<std::pair<std::string, std::string>>;

struct NotificationFields {
  std::string topic;               // as kolm_event_get_topic writes it
  std::string producer_reference;  // empty for none
  int64_t utc_time_us = 0;
  const char *property_operation = nullptr;  // Initialized / Changed / Deleted or none
  SimpleItems source, key, data;
};

// One wsnt:NotificationMessage element. Its prefixes (wsnt, wsa, tt and the
// topic prefixes) are those soap_envelope declares: some clients read
// namespace declarations on inner elements as attributes and stumble.
std::string notification_message(const NotificationFields &fields);
// The same message declaring its namespaces itself, to stand alone.
std::string notification_declared(std::string_view message);

}  // namespace kolm::service
