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
  Resource  // wsrf-rw: WS-ResourceFramework ResourceUnknownFault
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
};

inline Fault onvif_fault(FaultCode code, std::string subcode, std::string reason) {
  return Fault{code, FaultSpace::Onvif, std::move(subcode), std::move(reason), {}};
}
inline Fault onvif_fault(FaultCode code, std::string subcode, std::string inner_subcode, std::string reason,
                         std::string hint = {}) {
  return Fault{code, FaultSpace::Onvif, std::move(subcode), std::move(reason), std::move(hint),
               std::move(inner_subcode)};
}
// WS-BaseNotification faults: Sender, the fault name as subcode and as the
// Detail element.
inline Fault notify_fault(std::string name, std::string reason, std::string hint = {}) {
  return Fault{FaultCode::Sender, FaultSpace::Notify, std::move(name), std::move(reason), std::move(hint)};
}
inline Fault resource_unknown_fault(std::string reason) {
  return Fault{FaultCode::Sender, FaultSpace::Resource, "ResourceUnknownFault", std::move(reason), {}};
}

// HTTP status that carries a fault: 400 for the sender's faults, 500 for ours.
inline unsigned fault_http_status(const Fault &f) {
  return f.code == FaultCode::Receiver ? 500 : 400;
}

}  // namespace kolm::service
