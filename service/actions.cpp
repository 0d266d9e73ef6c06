// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/actions.h"

namespace kolm::service {

namespace {

// Maps an operation to the action URI of its response by scanning a constant table. Each prefix is
// a string literal ending in a slash, so the compiler joins it to the name beside it:
// KOLM_MEDIA_ACTION "GetProfileResponse" becomes one literal ending in
// "/Media/GetProfileResponse". A pointer variable in its place would not join.
#define KOLM_DEVICE_ACTION "http://www.onvif.org/ver10/device/wsdl/Device/"
#define KOLM_EVENT_ACTION "http://www.onvif.org/ver10/events/wsdl/EventPortType/"
#define KOLM_PULL_ACTION "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/"
#define KOLM_MANAGER_ACTION "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/"
#define KOLM_MEDIA_ACTION "http://www.onvif.org/ver10/media/wsdl/Media/"

struct ActionOf {
  Operation op;
  // Points at a string literal, which lives as long as the program, so no one frees it.
  const char *action;
};

// Three rows end in GetServiceCapabilitiesResponse and differ only in prefix, so the device, event
// and media operations need separate Operation values. Row order matters only if an operation
// appears twice: the first row wins.
constexpr ActionOf kActions[] = {
    {Operation::GetSystemDateAndTime, KOLM_DEVICE_ACTION "GetSystemDateAndTimeResponse"},
    {Operation::GetServices, KOLM_DEVICE_ACTION "GetServicesResponse"},
    {Operation::GetCapabilities, KOLM_DEVICE_ACTION "GetCapabilitiesResponse"},
    {Operation::GetDeviceInformation, KOLM_DEVICE_ACTION "GetDeviceInformationResponse"},
    {Operation::GetDeviceServiceCapabilities, KOLM_DEVICE_ACTION "GetServiceCapabilitiesResponse"},
    {Operation::GetServiceCapabilities, KOLM_EVENT_ACTION "GetServiceCapabilitiesResponse"},
    {Operation::GetEventProperties, KOLM_EVENT_ACTION "GetEventPropertiesResponse"},
    {Operation::CreatePullPointSubscription, KOLM_EVENT_ACTION "CreatePullPointSubscriptionResponse"},
    {Operation::Subscribe, "http://docs.oasis-open.org/wsn/bw-2/NotificationProducer/SubscribeResponse"},
    {Operation::PullMessages, KOLM_PULL_ACTION "PullMessagesResponse"},
    // Renew and Unsubscribe answer as WS-BaseNotification's subscription
    // manager for both kinds of subscription: the event WSDL binds their
    // requests to its actions.
    {Operation::Renew, KOLM_MANAGER_ACTION "RenewResponse"},
    {Operation::Unsubscribe, KOLM_MANAGER_ACTION "UnsubscribeResponse"},
    {Operation::SetSynchronizationPoint, KOLM_PULL_ACTION "SetSynchronizationPointResponse"},
    {Operation::MediaGetServiceCapabilities, KOLM_MEDIA_ACTION "GetServiceCapabilitiesResponse"},
    {Operation::MediaGetProfiles, KOLM_MEDIA_ACTION "GetProfilesResponse"},
    {Operation::MediaGetProfile, KOLM_MEDIA_ACTION "GetProfileResponse"},
    {Operation::MediaGetVideoSources, KOLM_MEDIA_ACTION "GetVideoSourcesResponse"},
    {Operation::MediaGetVideoSourceConfigurations, KOLM_MEDIA_ACTION "GetVideoSourceConfigurationsResponse"},
    {Operation::MediaGetStreamUri, KOLM_MEDIA_ACTION "GetStreamUriResponse"},
    {Operation::MediaGetSnapshotUri, KOLM_MEDIA_ACTION "GetSnapshotUriResponse"},
};

}  // namespace

// The returned pointer stays valid after the call and must not be freed.
const char *response_action(Operation op) {
  for (const auto &a : kActions)
    if (a.op == op) return a.action;
  // Reached when no row matches; the result is still non-null. The compiler does not report an
  // Operation that lacks a row, so a new one has to be added to the table by hand.
  return "";
}

}  // namespace kolm::service
