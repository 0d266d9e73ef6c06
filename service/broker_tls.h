// SPDX-License-Identifier: LGPL-2.1-or-later
// TLS for mqtts brokers: an OpenSSL context per connection, handed to
// libmosquitto (MOSQ_OPT_SSL_CTX), that always verifies the broker's
// certificate, its host name or IP address included, against
// --broker-ca-file or the system's CA store, TLS 1.2 or newer, with the
// client certificate of --broker-cert/--broker-key when given.
//
// The context is ours rather than libmosquitto's own because the service
// resolves names itself (libmosquitto would block the main loop doing it)
// and connects to an address: the name to verify and to send as SNI is the
// configured one, which libmosquitto never sees. It also lets the
// connection say which check failed.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <optional>
#include <string>

namespace kolm::service {

struct BrokerTlsFiles {
  std::string ca_file;  // PEM; empty: the system's CA store
  std::string cert_file, key_file;
};

// Whether the files load (and the key fits the certificate); the error
// names the file. Checked once when the service starts.
std::optional<std::string> broker_tls_check(const BrokerTlsFiles &files);

// One connection's context, verifying `host` (a name or an IP address).
class BrokerTls {
 public:
  static std::unique_ptr<BrokerTls> make(const BrokerTlsFiles &files, const std::string &host, std::string *error);
  ~BrokerTls();
  BrokerTls(const BrokerTls &) = delete;
  BrokerTls &operator=(const BrokerTls &) = delete;

  SSL_CTX *context() const { return ctx_; }
  // Before each handshake: forget the last one's failure.
  void reset() { failure_.clear(); }
  // Why the last handshake's verification failed ("unknown CA: …",
  // "name mismatch: …", "expired: …"); empty when it did not.
  const std::string &failure() const { return failure_; }

 private:
  BrokerTls() = default;
  static int verify(int ok, X509_STORE_CTX *store);
  static void info(const SSL *ssl, int where, int ret);

  SSL_CTX *ctx_ = nullptr;
  std::string host_;
  bool host_is_name_ = false;
  std::string failure_;
};

}  // namespace kolm::service
