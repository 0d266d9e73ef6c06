// SPDX-License-Identifier: LGPL-2.1-or-later
#include "kolm.h"
#include "service/soap_writer.h"

#include <glib.h>

#include <ctime>

#include "service/names.h"

namespace kolm::service {

namespace {

// Starts with its own space, so calls can be chained straight after an element name or another
// attribute. Only the value is escaped; the name goes out as given and must already be a valid XML
// name.
void attr(std::string &out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  xml_escape_append(out, value);
  out += '"';
}

// An empty list writes nothing at all, not even an empty element. The element name is local,
// without its tt: prefix, and is written unescaped.
void items(std::string &out, const char *element, const SimpleItems &list) {
  if (list.empty()) return;
  out += "<tt:";
  out += element;
  out += '>';
  for (const auto &[name, value] : list) {
    out += "<tt:SimpleItem";
    attr(out, "Name", name);
    attr(out, "Value", value);
    out += "/>";
  }
  out += "</tt:";
  out += element;
  out += '>';
}

// The returned text carries the s: prefix, so it is only valid inside an envelope whose opening
// tag binds that prefix, as envelope_open does.
const char *fault_code_name(FaultCode c) {
  switch (c) {
    case FaultCode::Sender: return "s:Sender";
    case FaultCode::Receiver: return "s:Receiver";
    case FaultCode::VersionMismatch: return "s:VersionMismatch";
    case FaultCode::MustUnderstand: return "s:MustUnderstand";
  }
  // Reached only by a value outside the enumerators. With no default case, a compiler can still
  // warn when a new code is not handled above.
  return "s:Sender";
}

// Each prefix here must also be declared in envelope_open, or the fault's subcode and Detail
// element would use an unbound prefix.
const char *fault_prefix(FaultSpace s) {
  switch (s) {
    case FaultSpace::Onvif: return "ter";
    case FaultSpace::Notify: return "wsnt";
    case FaultSpace::Resource: return "wsrf-r";
    case FaultSpace::Events: return "tev";
  }
  return "ter";
}

}  // namespace

void xml_element_append(std::string &out, std::string_view qname, std::string_view text) {
  out += '<';
  out += qname;
  out += '>';
  xml_escape_append(out, text);
  out += "</";
  out += qname;
  out += '>';
}

// Copies unchanged runs whole and breaks them only at a character that needs replacing. For "a<b"
// it appends "a" and "&lt;" at i = 1, sets start to 2, and the last append adds "b". The text must
// not be a view into out, since appending can move out's buffer.
void xml_escape_append(std::string &out, std::string_view text) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Null means keep the character in the current run; an empty string means drop it.
    const char *rep = nullptr;
    switch (text[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&quot;"; break;
      // Line breaks and tabs become character references because a parser turns literal ones in an
      // attribute value into spaces, and a literal carriage return in text into a line feed.
      case '\n': rep = "&#10;"; break;
      case '\r': rep = "&#13;"; break;
      case '\t': rep = "&#9;"; break;
      default:
        // Control characters cannot be written in XML 1.0 at all.
        if (static_cast<unsigned char>(text[i]) < 0x20) rep = "";
        break;
    }
    if (rep) {
      out.append(text.data() + start, i - start);
      out += rep;
      start = i + 1;
    }
  }
  out.append(text.data() + start, text.size() - start);
}

std::string format_utc(int64_t unix_us, bool milliseconds) {
  // gmtime_r and the digits written out: a GDateTime and its formatter (or
  // printf) cost a good part of a broker message.
  int64_t seconds = unix_us / 1000000;
  struct tm t;
  time_t at = static_cast<time_t>(seconds);
  // The bounds keep the year within the template's four digits. A time outside them gives this
  // fixed text, without a fraction even when milliseconds were asked for.
  if (seconds < -62135596800 || seconds > 253402300799 || !gmtime_r(&at, &t)) return "1970-01-01T00:00:00Z";
  char text[] = "0000-00-00T00:00:00.000Z";
  auto digits = [&text](int at, int value, int n) {
    // Fills n places from the right, padding with zeros: digits(5, 3, 2) puts '3' at index 6 and
    // '0' at index 5.
    for (int i = n - 1; i >= 0; --i, value /= 10) text[at + i] = static_cast<char>('0' + value % 10);
  };
  digits(0, t.tm_year + 1900, 4);
  digits(5, t.tm_mon + 1, 2);
  digits(8, t.tm_mday, 2);
  digits(11, t.tm_hour, 2);
  digits(14, t.tm_min, 2);
  digits(17, t.tm_sec, 2);
  if (!milliseconds) return std::string(text, 19) + 'Z';
  // For 1234567 microseconds this is 1234 % 1000 = 234, after the whole second written above.
  int ms = static_cast<int>((unix_us / 1000) % 1000);
  digits(20, ms < 0 ? 0 : ms, 3);
  // sizeof counts the terminating NUL, which must stay out of the string.
  return std::string(text, sizeof text - 1);
}

namespace {

// The envelope's opening tag with every namespace an answer uses: the same
// bytes for every answer, written once.
const std::string &envelope_open() {
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static const std::string open = [] {
    static constexpr const char *kDeclarations[][2] = {
        {"xmlns:s", ns::kSoap},
        {"xmlns:wsa", ns::kAddressing},
        {"xmlns:tds", ns::kDevice},
        {"xmlns:tev", ns::kEvents},
        {"xmlns:trt", ns::kMedia},
        {"xmlns:tt", ns::kSchema},
        {"xmlns:ter", ns::kError},
        {"xmlns:wsnt", ns::kWsnt},
        {"xmlns:wstop", ns::kWstop},
        {"xmlns:wsrf-bf", ns::kWsrfBf},
        {"xmlns:wsrf-r", ns::kWsrfR},
        {"xmlns:xsd", ns::kXsd},
        {"xmlns:" KOLM_TOPIC_PREFIX_ONVIF, KOLM_TOPIC_NAMESPACE_ONVIF},
        {"xmlns:" KOLM_TOPIC_PREFIX_VENDOR, KOLM_TOPIC_NAMESPACE_VENDOR},
    };
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<s:Envelope";
    for (const auto &[name, value] : kDeclarations) attr(out, name, value);
    out += '>';
    return out;
  }();
  return open;
}

}  // namespace

// The body is inserted unescaped, so it must already be well-formed XML; action and relates_to are
// escaped here. The Header is left out when both are empty.
std::string soap_envelope(std::string_view body, std::string_view action, std::string_view relates_to) {
  const std::string &open = envelope_open();
  std::string out;
  // The 128 spare bytes cover the fixed tags, 108 bytes with both header fields. Escaping may need
  // more, and the string then simply grows.
  out.reserve(open.size() + body.size() + action.size() + relates_to.size() + 128);
  out += open;
  if (!action.empty() || !relates_to.empty()) {
    out += "<s:Header>";
    if (!action.empty()) {
      out += "<wsa:Action>";
      xml_escape_append(out, action);
      out += "</wsa:Action>";
    }
    if (!relates_to.empty()) {
      out += "<wsa:RelatesTo>";
      xml_escape_append(out, relates_to);
      out += "</wsa:RelatesTo>";
    }
    out += "</s:Header>";
  }
  out += "<s:Body>";
  out += body;
  out += "</s:Body></s:Envelope>\n";
  return out;
}

// The subcodes and fault.detail go in as they are, so they must already be valid XML, while reason
// and hint are escaped. Outside FaultSpace::Onvif the subcode also names the Detail element, so it
// must not be empty there.
std::string soap_fault_envelope(const Fault &fault, int64_t now_us) {
  std::string body = "<s:Fault><s:Code><s:Value>";
  body += fault_code_name(fault.code);
  body += "</s:Value>";
  if (!fault.subcode.empty()) {
    body += "<s:Subcode><s:Value>";
    body += fault_prefix(fault.space);
    body += ':';
    body += fault.subcode;
    body += "</s:Value>";
    // The inner subcode nests inside the outer one and shares its prefix, so it is written only
    // when there is an outer subcode.
    if (!fault.inner_subcode.empty()) {
      body += "<s:Subcode><s:Value>";
      body += fault_prefix(fault.space);
      body += ':';
      body += fault.inner_subcode;
      body += "</s:Value></s:Subcode>";
    }
    body += "</s:Subcode>";
  }
  body += "</s:Code><s:Reason><s:Text xml:lang=\"en\">";
  xml_escape_append(body, fault.reason);
  body += "</s:Text></s:Reason>";
  // WS-BaseNotification and WS-ResourceFramework faults are also named by
  // their Detail element, as their WSDLs define them.
  if (fault.space == FaultSpace::Events) {
    // The event service's own fault elements are not base faults: only
    // the elements their schema names.
    std::string element = std::string("tev:") + fault.subcode;
    body += "<s:Detail><" + element + ">" + fault.detail + "</" + element + "></s:Detail>";
  } else if (fault.space != FaultSpace::Onvif) {
    std::string element = std::string(fault_prefix(fault.space)) + ":" + fault.subcode;
    body += "<s:Detail><" + element + "><wsrf-bf:Timestamp>" + format_utc(now_us) + "</wsrf-bf:Timestamp>";
    body += "<wsrf-bf:Description>";
    // A hint follows the reason in brackets: "Bad filter" with the hint "no topic" reads "Bad
    // filter (no topic)".
    xml_escape_append(body, fault.hint.empty() ? fault.reason : fault.reason + " (" + fault.hint + ")");
    body += "</wsrf-bf:Description>" + fault.detail + "</" + element + "></s:Detail>";
  } else if (!fault.hint.empty()) {
    body += "<s:Detail><s:Text>";
    xml_escape_append(body, fault.hint);
    body += "</s:Text></s:Detail>";
  }
  body += "</s:Fault>";
  return soap_envelope(body, "http://www.w3.org/2005/08/addressing/soap/fault");
}

// Inserts the declarations right after the element name, ahead of the rest of the start tag. Text
// that does not begin with this element is returned unchanged. A prefix newly used in
// notification_message must be added here too, or the standalone message would not parse with
// namespaces.
std::string notification_declared(std::string_view message) {
  static const std::string_view open = "<wsnt:NotificationMessage";
  if (message.substr(0, open.size()) != open) return std::string(message);
  std::string out(open);
  attr(out, "xmlns:wsnt", ns::kWsnt);
  attr(out, "xmlns:wsa", ns::kAddressing);
  attr(out, "xmlns:tt", ns::kSchema);
  attr(out, "xmlns:" KOLM_TOPIC_PREFIX_ONVIF, KOLM_TOPIC_NAMESPACE_ONVIF);
  attr(out, "xmlns:" KOLM_TOPIC_PREFIX_VENDOR, KOLM_TOPIC_NAMESPACE_VENDOR);
  out += message.substr(open.size());
  return out;
}

std::string notification_message(const NotificationFields &f) {
  std::string out;
  out.reserve(512 + f.topic.size());
  out += "<wsnt:NotificationMessage><wsnt:Topic Dialect=\"" KOLM_DIALECT_CONCRETE_SET "\">";
  xml_escape_append(out, f.topic);
  out += "</wsnt:Topic>";
  if (!f.producer_reference.empty()) {
    out += "<wsnt:ProducerReference><wsa:Address>";
    xml_escape_append(out, f.producer_reference);
    out += "</wsa:Address></wsnt:ProducerReference>";
  }
  out += "<wsnt:Message><tt:Message";
  attr(out, "UtcTime", format_utc(f.utc_time_us, true));
  // A null pointer leaves the attribute out altogether.
  if (f.property_operation) attr(out, "PropertyOperation", f.property_operation);
  out += '>';
  // Keep this order: the ONVIF schema defines Source, Key and Data as a sequence.
  items(out, "Source", f.source);
  items(out, "Key", f.key);
  items(out, "Data", f.data);
  out += "</tt:Message></wsnt:Message></wsnt:NotificationMessage>";
  return out;
}

}  // namespace kolm::service
