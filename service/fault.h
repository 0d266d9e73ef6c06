// SPDX-License-Identifier: LGPL-2.1-or-later
// A SOAP 1.2 fault as the service answers it.
#pragma once

#include <string>

namespace kolm::service {

enum class FaultCode { Sender, Receiver, VersionMismatch, MustUnderstand };

// Namespaces of the fault subcodes the service uses.
enum class FaultSpace {
  Onvif,    // ter: ONVIF errors (WellFormed, InvalidArgVal, NotAuthorized, ...)
  Notify,   // wsnt: WS-BaseNotification faults
  Resource,  // wsrf-r: WS-ResourceFramework ResourceUnknownFault
  Events     // tev: the event service's own faults (PullMessagesFaultResponse)
};

struct Fault {
  FaultCode code = FaultCode::Sender;
  FaultSpace space = FaultSpace::Onvif;
  std::string subcode;  // local name, e.g. "WellFormed", "InvalidFilterFault"
  std::string reason;   // the Reason text
  std::string hint;     // optional: written as the fault's Description
  // ONVIF faults of two levels: the second subcode, e.g. "InvalidAddress"
  // under "InvalidArgVal". Empty for one level.
  std::string inner_subcode = {};
  // Elements the Detail carries beyond Timestamp and Description (e.g.
  // MinimumTime), already XML with the envelope's prefixes.
  std::string detail = {};
};

inline Fault onvif_fault(FaultCode code, std::string subcode, std::string reason) {
  return Fault{code, FaultSpace::Onvif, std::move(subcode), std::move(reason), {}, {}};
}
inline Fault onvif_fault(FaultCode code, std::string subcode, std::string inner_subcode, std::string reason,
                         std::string hint = {}) {
  return Fault{code, FaultSpace::Onvif, std::move(subcode), std::move(reason), std::move(hint),
               std::move(inner_subcode)};
}
// The event service's faults (WS-BaseNotification, WS-ResourceFramework and
// its own) are env:Receiver faults, as ONVIF Core asks of every fault an
// event service sends; the fault name is the subcode and the Detail element.
inline Fault notify_fault(std::string name, std::string reason, std::string hint = {}) {
  return Fault{FaultCode::Receiver, FaultSpace::Notify, std::move(name), std::move(reason), std::move(hint), {}};
}
inline Fault resource_unknown_fault(std::string reason) {
  return Fault{FaultCode::Receiver, FaultSpace::Resource, "ResourceUnknownFault", std::move(reason), {}, {}};
}

// HTTP status that carries a fault, as the SOAP 1.2 HTTP binding maps the
// fault code: 400 for env:Sender, 500 for every other code.
inline unsigned fault_http_status(const Fault &f) {
  return f.code == FaultCode::Sender ? 400 : 500;
}

}  // namespace kolm::service
