// SPDX-License-Identifier: LGPL-2.1-or-later
// The WS-Addressing Action of each operation's response: the wsaw:Action
// of its WSDL output message, or the default action WS-Addressing derives
// (namespace/port type/output name) where the WSDL names none.
#pragma once

#include "service/soap_reader.h"

namespace kolm::service {

const char *response_action(Operation op);

}  // namespace kolm::service
