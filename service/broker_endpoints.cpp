// SPDX-License-Identifier: LGPL-2.1-or-later
// AddEventBroker, DeleteEventBroker and GetEventBrokers, and GET
// /kolm/brokers. Without libmosquitto the service has no brokers: the
// operations answer ActionNotSupported and the capabilities name none.
#include "service/broker.h"
#include "service/json_writer.h"
#include "service/redact.h"
#include "service/soap_endpoints.h"

namespace kolm::service {

#if KOLM_HAVE_MQTT

namespace {

// Shared by DeleteEventBroker and GetEventBrokers, so both answer an unknown address with the same
// fault. The address passes through without_password before it goes into the reason sent back.
Fault address_not_found(const std::string &address) {
  return onvif_fault(FaultCode::Sender, "InvalidArgVal", "InvalidAddress",
                     "no event broker has the address '" + without_password(address) + "'");
}

}  // namespace

void Server::Impl::BrokersFree::operator()(Brokers *b) const { delete b; }

// With a limit of 0 the brokers pointer stays null, and that null is what brokers_off and
// broker_capabilities test. retry_max_us keeps its default of 30 s, so a broker_retry_us of
// 4000000 gives delays of 4, 8, 16 and then 30 s.
void Server::Impl::start_brokers() {
  if (options.max_event_brokers == 0) return;
  BrokerSettings s;
  s.max_brokers = options.max_event_brokers;
  s.queue = options.queue;
  s.retry_us = options.broker_retry_us;
  // One option governs both: allowing remote consumers also allows brokers that are not on this
  // host.
  s.allow_remote = options.allow_remote_consumers;
  s.tls = {options.broker_ca_file, options.broker_cert_file, options.broker_key_file};
  brokers.reset(new Brokers(s));
}

std::string Server::Impl::broker_capabilities() const {
  // Both forms start with a space, so the caller can append them straight after another attribute.
  return brokers ? broker_capability_attributes(brokers->settings().max_brokers) : " MaxEventBrokers=\"0\"";
}

std::optional<Fault> Server::Impl::brokers_off(const char *) const {
  if (brokers) return std::nullopt;
  return onvif_fault(FaultCode::Receiver, "ActionNotSupported", "event brokers are turned off (--max-event-brokers 0)");
}

// Dereferences brokers without a test, as delete_broker does: callers must have had nullopt from
// brokers_off first. The store lets the new broker publish the current state of matching
// properties at once.
std::optional<Fault> Server::Impl::add_broker(const EventBrokerRecord &record, const std::vector<TopicRecord> &topics,
                                              const std::vector<ContentRecord> &contents) {
  return brokers->add(record, topics, contents, store);
}

std::optional<Fault> Server::Impl::delete_broker(const std::string &address) {
  if (!brokers->remove(address)) return address_not_found(address);
  return std::nullopt;
}

namespace {

// The broker operations' handlers run only where brokers are on.
bool brokers_on(OperationCall &c) {
  // On false the fault has already been given to the call, so a handler must simply return and not
  // answer again.
  auto off = c.impl.brokers_off(operation_name(c.req.operation));
  if (off) c.fault(*off);
  return !off;
}

}  // namespace

namespace handlers {

void add_event_broker(OperationCall &c) {
  if (!brokers_on(c)) return;
  // Has to come before the next line, which dereferences event_broker without a test.
  if (c.req.argument_fault) return c.fault(*c.req.argument_fault);
  if (auto f = c.impl.add_broker(*c.req.event_broker, c.req.topics, c.req.contents)) return c.fault(*f);
  c.ok(response_empty("tev:AddEventBrokerResponse"));
}

void delete_event_broker(OperationCall &c) {
  if (!brokers_on(c)) return;
  if (auto f = c.impl.delete_broker(c.req.broker_address.value_or(""))) return c.fault(*f);
  c.ok(response_empty("tev:DeleteEventBrokerResponse"));
}

void get_event_brokers(OperationCall &c) {
  if (!brokers_on(c)) return;
  const std::optional<std::string> &only = c.req.broker_address;
  std::string body = "<tev:GetEventBrokersResponse>";
  bool found = false;
  // Computed once and compared with each configuration's canonical key, so another spelling of the
  // same address still matches.
  const std::string key = only ? broker_address_key(*only) : "";
  for (const auto &s : c.impl.brokers->list()) {
    if (only && s.config->key != key) continue;
    body += response_event_broker(s);
    found = true;
  }
  // An address that matches nothing is a fault, but a request without one gets an empty list when
  // there are no brokers.
  if (only && !found) return c.fault(address_not_found(*only));
  body += "</tev:GetEventBrokersResponse>";
  c.ok(body);
}

}  // namespace handlers

// brokers_endpoint serves GET before it asks brokers_off, so the pointer passed on here is null
// when brokers are turned off.
void Server::Impl::list_brokers(SoupServerMessage *msg) {
  g_autoptr(JsonBuilder) b = json_builder_new();
  add_brokers(b, brokers.get());
  respond(msg, SOUP_STATUS_OK, kJsonType, json_text(b));
}

#else  // no libmosquitto

void Server::Impl::BrokersFree::operator()(Brokers *) const {}
void Server::Impl::start_brokers() {}
std::string Server::Impl::broker_capabilities() const { return {}; }

// Here this returns a fault on every call, which is why without_brokers can dereference the result
// unchecked.
std::optional<Fault> Server::Impl::brokers_off(const char *what) const {
  return onvif_fault(FaultCode::Receiver, "ActionNotSupported",
                     std::string(what) + ": this kolm-eventd was built without event brokers (libmosquitto)");
}
std::optional<Fault> Server::Impl::add_broker(const EventBrokerRecord &, const std::vector<TopicRecord> &,
                                              const std::vector<ContentRecord> &) {
  return brokers_off("AddEventBroker");
}
std::optional<Fault> Server::Impl::delete_broker(const std::string &) { return brokers_off("DeleteEventBroker"); }

namespace {

void without_brokers(OperationCall &c) { c.fault(*c.impl.brokers_off(operation_name(c.req.operation))); }

}  // namespace

namespace handlers {

void add_event_broker(OperationCall &c) { without_brokers(c); }
void delete_event_broker(OperationCall &c) { without_brokers(c); }
void get_event_brokers(OperationCall &c) { without_brokers(c); }

}  // namespace handlers

// Listing still succeeds in this build, with an empty array, while POST and DELETE get the fault.
void Server::Impl::list_brokers(SoupServerMessage *msg) { respond(msg, SOUP_STATUS_OK, kJsonType, "[]\n"); }

#endif

}  // namespace kolm::service
