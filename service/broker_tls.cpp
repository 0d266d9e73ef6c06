// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/broker_tls.h"

#include <glib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace kolm::service {

namespace {

// Builds the OpenSSL context for one broker connection and turns a failed certificate check into a
// short text. make loads the CA, certificate and key files, sets the host to verify and registers
// the callbacks verify and info. Both callbacks find their BrokerTls through the context's app
// data: info sets SNI as a handshake starts, verify stores the reason for a failure.
// broker_tls_check runs the same make for its errors alone and drops the context.
std::string openssl_error() {
  // The newest entry is the one reported; the queue is then emptied so that a later failure cannot
  // show this one's text.
  unsigned long e = ERR_peek_last_error();
  char text[256] = "";
  if (e) ERR_error_string_n(e, text, sizeof text);
  ERR_clear_error();
  return text;
}

// The check that failed, in the words the dashboard shows.
const char *failed_check(int error) {
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return "unknown CA";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "name mismatch";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "not yet valid";
    default:
      return "not verified";
  }
}

// A key with a passphrase is refused rather than asked for on a terminal.
int no_passphrase(char *, int, int, void *) { return 0; }

}  // namespace

// Returns null on failure, and t's destructor then frees a half-configured context.
std::unique_ptr<BrokerTls> BrokerTls::make(const BrokerTlsFiles &files, const std::string &host, std::string *error) {
  std::unique_ptr<BrokerTls> t(new BrokerTls());
  t->host_ = host;
  t->host_is_name_ = !g_hostname_is_ip_address(host.c_str());
  t->ctx_ = SSL_CTX_new(TLS_client_method());
  auto fail = [&](const std::string &what) {
    if (error) *error = what + (what.empty() ? "" : ": ") + openssl_error();
    return nullptr;
  };
  if (!t->ctx_) return fail("cannot make a TLS context");
  SSL_CTX *ctx = t->ctx_;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_default_passwd_cb(ctx, no_passphrase);
  // A given CA file replaces the system's store; the two are not combined.
  if (!files.ca_file.empty()) {
    if (SSL_CTX_load_verify_locations(ctx, files.ca_file.c_str(), nullptr) != 1)
      return fail("cannot read the CA file " + files.ca_file);
  } else if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    return fail("cannot read the system's CA store");
  }
  if (!files.cert_file.empty() && SSL_CTX_use_certificate_chain_file(ctx, files.cert_file.c_str()) != 1)
    return fail("cannot read the certificate " + files.cert_file);
  if (!files.key_file.empty()) {
    if (SSL_CTX_use_PrivateKey_file(ctx, files.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
      return fail("cannot read the key " + files.key_file + " (a key with a passphrase is not supported)");
    if (SSL_CTX_check_private_key(ctx) != 1)
      return fail("the key " + files.key_file + " does not belong to the certificate " + files.cert_file);
  }
  X509_VERIFY_PARAM *param = SSL_CTX_get0_param(ctx);
  // A name and an address are matched against different certificate entries, so host_is_name_
  // picks the setter; it later decides on SNI as well.
  int set = t->host_is_name_ ? X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size())
                             : X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  if (set != 1) return fail("cannot verify the host '" + host + "'");
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &BrokerTls::verify);
  SSL_CTX_set_info_callback(ctx, &BrokerTls::info);
  // The callbacks get a raw pointer: the object lives on the heap, so its address stays the same
  // when the unique_ptr is moved to the caller.
  SSL_CTX_set_app_data(ctx, t.get());
  return t;
}

BrokerTls::~BrokerTls() {
  if (ctx_) {
    // libmosquitto may hold a reference of its own a little longer.
    SSL_CTX_set_app_data(ctx_, nullptr);
    // verify and info test the app data for null, so a handshake on a context that outlives this
    // object does not reach freed memory.
    SSL_CTX_set_info_callback(ctx_, nullptr);
    SSL_CTX_free(ctx_);
  }
}

// Runs during chain verification with ok 0 for a failed check. Returning ok unchanged keeps the
// failure fatal; only the first one is stored, until reset clears it.
int BrokerTls::verify(int ok, X509_STORE_CTX *store) {
  if (ok) return ok;
  auto *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto *self = ssl ? static_cast<BrokerTls *>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl))) : nullptr;
  if (self && self->failure_.empty()) {
    int e = X509_STORE_CTX_get_error(store);
    self->failure_ = std::string(failed_check(e)) + " (" + X509_verify_cert_error_string(e) + ")";
  }
  return ok;
}

void BrokerTls::info(const SSL *ssl, int where, int) {
  // The start of the handshake is early enough for the name to go into the ClientHello.
  if (!(where & SSL_CB_HANDSHAKE_START)) return;
  auto *self = static_cast<BrokerTls *>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  // libmosquitto names the address it was given; a broker behind a name
  // expects that name.
  if (self && self->host_is_name_) SSL_set_tlsext_host_name(const_cast<SSL *>(ssl), self->host_.c_str());
}

std::optional<std::string> broker_tls_check(const BrokerTlsFiles &files) {
  // True when exactly one of the two is given; neither or both pass.
  if (files.key_file.empty() != files.cert_file.empty())
    return std::string("--broker-cert and --broker-key go together");
  std::string error;
  // No connection is made, so the host is only a valid name to get through make.
  if (!BrokerTls::make(files, "localhost", &error)) return error;
  return std::nullopt;
}

}  // namespace kolm::service
