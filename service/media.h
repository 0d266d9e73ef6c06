// SPDX-License-Identifier: LGPL-2.1-or-later
// A minimal Media service (ver10): one profile, one video source, and the
// stream and snapshot URIs it is given. No video is produced here; the
// profile lets clients that start from the media service add the device,
// and ties the events' VideoSourceConfigurationToken to a profile.
#pragma once

#include <string>

namespace kolm::service {

// The tokens events carry for the one video source.
inline constexpr char kMediaProfileToken[] = "profile_1";
inline constexpr char kVideoSourceToken[] = "1";
inline constexpr char kVideoSourceConfigurationToken[] = "1";
// Addresses in the reserved .invalid domain: plainly no stream.
inline constexpr char kPlaceholderStreamUri[] = "rtsp://no-video.invalid/kolm-eventd-serves-events-only";
inline constexpr char kPlaceholderSnapshotUri[] = "http://no-video.invalid/kolm-eventd-serves-events-only.jpg";

// trt:Capabilities, for GetServices and GetServiceCapabilities.
std::string media_capabilities();
std::string response_media_service_capabilities();
std::string response_media_profiles();
std::string response_media_profile();
std::string response_media_video_sources();
std::string response_media_video_source_configurations();
std::string response_media_stream_uri(const std::string &uri);
std::string response_media_snapshot_uri(const std::string &uri);

}  // namespace kolm::service
