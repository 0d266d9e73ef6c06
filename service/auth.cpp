// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/auth.h"

#include <glib.h>

#include <algorithm>
#include <utility>

#include "service/names.h"

namespace kolm::service {

namespace {

Fault not_authorized(std::string reason) {
  return onvif_fault(FaultCode::Sender, "NotAuthorized", std::move(reason));
}

// Compares the SHA-256 digests of the two texts, all 32 bytes every time:
// neither the place of the first difference nor a length shows in the time.
bool equal_in_constant_time(const std::string &a, const std::string &b) {
  guint8 da[32], db[32];
  for (auto [text, out] : {std::pair{&a, da}, std::pair{&b, db}}) {
    GChecksum *sha = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sha, reinterpret_cast<const guchar *>(text->data()), text->size());
    gsize n = 32;
    g_checksum_get_digest(sha, out, &n);
    g_checksum_free(sha);
  }
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < sizeof da; ++i) diff = diff | static_cast<unsigned char>(da[i] ^ db[i]);
  return diff == 0;
}

bool is_base64(const std::string &s) {
  if (s.empty() || s.size() % 4) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool pad = c == '=' && i >= s.size() - 2;
    if (!g_ascii_isalnum(c) && c != '+' && c != '/' && !pad) return false;
  }
  return true;
}

}  // namespace

std::string password_digest(const std::string &nonce_base64, const std::string &created,
                            const std::string &password) {
  if (!is_base64(nonce_base64)) return {};
  gsize nonce_len = 0;
  guchar *nonce = g_base64_decode(nonce_base64.c_str(), &nonce_len);
  GChecksum *sha = g_checksum_new(G_CHECKSUM_SHA1);
  g_checksum_update(sha, nonce, nonce_len);
  g_checksum_update(sha, reinterpret_cast<const guchar *>(created.data()), created.size());
  g_checksum_update(sha, reinterpret_cast<const guchar *>(password.data()), password.size());
  guint8 digest[20];
  gsize digest_len = sizeof digest;
  g_checksum_get_digest(sha, digest, &digest_len);
  g_checksum_free(sha);
  g_free(nonce);
  gchar *b64 = g_base64_encode(digest, digest_len);
  std::string out = b64;
  g_free(b64);
  return out;
}

Authenticator::Authenticator(std::string user, std::string password, size_t replay_capacity)
    : user_(std::move(user)), password_(std::move(password)), capacity_(replay_capacity) {}

std::optional<Fault> Authenticator::check(const std::optional<UsernameToken> &token, int64_t now_us) {
  if (!token) return not_authorized("a WS-Security UsernameToken is required");
  if (token->password_type != ns::kPasswordDigest)
    return not_authorized("the UsernameToken needs a PasswordDigest");
  if (token->nonce.empty() || token->created.empty())
    return not_authorized("the UsernameToken needs a Nonce and a Created time");
  // Base64 of kMaxNonceBytes, padded.
  if (token->nonce.size() > (kMaxNonceBytes + 2) / 3 * 4)
    return not_authorized("the nonce is longer than " + std::to_string(kMaxNonceBytes) + " bytes");
  auto created = parse_date_time(token->created);
  if (!created) return not_authorized("the Created time is not a time");
  if (*created < now_us - kWindowUs || *created > now_us + kWindowUs)
    return not_authorized("the Created time is more than 5 minutes away from the device's time");
  std::string expected = password_digest(token->nonce, token->created, password_);
  // Same answer for a wrong user and a wrong password.
  if (expected.empty() || !equal_in_constant_time(token->username, user_) ||
      !equal_in_constant_time(token->password, expected))
    return not_authorized("unknown user or wrong password");

  // Nonces older than the window cannot come back (their Created would be
  // refused), so they leave the cache first.
  while (!by_created_.empty() && by_created_.begin()->first < now_us - kWindowUs) {
    seen_.erase(by_created_.begin()->second);
    by_created_.erase(by_created_.begin());
  }
  if (*created <= horizon_)
    return not_authorized("the Created time is older than the nonces the device still remembers; sign again");
  // Remembered by its bytes, not its text: base64 ignores the spare low bits
  // of the last character, so several texts carry the same nonce. And with
  // its Created time: the digest covers both, so a token seen on the wire
  // cannot come back with another time, while a client that repeats its
  // nonce from one request to the next (onvif-util does) still signs each
  // request anew.
  gsize raw_len = 0;
  guchar *raw = g_base64_decode(token->nonce.c_str(), &raw_len);
  std::string nonce(reinterpret_cast<const char *>(raw), raw_len);
  g_free(raw);
  nonce.append(reinterpret_cast<const char *>(&*created), sizeof *created);
  if (seen_.count(nonce)) return not_authorized("the nonce was used before with this Created time");
  if (by_created_.size() >= capacity_) {
    // Full of nonces still inside the window: forget the oldest, and refuse
    // from now on whatever was created no later than it.
    horizon_ = std::max(horizon_, by_created_.begin()->first);
    seen_.erase(by_created_.begin()->second);
    by_created_.erase(by_created_.begin());
    if (*created <= horizon_)
      return not_authorized("the Created time is older than the nonces the device still remembers; sign again");
  }
  seen_.insert(nonce);
  by_created_.emplace(*created, std::move(nonce));
  return std::nullopt;
}

}  // namespace kolm::service
