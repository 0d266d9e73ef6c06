// SPDX-License-Identifier: LGPL-2.1-or-later
#include "kolm.h"
#include "service/soap_reader.h"

#include <glib.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <string_view>

#include "service/names.h"

namespace kolm::service {

namespace {

// Requests are bounded before they reach the reader; this keeps the reader
// safe on its own too.
constexpr size_t kMaxDocumentBytes = 1 << 20;
// Termination times and timeouts beyond this are refused as unreadable.
constexpr int64_t kMaxDurationUs = int64_t{100} * 366 * 24 * 3600 * 1000000;

// Frees the whole libxml2 tree, so the xmlNode pointers the helpers pass around are valid only
// while the DocPtr in soap_read_request lives. Request holds copied strings and does not depend on
// the tree.
struct DocFree {
  void operator()(xmlDoc *d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Matches by namespace URI and local name, so the prefix the client chose does not matter. An
// element in no namespace does not match, and a null node gives false, which lets callers pass a
// lookup result straight in.
bool is(const xmlNode *n, const char *name_space, const char *local) {
  return n && n->type == XML_ELEMENT_NODE && n->ns && n->ns->href &&
         std::strcmp(reinterpret_cast<const char *>(n->ns->href), name_space) == 0 &&
         std::strcmp(reinterpret_cast<const char *>(n->name), local) == 0;
}

bool named(const xmlNode *n, const char *local) {
  return n && n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char *>(n->name), local) == 0;
}

// Starts at n itself, so loops must pass n->next to advance or they would see the same element
// forever. Whitespace text and comments between elements are skipped, and null in gives null out.
xmlNode *first_element(xmlNode *n) {
  for (; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE) return n;
  return nullptr;
}

// Children of the operation are matched by local name: clients disagree on
// the namespaces of parameters more often than on those of operations.
xmlNode *child(xmlNode *parent, const char *local) {
  // The first match wins, so later repeats of a parameter are ignored. A null parent gives null.
  for (xmlNode *n = parent ? parent->children : nullptr; n; n = n->next)
    if (named(n, local)) return n;
  return nullptr;
}

// Returns the text of the node and its descendants with whitespace kept. xmlNodeGetContent returns
// an allocated copy that must be released with xmlFree; a null result becomes an empty string.
std::string text(const xmlNode *n) {
  xmlChar *s = xmlNodeGetContent(n);
  std::string out = s ? reinterpret_cast<const char *>(s) : "";
  xmlFree(s);
  return out;
}

// Strips XML's four whitespace characters from both ends, so a value on its own indented line
// still parses. All-blank text gives an empty string.
std::string trimmed(const xmlNode *n) {
  std::string s = text(n);
  const char *ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Looks up an attribute that has no namespace. One that is present but empty gives "", while a
// missing one gives nullopt, so the two Dialect cases stay distinct.
std::optional<std::string> attribute(const xmlNode *n, const char *name) {
  xmlChar *v = xmlGetNoNsProp(n, reinterpret_cast<const xmlChar *>(name));
  if (!v) return std::nullopt;
  std::string out = reinterpret_cast<const char *>(v);
  xmlFree(v);
  return out;
}

// True when "prefix:" starts a topic level somewhere in the expression.
bool text_uses_prefix(const std::string &expression, const std::string &prefix) {
  std::string needle = prefix + ":";
  // With prefix "tns1", the text "tns1:Device" matches at 0. With prefix "s1" the needle is found
  // at 2, but the character before it is 'n', so the search moves on and ends false.
  for (size_t at = expression.find(needle); at != std::string::npos; at = expression.find(needle, at + 1)) {
    if (at == 0) return true;
    char before = expression[at - 1];
    if (before == '/' || before == '|' || before == ' ' || before == '\t' || before == '\r' || before == '\n')
      return true;
  }
  return false;
}

// The prefix in scope at the element for a namespace. A closer declaration
// hides an outer one of the same prefix (xmlGetNsList lists the closest
// binding of each prefix only). When several prefixes name the namespace,
// the one the expression uses wins, then the closest.
std::optional<std::string> prefix_in_scope(xmlDoc *doc, xmlNode *element, const char *name_space,
                                           const std::string &expression) {
  // The array is allocated by libxml2, while the xmlNs entries in it belong to the document. So
  // just the array is freed, after the prefixes have been copied.
  xmlNs **list = xmlGetNsList(doc, element);
  if (!list) return std::nullopt;
  std::optional<std::string> first, used;
  for (xmlNs **p = list; *p; ++p) {
    xmlNs *ns = *p;
    // A default namespace declaration has no prefix, so an expression has no "prefix:" to name it
    // with, and it is skipped.
    if (!ns->prefix || !ns->href || std::strcmp(reinterpret_cast<const char *>(ns->href), name_space) != 0) continue;
    std::string prefix = reinterpret_cast<const char *>(ns->prefix);
    if (!first) first = prefix;
    if (!used && text_uses_prefix(expression, prefix)) used = prefix;
  }
  xmlFree(list);
  return used ? used : first;
}

// Appends topic and content filters in document order and stops at the first element it cannot
// take. On a fault the records already appended stay in req, so the request must be dropped, as
// soap_read_request does by returning the fault instead.
std::optional<Fault> read_filter(xmlDoc *doc, xmlNode *filter, Request &req) {
  for (xmlNode *n = filter->children; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (named(n, "TopicExpression")) {
      TopicRecord r;
      r.dialect = attribute(n, "Dialect");
      r.expression = text(n);
      // Prefixes are resolved at this element because a client may declare them here or on any
      // ancestor, and they cannot be recovered from the expression text once the tree is freed.
      r.onvif_prefix = prefix_in_scope(doc, n, KOLM_TOPIC_NAMESPACE_ONVIF, r.expression);
      r.vendor_prefix = prefix_in_scope(doc, n, KOLM_TOPIC_NAMESPACE_VENDOR, r.expression);
      req.topics.push_back(std::move(r));
    } else if (named(n, "MessageContent")) {
      req.contents.push_back(ContentRecord{attribute(n, "Dialect"), text(n)});
    } else if (named(n, "ProducerProperties")) {
      return notify_fault("InvalidProducerPropertiesExpressionFault", "producer properties are not supported");
    } else {
      return notify_fault("InvalidFilterFault",
                          std::string("unknown filter element '") + reinterpret_cast<const char *>(n->name) + "'");
    }
  }
  return std::nullopt;
}

// Text starting with 'P' or '-' is read as a duration, the rest as a date and time. "PT1M" gives a
// relative 60000000 microseconds; "-PT5M" goes to parse_duration to be refused there.
std::optional<TerminationTime> read_termination(const std::string &s) {
  if (s.empty()) return std::nullopt;
  if (s[0] == 'P' || s[0] == '-') {
    auto d = parse_duration(s);
    if (!d) return std::nullopt;
    return TerminationTime{false, *d};
  }
  auto t = parse_date_time(s);
  if (!t) return std::nullopt;
  return TerminationTime{true, *t};
}

std::optional<Fault> read_termination_element(xmlNode *op, const char *element, const char *fault, Request &req) {
  xmlNode *n = child(op, element);
  if (!n) return std::nullopt;
  std::string s = trimmed(n);
  if (s.empty()) return std::nullopt;  // nil or empty: the service's default
  // The text is not empty here, so nullopt from read_termination means it was unreadable, not
  // absent.
  req.termination = read_termination(s);
  if (!req.termination) return notify_fault(fault, "'" + s + "' is neither a duration nor a time");
  return std::nullopt;
}

// Collects the MessageID and the username token; without a header both stay unset. Nothing is
// verified and nothing faults here: fields missing from a token are left as empty strings for the
// code that checks it.
void read_security(xmlNode *header, Request &req) {
  for (xmlNode *h = first_element(header ? header->children : nullptr); h; h = first_element(h->next)) {
    if (is(h, ns::kAddressing, "MessageID")) req.message_id = trimmed(h);
    if (!is(h, ns::kWsse, "Security")) continue;
    xmlNode *token = nullptr;
    for (xmlNode *n = h->children; n; n = n->next)
      if (is(n, ns::kWsse, "UsernameToken")) token = n;
    // A Security header without a UsernameToken leaves req.token as it was. Of several tokens, the
    // last one read is kept.
    if (!token) continue;
    UsernameToken t;
    for (xmlNode *n = token->children; n; n = n->next) {
      if (is(n, ns::kWsse, "Username")) t.username = trimmed(n);
      if (is(n, ns::kWsse, "Password")) {
        t.password = trimmed(n);
        t.password_type = attribute(n, "Type").value_or("");
      }
      if (is(n, ns::kWsse, "Nonce")) t.nonce = trimmed(n);
      if (is(n, ns::kWsu, "Created")) t.created = trimmed(n);
    }
    req.token = std::move(t);
  }
}

// SubscriptionPolicy: tev:ChangedOnly is honoured; wsnt:UseRaw (Notify
// without its wrapper) is not offered, and any other policy is unknown.
std::optional<Fault> read_policy(xmlNode *policy, Request &req) {
  for (xmlNode *n = first_element(policy->children); n; n = first_element(n->next)) {
    if (named(n, "ChangedOnly")) {
      std::string s = trimmed(n);
      // An empty ChangedOnly element counts as true, so its mere presence turns the option on;
      // "false" or "0" turns it off. If it is repeated, the last one decides.
      req.changed_only = s.empty() || s == "true" || s == "1";
    } else if (named(n, "UseRaw")) {
      return notify_fault("UnsupportedPolicyRequestFault", "the UseRaw policy is not supported");
    } else {
      return notify_fault("UnrecognizedPolicyRequestFault",
                          std::string("unknown subscription policy '") + reinterpret_cast<const char *>(n->name) +
                              "'");
    }
  }
  return std::nullopt;
}

// The EventBroker of AddEventBroker. A PublishFilter the reader cannot take
// is an InvalidFilter, as the operation names it.
std::optional<Fault> read_event_broker(xmlDoc *doc, xmlNode *op, Request &req) {
  xmlNode *b = child(op, "EventBroker");
  if (!b) return onvif_fault(FaultCode::Sender, "InvalidArgVal", "AddEventBroker needs an EventBroker");
  // Filled locally and moved into req at the end, so a fault on the way leaves req.event_broker
  // unset. The topic prefix, user name and password keep their whitespace, while the address and
  // certificate ID are trimmed.
  EventBrokerRecord r;
  if (xmlNode *n = child(b, "Address")) r.address = trimmed(n);
  if (xmlNode *n = child(b, "TopicPrefix")) r.topic_prefix = text(n);
  if (xmlNode *n = child(b, "UserName")) r.user_name = text(n);
  if (xmlNode *n = child(b, "Password")) r.password = text(n);
  if (xmlNode *n = child(b, "CertificateID")) r.certificate_id = trimmed(n);
  if (xmlNode *n = child(b, "QoS")) {
    std::string s = trimmed(n);
    gint64 v = 0;
    // The whole string must be a number from 0 to 2, so "", "1x" and "3" are refused and the cast
    // to int below loses nothing.
    if (!g_ascii_string_to_signed(s.c_str(), 10, 0, 2, &v, nullptr))
      return onvif_fault(FaultCode::Sender, "InvalidArgVal", "QoS '" + s + "' is not 0, 1 or 2");
    r.qos = static_cast<int>(v);
  }
  if (xmlNode *f = child(b, "PublishFilter")) {
    r.publish_filter = true;
    // Of read_filter's fault just the reason text is carried over; the rest is replaced by this
    // operation's own fault.
    if (auto fault = read_filter(doc, f, req))
      return onvif_fault(FaultCode::Sender, "InvalidArgVal", "InvalidFilter", fault->reason);
  }
  req.event_broker = std::move(r);
  return std::nullopt;
}

std::optional<Fault> read_operation(xmlDoc *doc, xmlNode *op, Request &req) {
  switch (req.operation) {
    case Operation::CreatePullPointSubscription:
    case Operation::Subscribe: {
      if (xmlNode *f = child(op, "Filter"))
        if (auto fault = read_filter(doc, f, req)) return fault;
      if (auto fault = read_termination_element(op, "InitialTerminationTime",
                                                "UnacceptableInitialTerminationTimeFault", req))
        return fault;
      if (xmlNode *p = child(op, "SubscriptionPolicy"))
        if (auto fault = read_policy(p, req)) return fault;
      if (req.operation == Operation::Subscribe) {
        xmlNode *consumer = child(op, "ConsumerReference");
        xmlNode *address = consumer ? child(consumer, "Address") : nullptr;
        if (address) req.consumer_address = trimmed(address);
        if (req.consumer_address.empty())
          return onvif_fault(FaultCode::Sender, "InvalidArgVal", "Subscribe needs a ConsumerReference address");
      }
      return std::nullopt;
    }
    case Operation::Renew:
      return read_termination_element(op, "TerminationTime", "UnacceptableTerminationTimeFault", req);
    case Operation::PullMessages: {
      if (xmlNode *t = child(op, "Timeout")) {
        std::string s = trimmed(t);
        auto d = parse_duration(s);
        if (!d) return onvif_fault(FaultCode::Sender, "InvalidArgVal", "Timeout '" + s + "' is not a duration");
        req.timeout_us = *d;
      }
      if (xmlNode *m = child(op, "MessageLimit")) {
        std::string s = trimmed(m);
        guint64 v = 0;
        if (!g_ascii_string_to_unsigned(s.c_str(), 10, 0, INT_MAX, &v, nullptr))
          return onvif_fault(FaultCode::Sender, "InvalidArgVal", "MessageLimit '" + s + "' is not a count");
        req.message_limit = static_cast<int>(v);
      }
      return std::nullopt;
    }
    case Operation::AddEventBroker: return read_event_broker(doc, op, req);
    case Operation::DeleteEventBroker:
    case Operation::GetEventBrokers:
      if (xmlNode *a = child(op, "Address")) req.broker_address = trimmed(a);
      return std::nullopt;
    case Operation::GetServices:
      if (xmlNode *c = child(op, "IncludeCapability")) {
        std::string s = trimmed(c);
        req.include_capability = s == "true" || s == "1";
      }
      return std::nullopt;
    case Operation::SetScopes:
    case Operation::AddScopes:
    case Operation::RemoveScopes: {
      const char *element = req.operation == Operation::SetScopes ? "Scopes" : "ScopeItem";
      for (xmlNode *n = first_element(op->children); n; n = first_element(n->next))
        if (named(n, element)) req.scopes.push_back(trimmed(n));
      return std::nullopt;
    }
    case Operation::SetDiscoveryMode:
      if (xmlNode *m = child(op, "DiscoveryMode")) req.discovery_mode = trimmed(m);
      return std::nullopt;
    case Operation::MediaGetProfile:
    case Operation::MediaGetStreamUri:
    case Operation::MediaGetSnapshotUri:
      if (xmlNode *t = child(op, "ProfileToken")) req.profile_token = trimmed(t);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// libxml2's handling of attributes and namespace declarations grows with
// the square of their number in a start tag, and it all runs on the one
// main loop: a document beyond these is refused before libxml2 sees it.
// No ONVIF request comes near them (an envelope declares a dozen
// namespaces and is about ten elements deep).
constexpr size_t kMaxAttributes = 64;  // per element, namespace declarations included
// This limit and kMaxDepth are inclusive: the 10001st element or the 33rd open level is refused. A
// self-closing element counts here but does not add to the depth.
constexpr size_t kMaxElements = 10000;
constexpr int kMaxDepth = 32;

std::optional<Fault> refused(const std::string &why) { return onvif_fault(FaultCode::Sender, "WellFormed", why); }

// The bytes that matter inside a start tag: quotes, '=' and its end.
constexpr auto kTagStop = [] {
  std::array<bool, 256> stop{};
  for (unsigned char c : {'"', '\'', '=', '>'}) stop[c] = true;
  return stop;
}();

// Reads the markup as XML's lexical rules delimit it (comments, CDATA,
// processing instructions, quoted attribute values) and counts elements,
// depth and attributes; in a start tag each attribute has exactly one '='
// outside quotes. A document that is not well-formed may be miscounted
// here, but libxml2 then stops at its first error.
std::optional<Fault> markup_within_limits(const char *data, size_t size) {
  std::string_view doc(data, size);
  size_t elements = 0;
  int depth = 0;
  for (size_t i = doc.find('<'); i != std::string_view::npos; i = doc.find('<', i)) {
    std::string_view rest = doc.substr(i);
    auto skip_past = [&](std::string_view end) {
      size_t at = doc.find(end, i + 1);
      i = at == std::string_view::npos ? size : at + end.size();
    };
    if (rest.substr(0, 4) == "<!--") {
      skip_past("-->");
    } else if (rest.substr(0, 9) == "<![CDATA[") {
      skip_past("]]>");
    } else if (rest.substr(0, 2) == "<?") {
      skip_past("?>");
    } else if (rest.substr(0, 2) == "<!") {
      return refused("a document type declaration is not allowed");
    } else if (rest.substr(0, 2) == "</") {
      --depth;
      skip_past(">");
    } else {
      if (++elements > kMaxElements)
        return refused("more than " + std::to_string(kMaxElements) + " elements");
      size_t attributes = 0;
      bool empty = false;
      for (++i; i < size; ++i) {
        while (i < size && !kTagStop[static_cast<unsigned char>(doc[i])]) ++i;
        if (i == size) break;
        char c = doc[i];
        if (c == '"' || c == '\'') {
          size_t close = doc.find(c, i + 1);
          if (close == std::string_view::npos) {
            i = size;
            break;
          }
          i = close;
        } else if (c == '=') {
          if (++attributes > kMaxAttributes)
            return refused("an element with more than " + std::to_string(kMaxAttributes) + " attributes");
        } else {
          empty = doc[i - 1] == '/';
          break;
        }
      }
      if (!empty && ++depth > kMaxDepth)
        return refused("elements nested more than " + std::to_string(kMaxDepth) + " deep");
    }
  }
  return std::nullopt;
}

// Reads a run of decimal digits and leaves p after it. ok turns false when there is no digit, or
// when the value has passed kMaxDurationUs with digits still to come. A last digit can still take
// it to about ten times that limit, which fits int64_t and is caught by the total check in
// parse_duration.
int64_t digits(const char *&p, bool &ok) {
  if (!g_ascii_isdigit(*p)) {
    ok = false;
    return 0;
  }
  int64_t v = 0;
  while (g_ascii_isdigit(*p)) {
    if (v > kMaxDurationUs) ok = false;
    else v = v * 10 + (*p - '0');
    ++p;
  }
  return v;
}

}  // namespace

std::optional<int64_t> parse_duration(const std::string &s) {
  const char *p = s.c_str();
  if (*p == '-') return std::nullopt;  // negative durations never make sense here
  if (*p++ != 'P') return std::nullopt;
  bool ok = true, any = false, in_time = false;
  // Seconds are counted in microseconds; months and years as 30 and 365 days.
  __int128 total = 0;
  const char *date_units = "YMD", *time_units = "HMS";
  // next_unit points at the units still allowed and moves past one once it is used, which forces
  // their order and forbids repeats: after 'D' the date list is exhausted, so "P1D1M" is refused.
  // 'T' switches lists, so 'M' means months before it and minutes after it.
  const char *next_unit = date_units;
  while (*p && ok) {
    if (*p == 'T') {
      if (in_time) return std::nullopt;
      in_time = true;
      next_unit = time_units;
      ++p;
      if (!*p) return std::nullopt;
      continue;
    }
    int64_t whole = digits(p, ok);
    int64_t micro = 0;
    if (ok && in_time && *p == '.') {
      ++p;
      if (!g_ascii_isdigit(*p)) return std::nullopt;
      int64_t scale = 100000;
      // scale falls to 0 after six digits, so finer digits are read but dropped. "PT0.5S" gives 5
      // * 100000 = 500000 microseconds. The test below allows a fraction on seconds only, so
      // "PT1.5H" is refused.
      for (; g_ascii_isdigit(*p); ++p, scale /= 10) micro += (*p - '0') * scale;
      if (*p != 'S') return std::nullopt;
    }
    if (!ok) return std::nullopt;
    // strchr also finds the terminating null, so *p must be tested too. Otherwise a number without
    // a unit, as in "P5", would index past the end of the scale table.
    const char *u = std::strchr(next_unit, *p);
    if (!*p || !u) return std::nullopt;
    static const int64_t date_scale[] = {365LL * 86400, 30LL * 86400, 86400};
    static const int64_t time_scale[] = {3600, 60, 1};
    int64_t unit = in_time ? time_scale[u - time_units] : date_scale[u - date_units];
    // The product can exceed 64 bits before the limit is applied, hence the 128-bit total.
    // "P1DT2H" adds 86400 and then 7200 seconds, giving 93600000000 microseconds.
    total += static_cast<__int128>(whole) * unit * 1000000 + micro;
    if (total > kMaxDurationUs) return std::nullopt;
    next_unit = u + 1;
    any = true;
    ++p;
  }
  if (!ok || !any) return std::nullopt;
  return static_cast<int64_t>(total);
}

std::optional<int64_t> parse_date_time(const std::string &s) {
  if (s.empty()) return std::nullopt;
  GTimeZone *utc = g_time_zone_new_utc();
  // GLib uses utc just for text that has no zone of its own. "2024-01-01T00:00:00+01:00" is 23:00
  // UTC on the day before, Unix time 1704063600.
  GDateTime *t = g_date_time_new_from_iso8601(s.c_str(), utc);
  g_time_zone_unref(utc);
  if (!t) return std::nullopt;
  int64_t us = g_date_time_to_unix(t) * 1000000 + g_date_time_get_microsecond(t);
  g_date_time_unref(t);
  return us;
}

namespace {

// One parser context per thread, reused: making a context (its dictionary,
// its stacks, its SAX handler) costs about as much as reading a request.
// The dictionary keeps every name it has seen, so a context that has
// gathered more than kMaxDictionaryBytes from hostile names is replaced.
constexpr size_t kMaxDictionaryBytes = 64 * 1024;
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

struct ParserContext {
  xmlParserCtxt *ctxt = nullptr;
  ~ParserContext() {
    if (ctxt) xmlFreeParserCtxt(ctxt);
  }
  xmlParserCtxt *get() {
    if (ctxt && ctxt->dict && xmlDictGetUsage(ctxt->dict) > kMaxDictionaryBytes) {
      xmlFreeParserCtxt(ctxt);
      ctxt = nullptr;
    }
    if (!ctxt) ctxt = xmlNewParserCtxt();
    return ctxt;
  }
};

// True when the text is UTF-8 (or ASCII) and declares no other encoding,
// so that libxml2 reads it as it is, with no converter in front.
bool plain_utf8(std::string_view doc) {
  if (doc.starts_with("\xEF\xBB\xBF")) doc.remove_prefix(3);
  // Not UTF-16 or UCS-4 ('<' and a NUL), nor EBCDIC, nor white space first.
  if (doc.size() < 2 || doc[0] != '<' || doc[1] == '\0') return false;
  if (!doc.starts_with("<?xml")) return true;
  size_t end = doc.find("?>");
  if (end == std::string_view::npos) return false;
  std::string_view decl = doc.substr(0, end);
  size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return true;
  std::string_view rest = decl.substr(at + 8);
  auto skip_space = [&rest] {
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\r' || rest[0] == '\n'))
      rest.remove_prefix(1);
  };
  skip_space();
  if (rest.empty() || rest[0] != '=') return false;
  rest.remove_prefix(1);
  skip_space();
  if (rest.size() < 7 || (rest[0] != '"' && rest[0] != '\'')) return false;
  return g_ascii_strncasecmp(rest.data() + 1, "UTF-8", 5) == 0 && rest[6] == rest[0];
}

// libxml2 reads a document from memory through a read callback that has
// nothing more to give, and calls it whenever fewer than 250 bytes are left
// unread: on a request of a few hundred bytes at nearly every token, a
// good part of the parse. Its copy of the text, without that callback,
// is an input that is whole from the start, as it reads a static buffer.
// A converter (another encoding) reads through the callback, so only plain
// UTF-8 is read this way.
xmlDoc *parse_whole(xmlParserCtxt *ctxt, const char *data, size_t size) {
  xmlParserInputBuffer *buffer = xmlParserInputBufferCreateMem(data, static_cast<int>(size), XML_CHAR_ENCODING_NONE);
  if (!buffer) return nullptr;
  buffer->readcallback = nullptr;
  xmlParserInput *input = xmlNewIOInputStream(ctxt, buffer, XML_CHAR_ENCODING_NONE);
  if (!input) {
    xmlFreeParserInputBuffer(buffer);
    return nullptr;
  }
  inputPush(ctxt, input);
  xmlCtxtUseOptions(ctxt, kParseOptions);
  xmlParseDocument(ctxt);
  xmlDoc *doc = ctxt->myDoc;
  ctxt->myDoc = nullptr;
  if (!ctxt->wellFormed && doc) {
    xmlFreeDoc(doc);
    doc = nullptr;
  }
  return doc;
}

// libxml2 reports what its converter cannot read (bytes not of the declared
// encoding) through the thread's generic error handler, which prints to
// stderr, three lines for each such request: a client could fill the
// service's log at will. The parser's own errors are off already
// (XML_PARSE_NOERROR); these are silenced while a document is read.
void ignore_error(void *, const char *, ...) {}

class QuietGenericErrors {
 public:
  QuietGenericErrors() : handler_(xmlGenericError), context_(xmlGenericErrorContext) {
    xmlSetGenericErrorFunc(nullptr, ignore_error);
  }
  ~QuietGenericErrors() { xmlSetGenericErrorFunc(context_, handler_); }
  QuietGenericErrors(const QuietGenericErrors &) = delete;
  QuietGenericErrors &operator=(const QuietGenericErrors &) = delete;

 private:
  xmlGenericErrorFunc handler_;
  void *context_;
};

// Reads one document with the context's state of any earlier one cleared.
xmlDoc *parse_with(xmlParserCtxt *ctxt, const char *data, size_t size) {
  QuietGenericErrors quiet;
  xmlCtxtReset(ctxt);
  // libxml2's reset leaves the namespace stack of a document cut short as
  // it was: cleared, so that no declaration of one request is in scope in
  // the next.
  ctxt->nsNr = 0;
  xmlDoc *doc = plain_utf8(std::string_view(data, size))
                    ? parse_whole(ctxt, data, size)
                    : xmlCtxtReadMemory(ctxt, data, static_cast<int>(size), nullptr, nullptr, kParseOptions);
  // libxml2's copy of the request is freed now rather than at the next one.
  xmlCtxtReset(ctxt);
  ctxt->nsNr = 0;
  return doc;
}

}  // namespace

xmlDoc *soap_parse_document(const char *data, size_t size, std::string &why) {
  if (!data || size == 0) {
    why = "empty request";
    return nullptr;
  }
  if (size > kMaxDocumentBytes) {
    why = "request too large";
    return nullptr;
  }
  if (auto fault = markup_within_limits(data, size)) {
    why = fault->reason;
    return nullptr;
  }
  // No NOENT (entities stay unsubstituted), no DTDLOAD, no network, no
  // HUGE (libxml2's own limits hold); and a document with a DTD is refused
  // below, since SOAP forbids them.
  thread_local ParserContext parser;
  xmlParserCtxt *ctxt = parser.get();
  DocPtr doc(ctxt ? parse_with(ctxt, data, size) : nullptr);
  if (!doc) {
    why = "the request is not well-formed XML";
    return nullptr;
  }
  if (doc->intSubset || doc->extSubset) {
    why = "a document type declaration is not allowed";
    return nullptr;
  }
  return doc.release();
}

ReadResult soap_read_request(const char *data, size_t size) {
  std::string why;
  DocPtr doc(soap_parse_document(data, size, why));
  if (!doc) return onvif_fault(FaultCode::Sender, "WellFormed", why);
  xmlNode *envelope = xmlDocGetRootElement(doc.get());
  if (!named(envelope, "Envelope"))
    return onvif_fault(FaultCode::Sender, "WellFormed", "the request is not a SOAP envelope");
  if (!is(envelope, ns::kSoap, "Envelope"))
    return Fault{FaultCode::VersionMismatch, FaultSpace::Onvif, "", "only SOAP 1.2 envelopes are understood", {}, {}};

  xmlNode *header = nullptr, *body = nullptr;
  for (xmlNode *n = first_element(envelope->children); n; n = first_element(n->next)) {
    if (is(n, ns::kSoap, "Header") && !header && !body) header = n;
    else if (is(n, ns::kSoap, "Body") && !body) body = n;
    else return onvif_fault(FaultCode::Sender, "WellFormed", "unexpected element in the envelope");
  }
  if (!body) return onvif_fault(FaultCode::Sender, "WellFormed", "the envelope has no Body");
  xmlNode *op = first_element(body->children);
  if (!op) return onvif_fault(FaultCode::Sender, "WellFormed", "the Body is empty");

  Request req;
  read_security(header, req);
  std::string_view name = reinterpret_cast<const char *>(op->name);
  std::string_view space = op->ns && op->ns->href ? reinterpret_cast<const char *>(op->ns->href) : "";
  const OperationRow *row = op->ns && op->ns->href ? find_operation(space, name) : nullptr;
  if (!row) {
    return onvif_fault(FaultCode::Receiver, "ActionNotSupported",
                       "unknown operation {" + std::string(space) + "}" + std::string(name));
  }
  req.operation = row->op;
  if (auto fault = read_operation(doc.get(), op, req)) {
    // AddEventBroker answers a client without access before it looks at
    // what the client asked for.
    if (req.operation != Operation::AddEventBroker) return *fault;
    req.argument_fault = std::move(*fault);
  }
  return req;
}

}  // namespace kolm::service
