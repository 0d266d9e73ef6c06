// SPDX-License-Identifier: LGPL-2.1-or-later
// A listening TCP socket on a loopback address and a port the system
// chooses, for a test's consumer that the service connects to.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

class Listener {
 public:
  explicit Listener(const char *address = "127.0.0.1", int backlog = 16) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    ok_ = bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd_, backlog) == 0;
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    url_ = std::string("http://") + address + ":" + std::to_string(port_) + "/notify";
  }
  ~Listener() { close(fd_); }
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;
  bool ok() const { return ok_; }
  int fd() const { return fd_; }
  int port() const { return port_; }
  // http://address:port/notify
  const std::string &url() const { return url_; }
  // The accepted connection's descriptor, or -1 when none came in time.
  int accept_within(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return -1;
    return accept(fd_, nullptr, nullptr);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::string url_;
};
