// SPDX-License-Identifier: LGPL-2.1-or-later
// What the SOAP operations' handlers take: the request read and checked,
// its message and the server that answers it.
#pragma once

#include <string>

#include "service/operations.h"
#include "service/server_impl.h"

namespace kolm::service {

struct OperationCall {
  Server::Impl &impl;
  SoupServerMessage *msg;
  Request &req;
  const std::string &path;
  ServiceAddress where;
  int64_t now;
  // Operations of the subscription family: the subscription at the path.
  Subscription *subscription = nullptr;

  // Answers with the operation's response body, in an envelope with its
  // action.
  void ok(const std::string &body) const { impl.ok(msg, req, body); }
  void fault(const Fault &f) const { respond_fault(msg, f); }
};

}  // namespace kolm::service
