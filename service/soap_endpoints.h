// SPDX-License-Identifier: LGPL-2.1-or-later
// What the SOAP operations' handlers take: the request read and checked,
// its message and the server that answers it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/operations.h"
#include "service/server_impl.h"

namespace kolm::service {

struct OperationCall {
  Server::Impl &impl;
  SoupServerMessage *msg;
  Request &req;
  std::string_view path;
  int64_t now;
  // Operations of the subscription family: the subscription at the path.
  Subscription *subscription = nullptr;

  // Where the client reached the service; worked out on first use, since
  // most answers do not name it.
  const ServiceAddress &where() {
    if (!where_) where_ = impl.service_address(msg);
    return *where_;
  }

  // Answers with the operation's response body, in an envelope with its
  // action.
  void ok(const std::string &body) const { impl.ok(msg, req, body); }
  void fault(const Fault &f) const { respond_fault(msg, f); }

  std::optional<ServiceAddress> where_{};  // where()'s, once worked out
};

}  // namespace kolm::service
