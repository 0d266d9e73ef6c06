// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/responses.h"

#include <glib.h>

#include <charconv>
#include <ctime>
#include <string_view>

#include "kolm.h"
#include "service/broker.h"
#include "service/media.h"
#include "service/names.h"
#include "service/soap_writer.h"

namespace kolm::service {

namespace {

// Builds the XML inside SOAP bodies by joining strings: one function per answer, plus the body of
// a notification and the description of an event broker. Callers pass in times, addresses and
// limits and get the finished element back; nothing here keeps state between calls. Addresses and
// broker texts are escaped on the way in, while messages, capability attributes and element names
// are inserted as they stand and must already be valid XML. Most prefixes, such as tds, tt, tev
// and wsnt, are not declared here, so the result needs an envelope that declares them.
std::string escaped(const std::string &s) {
  std::string out;
  xml_escape_append(out, s);
  return out;
}

void append_number(std::string &out, int value) {
  // The longest int, -2147483648, takes 11 characters, so the conversion cannot run out of room.
  // to_chars writes no terminating NUL, hence the append up to its end pointer.
  char digits[16];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// A tt:DateTime, written straight into the answer: every client asks for
// the clock first, and often.
void append_date_time(std::string &out, std::string_view element, const struct tm &t) {
  out += "<tt:";
  // Written unescaped here and again in the closing tag, so it must be a plain element name
  // without prefix.
  out += element;
  out += "><tt:Time><tt:Hour>";
  append_number(out, t.tm_hour);
  out += "</tt:Hour><tt:Minute>";
  append_number(out, t.tm_min);
  out += "</tt:Minute><tt:Second>";
  append_number(out, t.tm_sec);
  out += "</tt:Second></tt:Time><tt:Date><tt:Year>";
  // struct tm counts years from 1900 and months from 0: 126 and 0 are written as 2026 and 1.
  append_number(out, t.tm_year + 1900);
  out += "</tt:Year><tt:Month>";
  append_number(out, t.tm_mon + 1);
  out += "</tt:Month><tt:Day>";
  append_number(out, t.tm_mday);
  out += "</tt:Day></tt:Date></tt:";
  out += element;
  out += '>';
}

// WSSubscriptionPolicySupport: tev:ChangedOnly is honoured.
std::string event_capabilities_attributes(const EventBounds &bounds) {
  // Begins with a space because callers put it straight after the element name. Broker attributes
  // are joined on directly after it, so they must be empty or bring their own leading space.
  return " WSSubscriptionPolicySupport=\"true\" WSPullPointSupport=\"true\""
         " WSPausableSubscriptionManagerInterfaceSupport=\"false\" MaxNotificationProducers=\"" +
         std::to_string(bounds.max_notification_producers) + "\" MaxPullPoints=\"" +
         std::to_string(bounds.max_pull_points) + "\" PersistentNotificationStorage=\"false\"";
}

}  // namespace

std::string response_system_date_and_time(int64_t now_us) {
  struct tm t {};
  // Drops the fraction of a second: 1999999 microseconds is second 1.
  time_t seconds = static_cast<time_t>(now_us / 1000000);
  // gmtime_r fails when the year does not fit in an int. The answer then falls back to midnight on
  // 1 January 1970, so it still holds a valid date; the day has to be set because a zeroed tm has
  // day 0, while month 0 is already January.
  if (!gmtime_r(&seconds, &t)) {
    t = tm{};
    t.tm_mday = 1;
    t.tm_year = 70;
  }
  std::string out =
      "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>Manual</tt:DateTimeType>"
      "<tt:DaylightSavings>false</tt:DaylightSavings><tt:TimeZone><tt:TZ>UTC0</tt:TZ></tt:TimeZone>";
  // Only a size hint that saves reallocations while the pieces are added; a longer text still
  // fits.
  out.reserve(700);
  append_date_time(out, "UTCDateTime", t);
  // The same time goes out twice because the zone above is UTC0 without daylight saving.
  // Announcing another zone would mean converting this one.
  append_date_time(out, "LocalDateTime", t);
  out += "</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>";
  return out;
}

std::string response_device_information() {
  return "<tds:GetDeviceInformationResponse><tds:Manufacturer>libkolm</tds:Manufacturer>"
         "<tds:Model>kolm-eventd</tds:Model><tds:FirmwareVersion>" +
         std::string(KOLM_SERVICE_VERSION) +
         "</tds:FirmwareVersion><tds:SerialNumber>0</tds:SerialNumber>"
         "<tds:HardwareId>stand-in</tds:HardwareId></tds:GetDeviceInformationResponse>";
}

// The event flags here repeat, as elements, what event_capabilities_attributes() writes as
// attributes. Change both together, or clients get different answers from different operations.
std::string response_capabilities(const ServiceAddress &a) {
  return "<tds:GetCapabilitiesResponse><tds:Capabilities>"
         "<tt:Device><tt:XAddr>" + escaped(a.device()) + "</tt:XAddr></tt:Device>"
         "<tt:Events><tt:XAddr>" + escaped(a.events()) + "</tt:XAddr>"
         "<tt:WSSubscriptionPolicySupport>true</tt:WSSubscriptionPolicySupport>"
         "<tt:WSPullPointSupport>true</tt:WSPullPointSupport>"
         "<tt:WSPausableSubscriptionManagerInterfaceSupport>false</tt:WSPausableSubscriptionManagerInterfaceSupport>"
         "</tt:Events><tt:Media><tt:XAddr>" + escaped(a.media()) + "</tt:XAddr>"
         "<tt:StreamingCapabilities><tt:RTPMulticast>false</tt:RTPMulticast><tt:RTP_TCP>false</tt:RTP_TCP>"
         "<tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP></tt:StreamingCapabilities></tt:Media>"
         "</tds:Capabilities></tds:GetCapabilitiesResponse>";
}

// HTTP Digest with MD5 only: libsoup's Digest domain has no other
// algorithm.
constexpr char kDeviceCapabilities[] =
    "<tds:Capabilities><tds:Network/>"
    "<tds:Security UsernameToken=\"true\" HttpDigest=\"true\" HashingAlgorithms=\"MD5\"/>"
    "<tds:System DiscoveryResolve=\"true\" DiscoveryBye=\"true\" RemoteDiscovery=\"false\"/></tds:Capabilities>";

// Shares its constant with response_services(), so both operations describe the device alike.
std::string response_device_service_capabilities() {
  return std::string("<tds:GetServiceCapabilitiesResponse>") + kDeviceCapabilities +
         "</tds:GetServiceCapabilitiesResponse>";
}

std::string response_services(const ServiceAddress &a, bool include_capability, const EventBounds &bounds,
                              const std::string &broker_attributes) {
  // Builds one service entry. The capabilities text is put together by the caller even when
  // include_capability is false; it is then simply left out. The address is escaped, but the
  // capabilities go in as ready XML.
  auto service = [&](const char *name_space, const std::string &xaddr, const std::string &capabilities) {
    std::string s = "<tds:Service><tds:Namespace>" + std::string(name_space) + "</tds:Namespace><tds:XAddr>" +
                    escaped(xaddr) + "</tds:XAddr>";
    if (include_capability) s += "<tds:Capabilities>" + capabilities + "</tds:Capabilities>";
    // One version, 2.60, is given for all three services.
    s += "<tds:Version><tt:Major>2</tt:Major><tt:Minor>60</tt:Minor></tds:Version></tds:Service>";
    return s;
  };
  return "<tds:GetServicesResponse>" +
         service(ns::kDevice, a.device(), kDeviceCapabilities) +
         service(ns::kEvents, a.events(),
                 "<tev:Capabilities" + event_capabilities_attributes(bounds) + broker_attributes + "/>") +
         service(ns::kMedia, a.media(), media_capabilities()) + "</tds:GetServicesResponse>";
}

// Uses the same attributes as the event entry of response_services(); broker_attributes must be
// the same text in both calls for the answers to agree.
std::string response_event_service_capabilities(const EventBounds &bounds, const std::string &broker_attributes) {
  return "<tev:GetServiceCapabilitiesResponse><tev:Capabilities" + event_capabilities_attributes(bounds) + broker_attributes +
         "/></tev:GetServiceCapabilitiesResponse>";
}

std::string response_event_properties(const std::vector<CatalogueTopic> &catalogue) {
  // The dialect macros below are joined with the neighbouring literals at compile time; a runtime
  // string would need its own + and escaping.
  return "<tev:GetEventPropertiesResponse>"
         "<tev:TopicNamespaceLocation>http://www.onvif.org/onvif/ver10/topics/topicns.xml</tev:TopicNamespaceLocation>"
         "<wsnt:FixedTopicSet>true</wsnt:FixedTopicSet>" +
         catalogue_topic_set(catalogue) +
         "<wsnt:TopicExpressionDialect>" KOLM_DIALECT_CONCRETE_SET "</wsnt:TopicExpressionDialect>"
         "<wsnt:TopicExpressionDialect>" KOLM_DIALECT_CONCRETE "</wsnt:TopicExpressionDialect>"
         "<tev:MessageContentFilterDialect>" KOLM_DIALECT_ITEM_FILTER "</tev:MessageContentFilterDialect>"
         "<tev:MessageContentFilterDialect>" KOLM_DIALECT_ITEM_FILTER_URLENCODED "</tev:MessageContentFilterDialect>"
         "<tev:MessageContentSchemaLocation>http://www.onvif.org/onvif/ver10/schema/onvif.xsd</tev:MessageContentSchemaLocation>"
         "</tev:GetEventPropertiesResponse>";
}

// pull_point selects the names of both the response and its reference element, as the two
// operations define them in different namespaces. The rest of the content is the same for both.
std::string response_subscribed(bool pull_point, const std::string &address, int64_t now_us, int64_t until_us) {
  const char *element = pull_point ? "tev:CreatePullPointSubscriptionResponse" : "wsnt:SubscribeResponse";
  const char *reference = pull_point ? "tev:SubscriptionReference" : "wsnt:SubscriptionReference";
  return std::string("<") + element + "><" + reference + "><wsa:Address>" + escaped(address) +
         "</wsa:Address></" + reference + "><wsnt:CurrentTime>" + format_utc(now_us) +
         "</wsnt:CurrentTime><wsnt:TerminationTime>" + format_utc(until_us) + "</wsnt:TerminationTime></" +
         element + ">";
}

std::string response_pull_messages(int64_t now_us, int64_t until_us, const std::vector<MessagePtr> &messages) {
  std::string out = "<tev:PullMessagesResponse><tev:CurrentTime>" + format_utc(now_us) +
                    "</tev:CurrentTime><tev:TerminationTime>" + format_utc(until_us) + "</tev:TerminationTime>";
  // Each message is a finished XML element and is copied unescaped; the pointers must not be null.
  // With no messages the answer holds just the two times.
  for (const auto &m : messages) out += *m;
  out += "</tev:PullMessagesResponse>";
  return out;
}

// The termination time comes before the current time, the reverse of response_subscribed(): the
// WS-BaseNotification schema fixes a different order for each.
std::string response_renew(int64_t now_us, int64_t until_us) {
  return "<wsnt:RenewResponse><wsnt:TerminationTime>" + format_utc(until_us) +
         "</wsnt:TerminationTime><wsnt:CurrentTime>" + format_utc(now_us) + "</wsnt:CurrentTime></wsnt:RenewResponse>";
}

// The name must carry its prefix and is not escaped.
std::string response_empty(const char *element) { return std::string("<") + element + "/>"; }

// Wraps the same ready-made message elements that response_pull_messages() uses, so one stored
// text serves both ways of delivery. An empty list still gives a Notify element, with nothing in
// it.
std::string notify_body(const std::vector<MessagePtr> &messages) {
  std::string out = "<wsnt:Notify>";
  for (const auto &m : messages) out += *m;
  out += "</wsnt:Notify>";
  return out;
}

#if KOLM_HAVE_MQTT

namespace {

// Adds a namespace declaration to a start tag that is still open, so it must be called before the
// closing bracket is written. An absent or empty prefix is skipped, as "xmlns:" with no name after
// it is not well-formed.
void declare(std::string &out, const std::optional<std::string> &prefix, const char *name_space) {
  if (!prefix || prefix->empty()) return;
  out += " xmlns:" + *prefix + "=\"";
  xml_escape_append(out, name_space);
  out += '"';
}

}  // namespace

std::string response_event_broker(const BrokerState &s) {
  // The configuration pointer must not be null. The user name is written below, but no password
  // element.
  const BrokerConfig &c = *s.config;
  std::string out = "<tev:EventBroker>";
  xml_element_append(out, "tev:Address", c.address);
  xml_element_append(out, "tev:TopicPrefix", c.topic_prefix);
  if (c.user_name) xml_element_append(out, "tev:UserName", *c.user_name);
  if (c.certificate_id) xml_element_append(out, "tev:CertificateID", *c.certificate_id);
  // The flag, not the lists, decides: a filter that was given but is empty comes back as an empty
  // PublishFilter.
  if (c.publish_filter) {
    out += "<tev:PublishFilter>";
    for (const auto &t : c.topics) {
      out += "<wsnt:TopicExpression";
      // A missing dialect stays missing rather than being filled in with a default.
      if (t.dialect) {
        out += " Dialect=\"";
        xml_escape_append(out, *t.dialect);
        out += '"';
      }
      // The expression's text uses these prefixes, so they are declared again on its own element
      // to keep their meaning.
      declare(out, t.onvif_prefix, KOLM_TOPIC_NAMESPACE_ONVIF);
      // If both prefixes were "t", a second declaration would repeat an attribute on one element,
      // which XML forbids; the first one stands.
      if (t.vendor_prefix != t.onvif_prefix) declare(out, t.vendor_prefix, KOLM_TOPIC_NAMESPACE_VENDOR);
      out += '>';
      xml_escape_append(out, t.expression);
      out += "</wsnt:TopicExpression>";
    }
    for (const auto &m : c.contents) {
      out += "<wsnt:MessageContent";
      if (m.dialect) {
        out += " Dialect=\"";
        xml_escape_append(out, *m.dialect);
        out += '"';
      }
      out += '>';
      xml_escape_append(out, m.content);
      out += "</wsnt:MessageContent>";
    }
    out += "</tev:PublishFilter>";
  }
  xml_element_append(out, "tev:QoS", std::to_string(c.qos));
  xml_element_append(out, "tev:Status", broker_status_name(s.status));
  // Why it is not connected, in the service's own namespace (the
  // configuration's extension point).
  if (!s.last_error.empty()) {
    // Declares its prefix on the element itself, so it does not depend on the envelope.
    out += "<kolm:LastError xmlns:kolm=\"urn:kolm:eventd\">";
    xml_escape_append(out, s.last_error);
    out += "</kolm:LastError>";
  }
  out += "</tev:EventBroker>";
  return out;
}

#endif

}  // namespace kolm::service
