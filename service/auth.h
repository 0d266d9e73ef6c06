// SPDX-License-Identifier: LGPL-2.1-or-later
// WS-Security UsernameToken with PasswordDigest: the digest, a Created time
// close to ours and a nonce not seen before. The password is kept only to
// compute digests and is never written anywhere.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>

#include "service/fault.h"
#include "service/soap_reader.h"

namespace kolm::service {

class Authenticator {
 public:
  static constexpr int64_t kWindowUs = int64_t{5} * 60 * 1000000;
  // Longer nonces are refused (clients send 16 to 32 bytes).
  static constexpr size_t kMaxNonceBytes = 64;

  Authenticator(std::string user, std::string password, size_t replay_capacity = 4096);
  // nullopt when the token is good; the nonce is then remembered.
  std::optional<Fault> check(const std::optional<UsernameToken> &token, int64_t now_us);

 private:
  std::string user_;
  std::string password_;
  size_t capacity_;
  // The remembered nonces by their Created time, oldest first. A full
  // cache forgets its oldest and from then on refuses every token created
  // no later than that (horizon_): a forgotten nonce can never come back.
  std::multimap<int64_t, std::string> by_created_;
  std::unordered_set<std::string> seen_;
  int64_t horizon_ = INT64_MIN;
};

// Base64(SHA-1(nonce bytes + created + password)); empty when the nonce is
// not base64.
std::string password_digest(const std::string &nonce_base64, const std::string &created,
                            const std::string &password);

}  // namespace kolm::service
