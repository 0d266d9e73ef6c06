// SPDX-License-Identifier: LGPL-2.1-or-later
// A minimal Media service (ver10): one profile, one video source, and the
// stream and snapshot URIs it is given. No video is produced here; the
// profile lets clients that start from the media service add the device,
// and ties the events' VideoSourceConfigurationToken to a profile.
#pragma once

#include <cstddef>
#include <string>

namespace kolm::service {

// The tokens events carry for the one video source.
inline constexpr char kMediaProfileToken[] = "profile_1";
inline constexpr char kVideoSourceToken[] = "1";
inline constexpr char kVideoSourceConfigurationToken[] = "1";
// The snapshot the service serves itself: a small placeholder JPEG, behind
// the same credentials as the rest of the service.
inline constexpr char kSnapshotPath[] = "/kolm/snapshot.jpg";
extern const unsigned char kSnapshotJpeg[];
extern const size_t kSnapshotJpegSize;

// The stream URI when none is given: rtsp on the host the client reached
// the service at, so a client that tries it asks no name server. Nothing
// answers there; events are what this service serves.
std::string placeholder_stream_uri(const std::string &service_base);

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
