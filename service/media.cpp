// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/media.h"

#include "service/soap_endpoints.h"
#include "service/soap_writer.h"

namespace kolm::service {

namespace {

// Answers the media calls with XML assembled from fixed text, describing one profile with one
// source and one encoder. The private helpers build fragments, the response functions wrap them in
// their response element, and the handlers pass the result to the call. Operations that name a
// profile go through profile_known first. The snapshot image takes a separate path, as a plain
// HTTP response without SOAP.
std::string video_source_configuration() {
  return std::string("<tt:Name>VideoSourceConfiguration 1</tt:Name><tt:UseCount>1</tt:UseCount><tt:SourceToken>") +
         kVideoSourceToken + "</tt:SourceToken><tt:Bounds x=\"0\" y=\"0\" width=\"1920\" height=\"1080\"/>";
}

// The encoder a real stream behind --stream-uri would have; clients match
// a profile to its source only when it has one.
std::string video_encoder_configuration() {
  // The size and the rate of 25 also appear in the source's bounds and in GetVideoSources; change
  // them together, or the answers contradict each other. A GovLength of 50 at 25 frames a second
  // means one group of pictures every two seconds.
  return "<tt:VideoEncoderConfiguration token=\"encoder_1\"><tt:Name>VideoEncoderConfiguration 1</tt:Name>"
         "<tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding>"
         "<tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution>"
         "<tt:Quality>5</tt:Quality><tt:RateControl><tt:FrameRateLimit>25</tt:FrameRateLimit>"
         "<tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>4096</tt:BitrateLimit></tt:RateControl>"
         "<tt:H264><tt:GovLength>50</tt:GovLength><tt:H264Profile>Main</tt:H264Profile></tt:H264>"
         "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address></tt:Address>"
         "<tt:Port>0</tt:Port><tt:TTL>0</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>"
         "<tt:SessionTimeout>PT60S</tt:SessionTimeout></tt:VideoEncoderConfiguration>";
}

// element is used for both the opening and the closing tag, so it must be a bare prefixed name
// without attributes. GetProfiles and GetProfile differ only in this name.
std::string profile(const char *element) {
  return std::string("<") + element + " token=\"" + kMediaProfileToken + "\" fixed=\"true\">" +
         "<tt:Name>kolm-eventd</tt:Name><tt:VideoSourceConfiguration token=\"" + kVideoSourceConfigurationToken +
         "\">" + video_source_configuration() + "</tt:VideoSourceConfiguration>" + video_encoder_configuration() +
         "</" + element + ">";
}

std::string media_uri(const char *element, const std::string &uri) {
  std::string out = std::string("<") + element + "><trt:MediaUri><tt:Uri>";
  // The URI can come from the options and may hold an ampersand between query parameters, which
  // would break the XML if appended raw.
  xml_escape_append(out, uri);
  out +=
      "</tt:Uri><tt:InvalidAfterConnect>false</tt:InvalidAfterConnect><tt:InvalidAfterReboot>false"
      "</tt:InvalidAfterReboot><tt:Timeout>PT0S</tt:Timeout></trt:MediaUri></";
  out += element;
  out += '>';
  return out;
}

}  // namespace

std::string media_capabilities() {
  // These flags have to agree with the handlers: SnapshotUri is true because GetSnapshotUri
  // answers, and the maximum of 1 matches the single profile.
  return "<trt:Capabilities SnapshotUri=\"true\" Rotation=\"false\" VideoSourceMode=\"false\" OSD=\"false\">"
         "<trt:ProfileCapabilities MaximumNumberOfProfiles=\"1\"/>"
         "<trt:StreamingCapabilities RTPMulticast=\"false\" RTP_TCP=\"false\" RTP_RTSP_TCP=\"true\"/>"
         "</trt:Capabilities>";
}

std::string response_media_service_capabilities() {
  return "<trt:GetServiceCapabilitiesResponse>" + media_capabilities() + "</trt:GetServiceCapabilitiesResponse>";
}

std::string response_media_profiles() {
  return "<trt:GetProfilesResponse>" + profile("trt:Profiles") + "</trt:GetProfilesResponse>";
}

std::string response_media_profile() {
  return "<trt:GetProfileResponse>" + profile("trt:Profile") + "</trt:GetProfileResponse>";
}

std::string response_media_video_sources() {
  return std::string("<trt:GetVideoSourcesResponse><trt:VideoSources token=\"") + kVideoSourceToken +
         "\"><tt:Framerate>25</tt:Framerate><tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height>"
         "</tt:Resolution></trt:VideoSources></trt:GetVideoSourcesResponse>";
}

std::string response_media_video_source_configurations() {
  return std::string("<trt:GetVideoSourceConfigurationsResponse><trt:Configurations token=\"") +
         kVideoSourceConfigurationToken + "\">" + video_source_configuration() +
         "</trt:Configurations></trt:GetVideoSourceConfigurationsResponse>";
}

// service_base must contain "//", because the host is taken from two characters after it.
std::string placeholder_stream_uri(const std::string &service_base) {
  // "http://host:port" (or "http://[v6]:port") to "rtsp://host/…".
  std::string host = service_base.substr(service_base.find("//") + 2);
  size_t colon = host.rfind(':');
  if (colon != std::string::npos && host.find(']', colon) == std::string::npos) host.erase(colon);
  return "rtsp://" + host + "/kolm-eventd/no-video";
}

void Server::Impl::snapshot(SoupServerMessage *msg) {
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  // SOUP_MEMORY_STATIC makes libsoup use the bytes in place without copying or freeing them, so
  // the image must stay in memory unchanged for the life of the process.
  soup_server_message_set_response(msg, "image/jpeg", SOUP_MEMORY_STATIC, reinterpret_cast<const char *>(kSnapshotJpeg),
                                   kSnapshotJpegSize);
}

std::string response_media_stream_uri(const std::string &uri) { return media_uri("trt:GetStreamUriResponse", uri); }

std::string response_media_snapshot_uri(const std::string &uri) { return media_uri("trt:GetSnapshotUriResponse", uri); }

namespace {

// The operations that name a profile know the one profile only.
bool profile_known(OperationCall &c) {
  if (c.req.profile_token == kMediaProfileToken) return true;
  // The fault is already set when this returns false, so the handler must simply end and not call
  // ok. An empty token fails the comparison and gets the same fault.
  c.fault(onvif_fault(FaultCode::Sender, "InvalidArgVal", "NoProfile",
                      "no profile '" + c.req.profile_token + "' (the one profile is '" + kMediaProfileToken + "')"));
  return false;
}

}  // namespace

namespace handlers {

void media_get_service_capabilities(OperationCall &c) { c.ok(response_media_service_capabilities()); }
void media_get_profiles(OperationCall &c) { c.ok(response_media_profiles()); }

void media_get_profile(OperationCall &c) {
  if (profile_known(c)) c.ok(response_media_profile());
}

void media_get_video_sources(OperationCall &c) { c.ok(response_media_video_sources()); }
void media_get_video_source_configurations(OperationCall &c) { c.ok(response_media_video_source_configurations()); }

void media_get_stream_uri(OperationCall &c) {
  const std::string &uri = c.impl.options.stream_uri;
  // A configured URI is passed on as it stands; only an empty one gives way to the placeholder,
  // built from the address this client used.
  if (profile_known(c)) c.ok(response_media_stream_uri(uri.empty() ? placeholder_stream_uri(c.where.base) : uri));
}

void media_get_snapshot_uri(OperationCall &c) {
  // The path starts with a slash, so the base must end without one.
  if (profile_known(c)) c.ok(response_media_snapshot_uri(c.where.base + kSnapshotPath));
}

}  // namespace handlers

}  // namespace kolm::service
