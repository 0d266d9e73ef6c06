// SPDX-License-Identifier: LGPL-2.1-or-later
// AddEventBroker, DeleteEventBroker and GetEventBrokers, and GET
// /kolm/brokers. Without libmosquitto the service has no brokers: the
// operations answer ActionNotSupported and the capabilities name none.
#include "kolm.h"
#include "service/explain.h"
#include "service/soap_endpoints.h"
#include "service/soap_writer.h"

namespace kolm::service {

#if KOLM_HAVE_MQTT

namespace {

void element(std::string &out, const char *name, const std::string &text) {
  out += "<tev:";
  out += name;
  out += '>';
  xml_escape_append(out, text);
  out += "</tev:";
  out += name;
  out += '>';
}

void declare(std::string &out, const std::optional<std::string> &prefix, const char *name_space) {
  if (!prefix || prefix->empty()) return;
  out += " xmlns:" + *prefix + "=\"";
  xml_escape_append(out, name_space);
  out += '"';
}

// One tev:EventBroker, without the password.
std::string event_broker(const BrokerState &s) {
  const BrokerConfig &c = *s.config;
  std::string out = "<tev:EventBroker>";
  element(out, "Address", c.address);
  element(out, "TopicPrefix", c.topic_prefix);
  if (c.user_name) element(out, "UserName", *c.user_name);
  if (c.certificate_id) element(out, "CertificateID", *c.certificate_id);
  if (c.publish_filter) {
    out += "<tev:PublishFilter>";
    for (const auto &t : c.topics) {
      out += "<wsnt:TopicExpression";
      if (t.dialect) {
        out += " Dialect=\"";
        xml_escape_append(out, *t.dialect);
        out += '"';
      }
      declare(out, t.onvif_prefix, KOLM_TOPIC_NAMESPACE_ONVIF);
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
  element(out, "QoS", std::to_string(c.qos));
  element(out, "Status", broker_status_name(s.status));
  out += "</tev:EventBroker>";
  return out;
}

Fault address_not_found(const std::string &address) {
  return onvif_fault(FaultCode::Sender, "InvalidArgVal", "InvalidAddress",
                     "no event broker has the address '" + address + "'");
}

}  // namespace

void Server::Impl::BrokersFree::operator()(Brokers *b) const { delete b; }

void Server::Impl::start_brokers() {
  if (options.max_event_brokers == 0) return;
  BrokerSettings s;
  s.max_brokers = options.max_event_brokers;
  s.queue = options.queue;
  s.retry_us = options.broker_retry_us;
  s.allow_remote = options.allow_remote_consumers;
  brokers.reset(new Brokers(s));
  store.on_dispatched = [this](Event *e, int64_t utc_us) { brokers->dispatch(e, utc_us); };
}

std::string Server::Impl::broker_capabilities() const {
  return brokers ? broker_capability_attributes(brokers->settings().max_brokers) : " MaxEventBrokers=\"0\"";
}

namespace {

// The broker operations' handlers run only where brokers are on.
bool brokers_on(OperationCall &c) {
  if (c.impl.brokers) return true;
  c.fault(onvif_fault(FaultCode::Receiver, "ActionNotSupported", "event brokers are turned off (--max-event-brokers 0)"));
  return false;
}

}  // namespace

namespace handlers {

void add_event_broker(OperationCall &c) {
  if (!brokers_on(c)) return;
  if (auto f = c.impl.brokers->add(*c.req.event_broker, c.req.topics, c.req.contents, c.impl.store)) return c.fault(*f);
  c.ok(response_empty("tev:AddEventBrokerResponse"));
}

void delete_event_broker(OperationCall &c) {
  if (!brokers_on(c)) return;
  std::string address = c.req.broker_address.value_or("");
  if (!c.impl.brokers->remove(address)) return c.fault(address_not_found(address));
  c.ok(response_empty("tev:DeleteEventBrokerResponse"));
}

void get_event_brokers(OperationCall &c) {
  if (!brokers_on(c)) return;
  const std::optional<std::string> &only = c.req.broker_address;
  std::string body = "<tev:GetEventBrokersResponse>";
  bool found = false;
  for (const auto &s : c.impl.brokers->list()) {
    if (only && s.config->address != *only) continue;
    body += event_broker(s);
    found = true;
  }
  if (only && !found) return c.fault(address_not_found(*only));
  body += "</tev:GetEventBrokersResponse>";
  c.ok(body);
}

}  // namespace handlers

void Server::Impl::add_brokers(JsonBuilder *b) const {
  json_builder_begin_array(b);
  for (const auto &s : brokers ? brokers->list() : std::vector<BrokerState>{}) {
    const BrokerConfig &c = *s.config;
    json_builder_begin_object(b);
    json_builder_set_member_name(b, "kind");
    json_builder_add_string_value(b, "broker");
    json_builder_set_member_name(b, "address");
    json_builder_add_string_value(b, c.address.c_str());
    json_builder_set_member_name(b, "topic_prefix");
    json_builder_add_string_value(b, c.topic_prefix.c_str());
    add_string_or_null(b, "user_name", c.user_name);
    json_builder_set_member_name(b, "password_set");
    json_builder_add_boolean_value(b, c.password.has_value());
    json_builder_set_member_name(b, "qos");
    json_builder_add_int_value(b, c.qos);
    json_builder_set_member_name(b, "status");
    json_builder_add_string_value(b, broker_status_name(s.status));
    add_sent_records(b, c.topics, c.contents);
    // What the library made of the PublishFilter, as the pages show a
    // subscription's filter.
    json_builder_set_member_name(b, "records");
    json_builder_begin_array(b);
    add_filter_records(b, c.topics, c.contents, c.stored);
    json_builder_end_array(b);
    json_builder_set_member_name(b, "url");
    json_builder_add_string_value(b, c.url_form.c_str());
    add_calls(b, s.expression);
    add_string_or_null(b, "normal_form", c.normal_form);
    json_builder_set_member_name(b, "queued");
    json_builder_add_int_value(b, static_cast<gint64>(s.queued));
    json_builder_set_member_name(b, "published");
    json_builder_add_int_value(b, static_cast<gint64>(s.published));
    json_builder_set_member_name(b, "dropped");
    json_builder_add_int_value(b, static_cast<gint64>(s.dropped));
    json_builder_set_member_name(b, "connects");
    json_builder_add_int_value(b, static_cast<gint64>(s.connects));
    add_string_or_null(b, "last_error",
                       s.last_error.empty() ? std::nullopt : std::optional<std::string>(s.last_error));
    json_builder_end_object(b);
  }
  json_builder_end_array(b);
}

void Server::Impl::list_brokers(SoupServerMessage *msg) {
  JsonBuilder *b = json_builder_new();
  add_brokers(b);
  respond(msg, SOUP_STATUS_OK, kJsonType, json_text(b));
  g_object_unref(b);
}

#else  // no libmosquitto

void Server::Impl::BrokersFree::operator()(Brokers *) const {}
void Server::Impl::start_brokers() {}
std::string Server::Impl::broker_capabilities() const { return {}; }

namespace {

void without_brokers(OperationCall &c) {
  c.fault(onvif_fault(FaultCode::Receiver, "ActionNotSupported",
                      std::string(operation_name(c.req.operation)) +
                          ": this kolm-eventd was built without event brokers (libmosquitto)"));
}

}  // namespace

namespace handlers {

void add_event_broker(OperationCall &c) { without_brokers(c); }
void delete_event_broker(OperationCall &c) { without_brokers(c); }
void get_event_brokers(OperationCall &c) { without_brokers(c); }

}  // namespace handlers

void Server::Impl::add_brokers(JsonBuilder *b) const {
  json_builder_begin_array(b);
  json_builder_end_array(b);
}

void Server::Impl::list_brokers(SoupServerMessage *msg) { respond(msg, SOUP_STATUS_OK, kJsonType, "[]\n"); }

#endif

}  // namespace kolm::service
