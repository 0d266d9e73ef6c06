// SPDX-License-Identifier: LGPL-2.1-or-later
// AddEventBroker, DeleteEventBroker and GetEventBrokers, and GET
// /kolm/brokers. Without libmosquitto the service has no brokers: the
// operations answer ActionNotSupported and the capabilities name none.
#include "service/broker.h"
#include "service/json_writer.h"
#include "service/server_impl.h"

namespace kolm::service {

#if KOLM_HAVE_MQTT

namespace {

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
}

std::string Server::Impl::broker_capabilities() const {
  return brokers ? broker_capability_attributes(brokers->settings().max_brokers) : " MaxEventBrokers=\"0\"";
}

void Server::Impl::broker_operation(SoupServerMessage *msg, const Request &req) {
  if (!brokers)
    return respond_fault(msg, onvif_fault(FaultCode::Receiver, "ActionNotSupported",
                                          "event brokers are turned off (--max-event-brokers 0)"));
  switch (req.operation) {
    case Operation::AddEventBroker:
      if (auto f = brokers->add(*req.event_broker, req.topics, req.contents, store)) return respond_fault(msg, *f);
      return ok(msg, req, response_empty("tev:AddEventBrokerResponse"));
    case Operation::DeleteEventBroker: {
      std::string address = req.broker_address.value_or("");
      if (!brokers->remove(address)) return respond_fault(msg, address_not_found(address));
      return ok(msg, req, response_empty("tev:DeleteEventBrokerResponse"));
    }
    default: {
      std::string body = "<tev:GetEventBrokersResponse>";
      bool found = false;
      for (const auto &s : brokers->list()) {
        if (req.broker_address && s.config->address != *req.broker_address) continue;
        body += response_event_broker(s);
        found = true;
      }
      if (req.broker_address && !found) return respond_fault(msg, address_not_found(*req.broker_address));
      body += "</tev:GetEventBrokersResponse>";
      return ok(msg, req, body);
    }
  }
}

void Server::Impl::list_brokers(SoupServerMessage *msg) {
  g_autoptr(JsonBuilder) b = json_builder_new();
  add_brokers(b, brokers.get());
  respond(msg, SOUP_STATUS_OK, kJsonType, json_text(b));
}

#else  // no libmosquitto

void Server::Impl::BrokersFree::operator()(Brokers *) const {}
void Server::Impl::start_brokers() {}
std::string Server::Impl::broker_capabilities() const { return {}; }

void Server::Impl::broker_operation(SoupServerMessage *msg, const Request &req) {
  respond_fault(msg, onvif_fault(FaultCode::Receiver, "ActionNotSupported",
                                 std::string(operation_name(req.operation)) +
                                     ": this kolm-eventd was built without event brokers (libmosquitto)"));
}

void Server::Impl::list_brokers(SoupServerMessage *msg) { respond(msg, SOUP_STATUS_OK, kJsonType, "[]\n"); }

#endif

}  // namespace kolm::service
