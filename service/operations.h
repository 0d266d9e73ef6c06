// SPDX-License-Identifier: LGPL-2.1-or-later
// The SOAP operations the service answers, one row each: the element that
// names it, the path family it is served at, the action of its response,
// whether it answers without credentials, and its handler.
//
// Reading, dispatch, response actions and access all come from the row, so
// adding an operation is one row here and one handler in its family's file.
// This header and operations.cpp use no HTTP server: the SOAP reader takes
// its names from here and is still tested and fuzzed on strings.
#pragma once

#include <span>
#include <string_view>

namespace kolm::service {

enum class Operation {
  // Device service
  GetSystemDateAndTime,
  GetServices,
  GetCapabilities,
  GetDeviceInformation,
  GetDeviceServiceCapabilities,
  // Device service: discovery scopes and mode
  GetScopes,
  SetScopes,
  AddScopes,
  RemoveScopes,
  GetDiscoveryMode,
  SetDiscoveryMode,
  // Device service: the host's network settings, read-only
  GetHostname,
  SetHostname,
  GetNetworkInterfaces,
  SetNetworkInterfaces,
  GetDNS,
  SetDNS,
  GetNTP,
  SetNTP,
  // Event service
  GetServiceCapabilities,
  GetEventProperties,
  CreatePullPointSubscription,
  Subscribe,
  // Subscription managers
  PullMessages,
  Renew,
  Unsubscribe,
  SetSynchronizationPoint,
  // Event service: event brokers
  AddEventBroker,
  DeleteEventBroker,
  GetEventBrokers,
  // Media service (ver10), the few operations a client needs to add the
  // device
  MediaGetServiceCapabilities,
  MediaGetProfiles,
  MediaGetProfile,
  MediaGetVideoSources,
  MediaGetVideoSourceConfigurations,
  MediaGetStreamUri,
  MediaGetSnapshotUri,
};

// The paths an operation is served at: one service address each, and the
// subscription managers under kSubscriptionPathPrefix.
enum class Family { Device, Event, Media, Subscription };

inline constexpr char kSubscriptionPathPrefix[] = "/onvif/subscription/";

// One request being answered (defined where the server is, server_impl.h).
struct OperationCall;
using OperationHandler = void (*)(OperationCall &);

struct OperationRow {
  Operation op;
  const char *name_space;  // of the Body's first element
  const char *local;       // its local name
  Family family;
  const char *action;  // wsa:Action of the response
  bool pre_auth;       // ONVIF's PRE_AUTH access class: no credentials needed
  OperationHandler handler;
};

std::span<const OperationRow> operation_rows();
// The row of an operation; every Operation has one.
const OperationRow &operation_row(Operation op);
// The row whose element this is; nullptr for an unknown operation.
const OperationRow *find_operation(std::string_view name_space, std::string_view local);
const char *operation_name(Operation op);
const char *response_action(Operation op);
// The service address of a family, or the subscription prefix.
constexpr const char *family_path(Family f) {
  switch (f) {
    case Family::Device: return "/onvif/device_service";
    case Family::Event: return "/onvif/event_service";
    case Family::Media: return "/onvif/media_service";
    case Family::Subscription: break;
  }
  return kSubscriptionPathPrefix;
}
bool served_at(Family f, std::string_view path);

// The handlers, defined in their families' files: soap_endpoints.cpp
// (device, event service, subscriptions), device_endpoints.cpp (discovery
// and network), media.cpp, broker_endpoints.cpp.
namespace handlers {
void get_system_date_and_time(OperationCall &c);
void get_services(OperationCall &c);
void get_capabilities(OperationCall &c);
void get_device_information(OperationCall &c);
void get_device_service_capabilities(OperationCall &c);
// device_endpoints.cpp
void get_scopes(OperationCall &c);
void set_scopes(OperationCall &c);
void add_scopes(OperationCall &c);
void remove_scopes(OperationCall &c);
void get_discovery_mode(OperationCall &c);
void set_discovery_mode(OperationCall &c);
void get_hostname(OperationCall &c);
void get_network_interfaces(OperationCall &c);
void get_dns(OperationCall &c);
void get_ntp(OperationCall &c);
void set_host_setting(OperationCall &c);  // every Set of the host's settings
void get_event_service_capabilities(OperationCall &c);
void get_event_properties(OperationCall &c);
void create_pull_point_subscription(OperationCall &c);
void subscribe(OperationCall &c);
void pull_messages(OperationCall &c);
void renew(OperationCall &c);
void unsubscribe(OperationCall &c);
void set_synchronization_point(OperationCall &c);
void add_event_broker(OperationCall &c);
void delete_event_broker(OperationCall &c);
void get_event_brokers(OperationCall &c);
void media_get_service_capabilities(OperationCall &c);
void media_get_profiles(OperationCall &c);
void media_get_profile(OperationCall &c);
void media_get_video_sources(OperationCall &c);
void media_get_video_source_configurations(OperationCall &c);
void media_get_stream_uri(OperationCall &c);
void media_get_snapshot_uri(OperationCall &c);
}  // namespace handlers

}  // namespace kolm::service
