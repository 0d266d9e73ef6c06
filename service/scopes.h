// SPDX-License-Identifier: LGPL-2.1-or-later
// The device's discovery scopes: fixed ones the device is (its profile,
// hardware and name) and configurable ones (--scope, SetScopes, AddScopes),
// held in memory only. Probe matching reads them from here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "service/fault.h"

namespace kolm::service {

class Scopes {
 public:
  // Configurable scopes at most, and the longest scope URI.
  static constexpr size_t kMaxConfigurable = 64;
  static constexpr size_t kMaxLength = 1024;

  Scopes();

  const std::vector<std::string> &fixed() const { return fixed_; }
  const std::vector<std::string> &configurable() const { return configurable_; }
  // Fixed first, then configurable, each once.
  std::vector<std::string> all() const;
  // Bumped by every change, for discovery's MetadataVersion.
  unsigned version() const { return version_; }

  // Each returns the fault and changes nothing when a scope is refused.
  std::optional<Fault> set(const std::vector<std::string> &scopes);
  std::optional<Fault> add(const std::vector<std::string> &scopes);
  std::optional<Fault> remove(const std::vector<std::string> &scopes);

  // Why a text is not a scope URI, or nullopt when it is one.
  static std::optional<std::string> invalid(const std::string &scope);

 private:
  std::optional<Fault> check(const std::vector<std::string> &scopes, size_t keeping) const;
  std::vector<std::string> fixed_;
  std::vector<std::string> configurable_;
  unsigned version_ = 0;
};

}  // namespace kolm::service
