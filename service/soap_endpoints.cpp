// SPDX-License-Identifier: LGPL-2.1-or-later
// SOAP endpoints: the device service, the event service and subscriptions.
#include <cstring>

#include "service/catalogue.h"
#include "service/redact.h"
#include "service/delivery.h"
#include "service/rules.h"
#include "service/soap_endpoints.h"
#include "service/soap_writer.h"

namespace kolm::service {

namespace {

// True for an http or https address, in any letter case, whose host is_loopback_host accepts. An
// address GLib cannot parse or one without a host is false, so subscribe refuses it unless remote
// consumers are allowed.
bool is_loopback_consumer(const std::string &address) {
  GUri *uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char *scheme = g_uri_get_scheme(uri);
  const char *host = g_uri_get_host(uri);
  // Computed before the unref below, since scheme and host point into uri.
  bool ok = scheme && host && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) &&
            is_loopback_host(host);
  g_uri_unref(uri);
  return ok;
}

// Checks the form only, not where the host is. The host must be present and not empty: "urn:x" has
// none, so it fails here.
bool is_http_uri(const std::string &address) {
  GUri *uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char *scheme = g_uri_get_scheme(uri);
  bool ok = scheme && g_uri_get_host(uri) && *g_uri_get_host(uri) &&
            (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
  g_uri_unref(uri);
  return ok;
}

}  // namespace

// Reads, authenticates and dispatches one SOAP request. Each step that fails answers the message
// itself and returns, so operation() runs only for a request that was read and, where its row asks
// for it, authenticated.
void Server::Impl::soap(SoupServerMessage *msg, const std::string &path) {
  ReadResult read;
  {
    // The bytes live only to the end of this block; read holds its own copies of what the reader
    // took from them.
    g_autoptr(GBytes) bytes = read_body(msg, options.max_body);
    if (!bytes) return;
    gsize size = 0;
    const char *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
    read = soap_read_request(data, size);
    // A client that wants Digest may send its first request without a body
    // (curl does), to be challenged before it signs one.
    if (auth && size == 0) {
      SoapDigest digest = soap_digest(msg);
      // With an accepted digest an empty body goes on, and is answered below with the reader's
      // fault for an empty request.
      if (digest != SoapDigest::Accepted) return soap_unauthorized(msg, digest);
    }
  }
  // What the reader refuses is answered before credentials are looked at.
  if (auto *f = std::get_if<Fault>(&read)) {
    // A termination time the reader could not read names the times the
    // service accepts, as one it refused does.
    if (f->subcode == "UnacceptableInitialTerminationTimeFault" || f->subcode == "UnacceptableTerminationTimeFault")
      f->detail = termination_fault_detail(now_us(), store.limits().max_termination_us);
    respond_fault(msg, *f);
    return;
  }
  Request &req = std::get<Request>(read);
  // The operation has to be known first, because its row says whether it may be called without
  // credentials.
  if (auth && !operation_row(req.operation).pre_auth) {
    // HTTP Digest first, then a UsernameToken if there is one too; with
    // neither, the client is taken to want Digest and is challenged.
    SoapDigest digest = soap_digest(msg);
    if (digest == SoapDigest::Refused || (digest == SoapDigest::None && !req.token))
      return soap_unauthorized(msg, digest);
    // A token is checked even after an accepted digest: valid Digest with a bad token still gets
    // the token's fault.
    if (req.token) {
      if (auto f = auth->check(req.token, now_us())) {
        respond_fault(msg, *f);
        return;
      }
    }
  }
  operation(msg, path, req);
}

// 401 with a Digest challenge, and the fault a SOAP client reads.
void Server::Impl::soap_unauthorized(SoupServerMessage *msg, SoapDigest digest) {
  // For Refused, soap_digest has already set the 401 and only the fault body is added here; a
  // second challenge would be one too many.
  if (digest == SoapDigest::None) digest_challenge(msg, false);
  Fault f = onvif_fault(FaultCode::Sender, "NotAuthorized", "HTTP Digest or a WS-Security UsernameToken is required");
  std::string body = soap_fault_envelope(f, now_us());
  // Copied, because body is a local string and the message outlives this call.
  soup_server_message_set_response(msg, kSoapType, SOUP_MEMORY_COPY, body.data(), body.size());
}

void Server::Impl::ok(SoupServerMessage *msg, const Request &req, const std::string &body) {
  respond(msg, SOUP_STATUS_OK, kSoapType, soap_envelope(body, response_action(req.operation), req.message_id));
}

void Server::Impl::operation(SoupServerMessage *msg, const std::string &path, Request &req) {
  const OperationRow &row = operation_row(req.operation);
  // The path is checked before the subscription is looked up, so an operation sent to the wrong
  // service gets ActionNotSupported rather than an unknown resource.
  if (!served_at(row.family, path)) {
    respond_fault(msg, onvif_fault(FaultCode::Receiver, "ActionNotSupported",
                                   std::string(row.local) + " is not served at " + path));
    return;
  }
  // The call refers to req and path, which belong to the callers up the stack: a handler that
  // answers later must copy what it needs. The time is taken once, so checks and response agree on
  // it.
  OperationCall call{*this, msg, req, path, service_address(msg), now_us()};
  if (row.family == Family::Subscription) {
    call.subscription = subscription_at(path);
    // Handlers of this family dereference call.subscription without a check and rely on this one.
    if (!call.subscription) return respond_fault(msg, resource_unknown_fault("no subscription at " + path));
  }
  row.handler(call);
}

Subscription *Server::Impl::subscription_at(const std::string &path) {
  // rfind from position 0 matches at the start only, so this is a prefix test; what follows the
  // prefix is the reference.
  if (path.rfind(kSubscriptionPath, 0) != 0) return nullptr;
  Subscription *s = store.find_reference(path.substr(std::strlen(kSubscriptionPath)));
  // An event stream's subscription is treated as not found, so SOAP clients cannot pull from,
  // renew or remove it.
  return s && s->delivery != DeliveryMode::Stream ? s : nullptr;
}

// Serves both CreatePullPointSubscription and Subscribe, told apart by req.operation. The consumer
// checks come before the store is touched, so a refused address leaves no subscription behind.
void Server::Impl::subscribe(SoupServerMessage *msg, Request &req, const ServiceAddress &where, int64_t now) {
  bool pull_point = req.operation == Operation::CreatePullPointSubscription;
  if (!pull_point) {
    if (!is_http_uri(req.consumer_address))
      return respond_fault(msg, notify_fault("SubscribeCreationFailedFault",
                                             "the consumer address '" + without_password(req.consumer_address) + "' is not an http URL"));
    if (!options.allow_remote_consumers && !is_loopback_consumer(req.consumer_address))
      return respond_fault(msg, notify_fault("SubscribeCreationFailedFault",
                                             "consumer address '" + without_password(req.consumer_address) +
                                                 "' is not on this host; the service delivers to loopback "
                                                 "consumers only unless started with "
                                                 "--allow-remote-consumers"));
  }
  // Announce the subscription before its first messages (the current
  // state) are sent to a push consumer.
  auto created = store.create(pull_point ? DeliveryMode::Pull : DeliveryMode::Push, std::move(req.topics),
                              std::move(req.contents), req.termination, now, req.changed_only);
  // From here on req.topics and req.contents are moved from; ok() needs only the operation and the
  // message ID.
  if (auto *f = std::get_if<Fault>(&created)) return respond_fault(msg, *f);
  Subscription *s = std::get<Subscription *>(created);
  // create() is not given the consumer, so it is set here, before delivery is told of queued
  // messages.
  if (!pull_point) s->consumer = req.consumer_address;
  ok(msg, req, response_subscribed(pull_point, where.subscription(s->reference), now, s->termination_us));
  if (!pull_point && !s->queue.empty()) delivery->queued(*s);
}

namespace handlers {

void get_system_date_and_time(OperationCall &c) { c.ok(response_system_date_and_time(c.now)); }

void get_services(OperationCall &c) {
  c.ok(response_services(c.where, c.req.include_capability, c.impl.event_bounds(), c.impl.broker_capabilities()));
}

void get_capabilities(OperationCall &c) { c.ok(response_capabilities(c.where)); }
void get_device_information(OperationCall &c) { c.ok(response_device_information()); }
void get_device_service_capabilities(OperationCall &c) { c.ok(response_device_service_capabilities()); }

// Uses the same bounds and broker attributes as get_services, so the two answers agree.
void get_event_service_capabilities(OperationCall &c) {
  c.ok(response_event_service_capabilities(c.impl.event_bounds(), c.impl.broker_capabilities()));
}

void get_event_properties(OperationCall &c) { c.ok(response_event_properties(catalogue_builtin())); }
void create_pull_point_subscription(OperationCall &c) { c.impl.subscribe(c.msg, c.req, c.where, c.now); }
void subscribe(OperationCall &c) { c.impl.subscribe(c.msg, c.req, c.where, c.now); }
// Sends no response here: the message is handed to Delivery, which may hold the pull until there
// are events.
void pull_messages(OperationCall &c) { c.impl.delivery->pull(c.msg, c.req, *c.subscription, c.now); }

void renew(OperationCall &c) {
  Subscription &s = *c.subscription;
  // An absent or empty TerminationTime arrives as an unset termination. On success the response
  // reads the new time back from s, so the renewal has to come first.
  if (auto f = c.impl.store.renew(s, c.req.termination, c.now)) return c.fault(*f);
  c.ok(response_renew(c.now, s.termination_us));
}

void unsubscribe(OperationCall &c) {
  // The subscription must not be used after this; the response below needs only the message and
  // the request.
  c.impl.store.remove(c.subscription->id);
  c.ok(response_empty("wsnt:UnsubscribeResponse"));
}

void set_synchronization_point(OperationCall &c) {
  c.impl.store.synchronize(*c.subscription);
  c.ok(response_empty("tev:SetSynchronizationPointResponse"));
}

}  // namespace handlers

}  // namespace kolm::service
