// SPDX-License-Identifier: LGPL-2.1-or-later
// SOAP endpoints: the device service, the event service and subscriptions.
#include <cstring>

#include "service/actions.h"
#include "service/catalogue.h"
#include "service/delivery.h"
#include "service/media.h"
#include "service/server_impl.h"
#include "service/soap_writer.h"

namespace kolm::service {

namespace {

bool is_loopback_consumer(const std::string &address) {
  GUri *uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char *scheme = g_uri_get_scheme(uri);
  const char *host = g_uri_get_host(uri);
  bool ok = false;
  if (scheme && host && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0)) {
    if (g_ascii_strcasecmp(host, "localhost") == 0) {
      ok = true;
    } else if (GInetAddress *a = g_inet_address_new_from_string(host)) {
      ok = g_inet_address_get_is_loopback(a);
      // An IPv4 address written as IPv6 (::ffff:127.0.0.1) is loopback too;
      // GLib looks only at ::1.
      const guint8 *b = g_inet_address_to_bytes(a);
      if (g_inet_address_get_family(a) == G_SOCKET_FAMILY_IPV6) {
        static const guint8 mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        ok = ok || (std::memcmp(b, mapped, sizeof mapped) == 0 && b[12] == 127);
      }
      g_object_unref(a);
    }
  }
  g_uri_unref(uri);
  return ok;
}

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

void Server::Impl::soap(SoupServerMessage *msg, const std::string &path) {
  if (std::strcmp(soup_server_message_get_method(msg), "POST") != 0) {
    respond(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "text/plain", "SOAP requests are POSTed\n");
    return;
  }
  SoupMessageBody *body = soup_server_message_get_request_body(msg);
  GBytes *bytes = soup_message_body_flatten(body);
  gsize size = 0;
  const char *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
  if (size > options.max_body) {
    g_bytes_unref(bytes);
    respond(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "text/plain", "request body too large\n");
    return;
  }
  ReadResult read = soap_read_request(data, size);
  g_bytes_unref(bytes);
  if (auto *f = std::get_if<Fault>(&read)) {
    // A termination time the reader could not read names the times the
    // service accepts, as one it refused does.
    if (f->subcode == "UnacceptableInitialTerminationTimeFault" || f->subcode == "UnacceptableTerminationTimeFault")
      f->detail = termination_fault_detail(now_us(), store.limits().max_termination_us);
    respond_fault(msg, *f);
    return;
  }
  Request &req = std::get<Request>(read);
  if (auth && !is_pre_auth(req.operation)) {
    if (auto f = auth->check(req.token, now_us())) {
      respond_fault(msg, *f);
      return;
    }
  }
  operation(msg, path, req);
}

bool Server::Impl::served_at(Operation op, const std::string &path) {
  switch (op) {
    case Operation::GetSystemDateAndTime:
    case Operation::GetServices:
    case Operation::GetCapabilities:
    case Operation::GetDeviceInformation:
    case Operation::GetDeviceServiceCapabilities: return path == "/onvif/device_service";
    case Operation::GetServiceCapabilities:
    case Operation::GetEventProperties:
    case Operation::CreatePullPointSubscription:
    case Operation::Subscribe:
    case Operation::AddEventBroker:
    case Operation::DeleteEventBroker:
    case Operation::GetEventBrokers: return path == "/onvif/event_service";
    case Operation::MediaGetServiceCapabilities:
    case Operation::MediaGetProfiles:
    case Operation::MediaGetProfile:
    case Operation::MediaGetVideoSources:
    case Operation::MediaGetVideoSourceConfigurations:
    case Operation::MediaGetStreamUri:
    case Operation::MediaGetSnapshotUri: return path == "/onvif/media_service";
    default: return path.rfind(kSubscriptionPath, 0) == 0;
  }
}

void Server::Impl::ok(SoupServerMessage *msg, const Request &req, const std::string &body) {
  respond(msg, SOUP_STATUS_OK, kSoapType, soap_envelope(body, response_action(req.operation), req.message_id));
}

void Server::Impl::operation(SoupServerMessage *msg, const std::string &path, Request &req) {
  if (!served_at(req.operation, path)) {
    respond_fault(msg, onvif_fault(FaultCode::Receiver, "ActionNotSupported",
                                   std::string(operation_name(req.operation)) + " is not served at " + path));
    return;
  }
  int64_t now = now_us();
  ServiceAddress where = service_address(msg);
  switch (req.operation) {
    case Operation::GetSystemDateAndTime: return ok(msg, req, response_system_date_and_time(now));
    case Operation::GetServices: return ok(msg, req, response_services(where, req.include_capability, event_bounds(), broker_capabilities()));
    case Operation::GetCapabilities: return ok(msg, req, response_capabilities(where));
    case Operation::GetDeviceInformation: return ok(msg, req, response_device_information());
    case Operation::GetDeviceServiceCapabilities: return ok(msg, req, response_device_service_capabilities());
    case Operation::GetServiceCapabilities: return ok(msg, req, response_event_service_capabilities(event_bounds(), broker_capabilities()));
    case Operation::GetEventProperties: return ok(msg, req, response_event_properties(catalogue_builtin()));
    case Operation::CreatePullPointSubscription:
    case Operation::Subscribe: return subscribe(msg, req, where, now);
    case Operation::MediaGetServiceCapabilities:
    case Operation::MediaGetProfiles:
    case Operation::MediaGetProfile:
    case Operation::MediaGetVideoSources:
    case Operation::MediaGetVideoSourceConfigurations:
    case Operation::MediaGetStreamUri:
    case Operation::MediaGetSnapshotUri: return media(msg, req);
    case Operation::AddEventBroker:
    case Operation::DeleteEventBroker:
    case Operation::GetEventBrokers: return broker_operation(msg, req);
    default: break;
  }

  Subscription *s = subscription_at(path);
  if (!s) {
    respond_fault(msg, resource_unknown_fault("no subscription at " + path));
    return;
  }
  switch (req.operation) {
    case Operation::PullMessages: return delivery->pull(msg, req, *s, now);
    case Operation::Renew:
      if (s->delivery == DeliveryMode::Stream) break;
      if (auto f = store.renew(*s, req.termination, now)) return respond_fault(msg, *f);
      return ok(msg, req, response_renew(now, s->termination_us));
    case Operation::Unsubscribe: store.remove(s->id); return ok(msg, req, response_empty("wsnt:UnsubscribeResponse"));
    case Operation::SetSynchronizationPoint:
      store.synchronize(*s);
      return ok(msg, req, response_empty("tev:SetSynchronizationPointResponse"));
    default: break;
  }
  respond_fault(msg, onvif_fault(FaultCode::Receiver, "ActionNotSupported",
                                 std::string(operation_name(req.operation)) + " is not served at " + path));
}

Subscription *Server::Impl::subscription_at(const std::string &path) {
  if (path.rfind(kSubscriptionPath, 0) != 0) return nullptr;
  Subscription *s = store.find_reference(path.substr(std::strlen(kSubscriptionPath)));
  return s && s->delivery != DeliveryMode::Stream ? s : nullptr;
}

void Server::Impl::subscribe(SoupServerMessage *msg, Request &req, const ServiceAddress &where, int64_t now) {
  bool pull_point = req.operation == Operation::CreatePullPointSubscription;
  if (!pull_point) {
    if (!is_http_uri(req.consumer_address))
      return respond_fault(msg, notify_fault("SubscribeCreationFailedFault",
                                             "the consumer address '" + req.consumer_address + "' is not an http URL"));
    if (!options.allow_remote_consumers && !is_loopback_consumer(req.consumer_address))
      return respond_fault(msg, notify_fault("SubscribeCreationFailedFault",
                                             "consumer address '" + req.consumer_address +
                                                 "' is not on this host; the service delivers to loopback "
                                                 "consumers only unless started with "
                                                 "--allow-remote-consumers"));
  }
  // Announce the subscription before its first messages (the current
  // state) are sent to a push consumer.
  auto created = store.create(pull_point ? DeliveryMode::Pull : DeliveryMode::Push, std::move(req.topics),
                              std::move(req.contents), req.termination, now, req.changed_only);
  if (auto *f = std::get_if<Fault>(&created)) return respond_fault(msg, *f);
  Subscription *s = std::get<Subscription *>(created);
  if (!pull_point) s->consumer = req.consumer_address;
  ok(msg, req, response_subscribed(pull_point, where.subscription(s->reference), now, s->termination_us));
  if (!pull_point && !s->queue.empty()) delivery->queued(*s);
}

void Server::Impl::media(SoupServerMessage *msg, const Request &req) {
  bool needs_profile = req.operation == Operation::MediaGetProfile || req.operation == Operation::MediaGetStreamUri ||
                       req.operation == Operation::MediaGetSnapshotUri;
  if (needs_profile && req.profile_token != kMediaProfileToken)
    return respond_fault(
        msg, onvif_fault(FaultCode::Sender, "InvalidArgVal",
                         "no profile '" + req.profile_token + "' (the one profile is '" + kMediaProfileToken + "')"));
  switch (req.operation) {
    case Operation::MediaGetServiceCapabilities: return ok(msg, req, response_media_service_capabilities());
    case Operation::MediaGetProfiles: return ok(msg, req, response_media_profiles());
    case Operation::MediaGetProfile: return ok(msg, req, response_media_profile());
    case Operation::MediaGetVideoSources: return ok(msg, req, response_media_video_sources());
    case Operation::MediaGetVideoSourceConfigurations:
      return ok(msg, req, response_media_video_source_configurations());
    case Operation::MediaGetStreamUri:
      return ok(msg, req,
                response_media_stream_uri(options.stream_uri.empty() ? kPlaceholderStreamUri : options.stream_uri));
    case Operation::MediaGetSnapshotUri: return ok(msg, req, response_media_snapshot_uri(kPlaceholderSnapshotUri));
    default: break;
  }
}

}  // namespace kolm::service
