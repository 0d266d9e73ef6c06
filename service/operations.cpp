// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/operations.h"

#include "service/names.h"

namespace kolm::service {

namespace {

// Response actions: the wsaw:Action of each WSDL output message, or the
// default action WS-Addressing derives (namespace/port type/output name)
// where the WSDL names none.
#define KOLM_DEVICE_ACTION "http://www.onvif.org/ver10/device/wsdl/Device/"
// Each prefix ends in a slash and is a macro so that the compiler can join it to the literal that
// follows in a row; a constexpr array could not be joined this way.
#define KOLM_EVENT_ACTION "http://www.onvif.org/ver10/events/wsdl/EventPortType/"
// The port type decides the prefix, not the row's family: PullMessages and Renew are both in the
// Subscription family, yet Renew uses the manager prefix below.
#define KOLM_PULL_ACTION "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/"
#define KOLM_MANAGER_ACTION "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/"
// For Subscribe alone: its row is in the Event family and its requests are in the
// WS-BaseNotification namespace, so the event prefix would not fit.
#define KOLM_PRODUCER_ACTION "http://docs.oasis-open.org/wsn/bw-2/NotificationProducer/"
#define KOLM_MEDIA_ACTION "http://www.onvif.org/ver10/media/wsdl/Media/"

using F = Family;
using O = Operation;
namespace h = handlers;

// In the order of the Operation enum (operation_row indexes by it).
constexpr OperationRow kRows[] = {
    {O::GetSystemDateAndTime, ns::kDevice, "GetSystemDateAndTime", F::Device,
     KOLM_DEVICE_ACTION "GetSystemDateAndTimeResponse", true, h::get_system_date_and_time},
    {O::GetServices, ns::kDevice, "GetServices", F::Device, KOLM_DEVICE_ACTION "GetServicesResponse", true,
     h::get_services},
    {O::GetCapabilities, ns::kDevice, "GetCapabilities", F::Device, KOLM_DEVICE_ACTION "GetCapabilitiesResponse",
     true, h::get_capabilities},
    {O::GetDeviceInformation, ns::kDevice, "GetDeviceInformation", F::Device,
     KOLM_DEVICE_ACTION "GetDeviceInformationResponse", false, h::get_device_information},
    {O::GetDeviceServiceCapabilities, ns::kDevice, "GetServiceCapabilities", F::Device,
     KOLM_DEVICE_ACTION "GetServiceCapabilitiesResponse", true, h::get_device_service_capabilities},
    {O::GetScopes, ns::kDevice, "GetScopes", F::Device, KOLM_DEVICE_ACTION "GetScopesResponse", false, h::get_scopes},
    {O::SetScopes, ns::kDevice, "SetScopes", F::Device, KOLM_DEVICE_ACTION "SetScopesResponse", false, h::set_scopes},
    {O::AddScopes, ns::kDevice, "AddScopes", F::Device, KOLM_DEVICE_ACTION "AddScopesResponse", false, h::add_scopes},
    {O::RemoveScopes, ns::kDevice, "RemoveScopes", F::Device, KOLM_DEVICE_ACTION "RemoveScopesResponse", false,
     h::remove_scopes},
    {O::GetDiscoveryMode, ns::kDevice, "GetDiscoveryMode", F::Device, KOLM_DEVICE_ACTION "GetDiscoveryModeResponse",
     false, h::get_discovery_mode},
    {O::SetDiscoveryMode, ns::kDevice, "SetDiscoveryMode", F::Device, KOLM_DEVICE_ACTION "SetDiscoveryModeResponse",
     false, h::set_discovery_mode},
    // GetHostname is PRE_AUTH, the other network calls are not.
    {O::GetHostname, ns::kDevice, "GetHostname", F::Device, KOLM_DEVICE_ACTION "GetHostnameResponse", true,
     h::get_hostname},
    {O::SetHostname, ns::kDevice, "SetHostname", F::Device, KOLM_DEVICE_ACTION "SetHostnameResponse", false,
     h::set_host_setting},
    {O::GetNetworkInterfaces, ns::kDevice, "GetNetworkInterfaces", F::Device,
     KOLM_DEVICE_ACTION "GetNetworkInterfacesResponse", false, h::get_network_interfaces},
    {O::SetNetworkInterfaces, ns::kDevice, "SetNetworkInterfaces", F::Device,
     KOLM_DEVICE_ACTION "SetNetworkInterfacesResponse", false, h::set_host_setting},
    {O::GetDNS, ns::kDevice, "GetDNS", F::Device, KOLM_DEVICE_ACTION "GetDNSResponse", false, h::get_dns},
    {O::SetDNS, ns::kDevice, "SetDNS", F::Device, KOLM_DEVICE_ACTION "SetDNSResponse", false, h::set_host_setting},
    {O::GetNTP, ns::kDevice, "GetNTP", F::Device, KOLM_DEVICE_ACTION "GetNTPResponse", false, h::get_ntp},
    {O::SetNTP, ns::kDevice, "SetNTP", F::Device, KOLM_DEVICE_ACTION "SetNTPResponse", false, h::set_host_setting},
    {O::GetServiceCapabilities, ns::kEvents, "GetServiceCapabilities", F::Event,
     KOLM_EVENT_ACTION "GetServiceCapabilitiesResponse", true, h::get_event_service_capabilities},
    {O::GetEventProperties, ns::kEvents, "GetEventProperties", F::Event,
     KOLM_EVENT_ACTION "GetEventPropertiesResponse", false, h::get_event_properties},
    {O::CreatePullPointSubscription, ns::kEvents, "CreatePullPointSubscription", F::Event,
     KOLM_EVENT_ACTION "CreatePullPointSubscriptionResponse", false, h::create_pull_point_subscription},
    {O::Subscribe, ns::kWsnt, "Subscribe", F::Event, KOLM_PRODUCER_ACTION "SubscribeResponse", false, h::subscribe},
    {O::PullMessages, ns::kEvents, "PullMessages", F::Subscription, KOLM_PULL_ACTION "PullMessagesResponse", false,
     h::pull_messages},
    // Renew and Unsubscribe answer as WS-BaseNotification's subscription
    // manager for both kinds of subscription: the event WSDL binds their
    // requests to its actions.
    {O::Renew, ns::kWsnt, "Renew", F::Subscription, KOLM_MANAGER_ACTION "RenewResponse", false, h::renew},
    {O::Unsubscribe, ns::kWsnt, "Unsubscribe", F::Subscription, KOLM_MANAGER_ACTION "UnsubscribeResponse", false,
     h::unsubscribe},
    {O::SetSynchronizationPoint, ns::kEvents, "SetSynchronizationPoint", F::Subscription,
     KOLM_PULL_ACTION "SetSynchronizationPointResponse", false, h::set_synchronization_point},
    {O::AddEventBroker, ns::kEvents, "AddEventBroker", F::Event, KOLM_EVENT_ACTION "AddEventBrokerResponse", false,
     h::add_event_broker},
    {O::DeleteEventBroker, ns::kEvents, "DeleteEventBroker", F::Event, KOLM_EVENT_ACTION "DeleteEventBrokerResponse",
     false, h::delete_event_broker},
    {O::GetEventBrokers, ns::kEvents, "GetEventBrokers", F::Event, KOLM_EVENT_ACTION "GetEventBrokersResponse", false,
     h::get_event_brokers},
    {O::MediaGetServiceCapabilities, ns::kMedia, "GetServiceCapabilities", F::Media,
     KOLM_MEDIA_ACTION "GetServiceCapabilitiesResponse", true, h::media_get_service_capabilities},
    {O::MediaGetProfiles, ns::kMedia, "GetProfiles", F::Media, KOLM_MEDIA_ACTION "GetProfilesResponse", false,
     h::media_get_profiles},
    {O::MediaGetProfile, ns::kMedia, "GetProfile", F::Media, KOLM_MEDIA_ACTION "GetProfileResponse", false,
     h::media_get_profile},
    {O::MediaGetVideoSources, ns::kMedia, "GetVideoSources", F::Media, KOLM_MEDIA_ACTION "GetVideoSourcesResponse",
     false, h::media_get_video_sources},
    {O::MediaGetVideoSourceConfigurations, ns::kMedia, "GetVideoSourceConfigurations", F::Media,
     KOLM_MEDIA_ACTION "GetVideoSourceConfigurationsResponse", false, h::media_get_video_source_configurations},
    {O::MediaGetStreamUri, ns::kMedia, "GetStreamUri", F::Media, KOLM_MEDIA_ACTION "GetStreamUriResponse", false,
     h::media_get_stream_uri},
    {O::MediaGetSnapshotUri, ns::kMedia, "GetSnapshotUri", F::Media, KOLM_MEDIA_ACTION "GetSnapshotUriResponse",
     false, h::media_get_snapshot_uri},
};

// Runs at compile time and compares each row's operation with its position. If the rows of GetDNS
// and SetDNS changed places, operation_row would return the wrong handler and the wrong
// pre-authentication flag without any error at run time; this turns the mistake into a failed
// build.
constexpr bool rows_in_enum_order() {
  for (size_t i = 0; i < std::size(kRows); ++i)
    if (static_cast<size_t>(kRows[i].op) != i) return false;
  // Reaching the end also rules out duplicates, since one operation cannot equal two positions.
  return true;
}
// A row inserted in the middle must go to the same place as its enumerator; otherwise the first
// row out of step fails here.
static_assert(rows_in_enum_order(), "kRows must list every Operation once, in the enum's order");
// The order check alone would accept a table that stops early, because the rows present would
// still match their positions. This one ties the length to the last operation: its value plus one
// is the number of rows. An operation appended to the enum needs a row at the end of the table and
// must take the place of MediaGetSnapshotUri in this line.
static_assert(std::size(kRows) == static_cast<size_t>(Operation::MediaGetSnapshotUri) + 1,
              "every Operation needs a row");

}  // namespace

// The span refers to the constant table itself, which exists for the whole run, so callers may
// keep it or pointers into it.
std::span<const OperationRow> operation_rows() { return kRows; }

// A plain index without a range check, correct because the assertions above tie positions to enum
// values: GetSystemDateAndTime is 0 and finds the first row. op must be a real enumerator, not a
// number cast from input; for names from a message use find_operation, which can report a miss.
const OperationRow &operation_row(Operation op) { return kRows[static_cast<size_t>(op)]; }

// Both parts of the name are needed, because a local name can occur in several services:
// "GetServiceCapabilities" has a row for device, events and media, and only the namespace tells
// them apart. The comparison is exact, including upper and lower case.
const OperationRow *find_operation(std::string_view name_space, std::string_view local) {
  for (const OperationRow &r : kRows)
    if (r.local == local && r.name_space == name_space) return &r;
  // Null means that no row has this pair, also when the local name is known but came in another
  // namespace; callers must test for it before using the row.
  return nullptr;
}

// This is the name on the wire, not the enumerator's, and it is not unique:
// GetDeviceServiceCapabilities and MediaGetServiceCapabilities both give "GetServiceCapabilities".
// Do not use it as a key.
const char *operation_name(Operation op) { return operation_row(op).local; }

// The finished string from the row: for Subscribe, the producer prefix followed by
// "SubscribeResponse". It covers successful responses only, as the table holds no fault actions.
const char *response_action(Operation op) { return operation_row(op).action; }

bool served_at(Family f, std::string_view path) {
  // Subscriptions each have a path of their own below a common prefix, so only the prefix is
  // compared. True does not mean that the subscription exists; the rest of the path still has to
  // be looked up.
  if (f == Family::Subscription) return path.starts_with(kSubscriptionPathPrefix);
  // The other families have one fixed path each, and the match is exact: an added trailing slash
  // already makes it false.
  return path == family_path(f);
}

}  // namespace kolm::service
