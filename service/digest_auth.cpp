// SPDX-License-Identifier: LGPL-2.1-or-later
// HTTP Digest on /kolm/*, the pages and SOAP, with nonces that resist
// replay. libsoup's Digest
// domain checks the response against the password, but issues nonces a
// client could guess and accepts any nonce and any count again and again.
// Here its challenge carries a nonce from DigestNonces, and a request whose
// response is right but whose nonce is unknown, expired or already used
// with that count is answered 401 with stale=true and a new nonce, so an
// honest client signs again and a replayed request does nothing.
//
// qop=auth covers the method and the URI, not the body: a party that can
// change a request in flight can still change its body. On a network that
// is not trusted, put TLS in front.
#include "service/server_impl.h"

namespace kolm::service {

namespace {

constexpr char kNonceKey[] = "kolm-digest-nonce";
constexpr char kCountKey[] = "kolm-digest-nc";
constexpr char kStaleKey[] = "kolm-digest-stale";

}  // namespace

char *Server::Impl::digest_password(SoupServerMessage *msg, const char *username) {
  if (g_strcmp0(username, options.user.c_str()) != 0) return nullptr;
  const char *header =
      soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Authorization");
  bool fresh = false;
  if (header && g_str_has_prefix(header, "Digest ")) {
    GHashTable *params = soup_header_parse_param_list(header + 7);
    const char *nonce = params ? static_cast<const char *>(g_hash_table_lookup(params, "nonce")) : nullptr;
    const char *nc = params ? static_cast<const char *>(g_hash_table_lookup(params, "nc")) : nullptr;
    guint64 count = 0;
    if (nonce && nc && g_ascii_string_to_unsigned(nc, 16, 1, G_MAXUINT32, &count, nullptr) &&
        digest_nonces.fresh(nonce, count, now_us())) {
      fresh = true;
      g_object_set_data_full(G_OBJECT(msg), kNonceKey, g_strdup(nonce), g_free);
      g_object_set_data_full(G_OBJECT(msg), kCountKey, g_memdup2(&count, sizeof count), g_free);
    }
    if (params) soup_header_free_param_list(params);
  }
  if (!fresh) g_object_set_data(G_OBJECT(msg), kStaleKey, GINT_TO_POINTER(1));
  // libsoup checks the response with this; the nonce is judged after.
  return soup_auth_domain_digest_encode_password(username, "kolm-eventd", options.password.c_str());
}

void Server::Impl::digest_challenge(SoupServerMessage *msg, bool stale) {
  std::string challenge = "Digest realm=\"kolm-eventd\", nonce=\"" + digest_nonces.issue(now_us()) +
                          "\", qop=\"auth\", algorithm=MD5" + (stale ? ", stale=true" : "");
  SoupMessageHeaders *h = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(h, "WWW-Authenticate", challenge.c_str());
  soup_server_message_set_status(msg, SOUP_STATUS_UNAUTHORIZED, nullptr);
}

bool Server::Impl::digest_accepted(SoupServerMessage *msg) {
  const char *nonce = static_cast<const char *>(g_object_get_data(G_OBJECT(msg), kNonceKey));
  const guint64 *count = static_cast<const guint64 *>(g_object_get_data(G_OBJECT(msg), kCountKey));
  if (g_object_get_data(G_OBJECT(msg), kStaleKey) || !nonce || !count) return false;
  digest_nonces.used(nonce, *count);
  return true;
}

// On got-headers, after libsoup's authentication.
void Server::Impl::digest_checked(SoupServerMessage *msg) {
  if (!json_auth || !soup_auth_domain_covers(json_auth, msg)) return;
  guint status = soup_server_message_get_status(msg);
  // libsoup's challenge (or none, for a right response on a stale nonce)
  // is replaced by one with a nonce of ours.
  if (status == SOUP_STATUS_UNAUTHORIZED) return digest_challenge(msg, false);
  if (!digest_accepted(msg)) return digest_challenge(msg, true);
}

// SOAP requests are outside libsoup's domain: whether an operation needs
// credentials at all is known only once its body is read. The same
// domain and nonces judge the Authorization header here.
Server::Impl::SoapDigest Server::Impl::soap_digest(SoupServerMessage *msg) {
  if (!soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Authorization"))
    return SoapDigest::None;
  char *user = soup_auth_domain_accepts(json_auth, msg);
  bool accepted = user && digest_accepted(msg);
  if (!accepted) digest_challenge(msg, user != nullptr);
  g_free(user);
  return accepted ? SoapDigest::Accepted : SoapDigest::Refused;
}

}  // namespace kolm::service
