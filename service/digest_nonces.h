// SPDX-License-Identifier: LGPL-2.1-or-later
// Server nonces for HTTP Digest on /kolm/*: random, issued by the service,
// valid for a few minutes, and each nonce count accepted once and only in
// increasing order, so that a request seen on the wire cannot be sent
// again. libsoup's Digest domain checks the response but neither the
// nonce nor its count.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

namespace kolm::service {

class DigestNonces {
 public:
  static constexpr int64_t kLifetimeUs = int64_t{5} * 60 * 1000000;
  // Nonces kept at most; a client whose nonce was forgotten is asked to
  // authenticate again (stale).
  static constexpr size_t kMaxNonces = 1024;

  // A new nonce (32 hex digits from the system's random source).
  std::string issue(int64_t now_us);
  // True when the nonce is one of ours, still valid, and the count is
  // above every count accepted with it so far.
  bool fresh(const std::string &nonce, uint64_t nc, int64_t now_us);
  // The request with this nonce and count was accepted.
  void used(const std::string &nonce, uint64_t nc);

 private:
  struct Entry {
    int64_t issued_us = 0;
    uint64_t last_nc = 0;
  };
  void prune(int64_t now_us);
  std::deque<std::string> order_;  // oldest first
  std::unordered_map<std::string, Entry> nonces_;
};

}  // namespace kolm::service
