// SPDX-License-Identifier: LGPL-2.1-or-later
// MQTT topics and JSON payloads of events published to an event broker
// ("onvif-ej": ONVIF event, JSON payload). Pure functions of strings, plus
// one that reads a stand-in event; no connection in here.
//
//   topic   = TopicPrefix "/onvif-ej/" LocalTopic ["/&" value *("/" value)]
//   payload = {"UtcTime": "...", "Source": {...}, ["Key": {...},] "Data": {...}}
//
// LocalTopic is the event's topic without the ONVIF namespace prefix; a
// level in another namespace keeps its prefix ("Device/tnsvelk:IO/tnsvelk:Port").
// The values are the Source items' values in the order GetEventProperties
// lists them, then the Key items' (so that two property instances never
// share a retained topic), each with '%', '/', '+' and '#' written as %25,
// %2F, %2B and %23 so that a value stays one level and never a wildcard.
// The payload lists the items in the event's order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kolm.h"
#include "service/catalogue.h"
#include "service/soap_writer.h"

namespace kolm::service {

// "tns1:Device/tnsvelk:IO/Port" -> "Device/tnsvelk:IO/tnsvelk:Port".
std::string broker_local_topic(std::string_view onvif_topic);
// The text without '#' and '+', which MQTT reserves for subscriptions
// (for the TopicPrefix).
std::string broker_topic_text(std::string_view text);
// One Source or Key value as one topic level: '%' '/' '+' '#' escaped.
std::string broker_topic_value(std::string_view value);
// "/onvif-ej/" LocalTopic ["/&" values]: what follows the TopicPrefix.
std::string broker_topic_tail(std::string_view local_topic, const std::vector<std::string> &values);

struct BrokerPayloadFields {
  int64_t utc_time_us = 0;
  SimpleItems source, key, data;
};
// The JSON payload; every value is written as a string.
std::string broker_payload(const BrokerPayloadFields &fields);

// The Source items in the order the catalogue lists them for the topic
// ("tns1:A/B/C"), those it does not list after them in their own order.
SimpleItems broker_source_order(std::string_view onvif_topic, SimpleItems source,
                                const std::vector<CatalogueTopic> &catalogue);

// An event as every broker publishes it (each puts its own prefix first).
struct BrokerMessage {
  std::string tail;     // broker_topic_tail
  std::string payload;  // empty for a deleted property
  bool retain = false;  // property events
};
// The built-in catalogue orders the Source items.
BrokerMessage broker_message_for_event(Event *event, int64_t utc_us);

}  // namespace kolm::service
