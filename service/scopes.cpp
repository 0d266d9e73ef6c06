// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/scopes.h"

#include <glib.h>

#include <algorithm>

namespace kolm::service {

namespace {

bool contains(const std::vector<std::string> &list, const std::string &s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

// The profile scope lets clients that look for video devices take the
// service; it has a media profile, though no video unless --stream-uri
// points at one.
Scopes::Scopes()
    : fixed_{"onvif://www.onvif.org/Profile/Streaming", "onvif://www.onvif.org/hardware/kolm-eventd",
             "onvif://www.onvif.org/name/kolm-eventd"} {}

std::vector<std::string> Scopes::all() const {
  std::vector<std::string> out = fixed_;
  for (const auto &s : configurable_)
    if (!contains(out, s)) out.push_back(s);
  return out;
}

std::optional<std::string> Scopes::invalid(const std::string &scope) {
  if (scope.empty()) return "an empty scope";
  if (scope.size() > kMaxLength) return "a scope longer than " + std::to_string(kMaxLength) + " bytes";
  // Probes list scopes separated by white space, so none can hold any.
  for (char c : scope)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return "'" + scope + "' holds white space or a control character";
  if (!g_uri_is_valid(scope.c_str(), G_URI_FLAGS_NONE, nullptr)) return "'" + scope + "' is not an absolute URI";
  return std::nullopt;
}

std::optional<Fault> Scopes::check(const std::vector<std::string> &scopes, size_t keeping) const {
  for (const auto &s : scopes)
    if (auto why = invalid(s)) return onvif_fault(FaultCode::Sender, "InvalidArgVal", *why);
  std::vector<std::string> distinct;
  for (const auto &s : scopes)
    if (!contains(distinct, s) && !contains(fixed_, s)) distinct.push_back(s);
  if (keeping + distinct.size() > kMaxConfigurable)
    return onvif_fault(FaultCode::Receiver, "Action", "TooManyScopes",
                       "at most " + std::to_string(kMaxConfigurable) + " configurable scopes");
  return std::nullopt;
}

std::optional<Fault> Scopes::set(const std::vector<std::string> &scopes) {
  if (auto f = check(scopes, 0)) return f;
  configurable_.clear();
  for (const auto &s : scopes)
    if (!contains(configurable_, s) && !contains(fixed_, s)) configurable_.push_back(s);
  ++version_;
  return std::nullopt;
}

std::optional<Fault> Scopes::add(const std::vector<std::string> &scopes) {
  std::vector<std::string> fresh;
  for (const auto &s : scopes)
    if (!contains(configurable_, s)) fresh.push_back(s);
  if (auto f = check(fresh, configurable_.size())) return f;
  for (const auto &s : fresh)
    if (!contains(configurable_, s) && !contains(fixed_, s)) configurable_.push_back(s);
  ++version_;
  return std::nullopt;
}

std::optional<Fault> Scopes::remove(const std::vector<std::string> &scopes) {
  for (const auto &s : scopes) {
    if (contains(fixed_, s))
      return onvif_fault(FaultCode::Sender, "OperationProhibited", "FixedScope", "'" + s + "' is a fixed scope");
    if (!contains(configurable_, s))
      return onvif_fault(FaultCode::Sender, "InvalidArgVal", "NoScope", "no scope '" + s + "'");
  }
  std::erase_if(configurable_, [&](const std::string &s) { return contains(scopes, s); });
  ++version_;
  return std::nullopt;
}

}  // namespace kolm::service
