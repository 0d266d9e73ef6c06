// SPDX-License-Identifier: LGPL-2.1-or-later
// The service's JSON, beside the SOAP writer: the members every document
// shares, and one writer each for what more than one document shows (a
// subscription, a scenario, an event broker, the recent events).
#pragma once

#include <json-glib/json-glib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/event_history.h"
#include "service/responses.h"
#include "service/scenario.h"
#include "service/soap_reader.h"
#include "service/store.h"

namespace kolm::service {

class Brokers;

// The document built, indented, with a final line break.
std::string json_text(JsonBuilder *b);
// {"code": code, "error": message}; code only when given.
std::string json_error(const std::string &message, std::optional<int> code = std::nullopt);

// Text from clients, made valid UTF-8 where it is not.
void add_text(JsonBuilder *b, const std::string &v);
void add_string(JsonBuilder *b, const char *name, const std::string &v);
void add_string_or_null(JsonBuilder *b, const char *name, const std::optional<std::string> &v);
void add_bool(JsonBuilder *b, const char *name, bool v);
void add_int(JsonBuilder *b, const char *name, int64_t v);

// The records of a filter as the client sent them: members
// "topic_expressions" and "message_contents".
void add_sent_records(JsonBuilder *b, const std::vector<TopicRecord> &topics,
                      const std::vector<ContentRecord> &contents);
// Member "records": each record as sent and as stored (topic expressions
// first), for the pages.
void add_filter_records(JsonBuilder *b, const std::vector<TopicRecord> &topics,
                        const std::vector<ContentRecord> &contents, const std::vector<std::string> &stored);

// One subscription, as /kolm/subscriptions and /kolm/state list it. Its
// id is a string: JavaScript's numbers would not hold every 64-bit id.
void add_subscription(JsonBuilder *b, const Subscription &s, const ServiceAddress &where);
// How far a scenario got; none: not playing, nothing fired.
void add_scenario(JsonBuilder *b, const Scenario *s);
// The event brokers as /kolm/brokers and /kolm/state list them: an array,
// empty without brokers; never the password.
void add_brokers(JsonBuilder *b, const Brokers *brokers);
// The recent events, newest first.
void add_events(JsonBuilder *b, const EventHistory &history);

}  // namespace kolm::service
