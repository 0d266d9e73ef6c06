// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/digest_nonces.h"

#include <sys/random.h>

#include <cstdio>

namespace kolm::service {

// Keeps each issued nonce in a map with its issue time and highest accepted count, and in a queue
// by age. issue() fills both, then prunes. fresh() only judges a count, so used() must follow an
// accepted request to raise last_nc.
void DigestNonces::prune(int64_t now_us) {
  while (!order_.empty()) {
    auto it = nonces_.find(order_.front());
    bool expired = it == nonces_.end() || it->second.issued_us < now_us - kLifetimeUs;
    if (!expired && order_.size() <= kMaxNonces) break;
    if (it != nonces_.end()) nonces_.erase(it);
    order_.pop_front();
  }
}

std::string DigestNonces::issue(int64_t now_us) {
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom may give fewer bytes than asked, or -1 when a signal interrupts it, so the loop runs
  // until all 16 are filled.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  char hex[2 * sizeof bytes + 1];
  for (size_t i = 0; i < sizeof bytes; ++i) std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
  std::string nonce(hex, 2 * sizeof bytes);
  nonces_[nonce] = Entry{now_us, 0};
  order_.push_back(nonce);
  prune(now_us);
  return nonce;
}

bool DigestNonces::fresh(const std::string &nonce, uint64_t nc, int64_t now_us) {
  prune(now_us);
  auto it = nonces_.find(nonce);
  return it != nonces_.end() && nc > it->second.last_nc;
}

void DigestNonces::used(const std::string &nonce, uint64_t nc) {
  auto it = nonces_.find(nonce);
  if (it != nonces_.end() && nc > it->second.last_nc) it->second.last_nc = nc;
}

}  // namespace kolm::service
