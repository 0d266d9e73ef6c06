// SPDX-License-Identifier: LGPL-2.1-or-later
// XML namespaces of the SOAP messages the service reads and writes.
#pragma once

namespace kolm::service::ns {

// Holds the namespace URIs and action strings as shared constants, so that the parts of the
// service use identical text. XML compares namespaces character by character and nothing is
// fetched from them, so a changed slash or letter makes a different namespace.
inline constexpr char kSoap[] = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr char kSoap11[] = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr char kAddressing[] = "http://www.w3.org/2005/08/addressing";
inline constexpr char kWsse[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline constexpr char kWsu[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
// Not an element namespace but the value of a password's Type attribute, marking it as a digest.
inline constexpr char kPasswordDigest[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";
inline constexpr char kDevice[] = "http://www.onvif.org/ver10/device/wsdl";
inline constexpr char kEvents[] = "http://www.onvif.org/ver10/events/wsdl";
inline constexpr char kMedia[] = "http://www.onvif.org/ver10/media/wsdl";
inline constexpr char kSchema[] = "http://www.onvif.org/ver10/schema";
inline constexpr char kError[] = "http://www.onvif.org/ver10/error";
inline constexpr char kWsnt[] = "http://docs.oasis-open.org/wsn/b-2";
inline constexpr char kWstop[] = "http://docs.oasis-open.org/wsn/t-1";
inline constexpr char kWsrfBf[] = "http://docs.oasis-open.org/wsrf/bf-2";
inline constexpr char kWsrfR[] = "http://docs.oasis-open.org/wsrf/r-2";
inline constexpr char kXsd[] = "http://www.w3.org/2001/XMLSchema";

// WS-Addressing actions of the responses.
inline constexpr char kActionPrefixEvents[] = "http://www.onvif.org/ver10/events/wsdl/";
// A complete action, unlike the prefix above, which ends in a slash and needs a name after it.
inline constexpr char kActionNotify[] = "http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify";

}  // namespace kolm::service::ns
