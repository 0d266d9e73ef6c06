// SPDX-License-Identifier: LGPL-2.1-or-later
// WS-Discovery on strings: which probes the device answers, and what the
// answer says. The UDP side runs in its own network namespace
// (discovery_test.py).
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "service/discovery.h"

namespace kolm::service {
namespace {

// Matching rules as a probe names them in MatchBy. Under this one a probe's scope matches when its
// path segments lead the device's scope; under strcmp0 below the two strings must be equal.
constexpr char kRfc3986[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc3986";
constexpr char kStrcmp0[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery/strcmp0";

TEST(ScopeMatch, Rfc3986ComparesSchemeAuthorityAndWholeSegments) {
  // Three path segments: location, country, sweden. The rows with one, two or no segments are
  // prefixes of it, a trailing slash adds none, and the row ending in stockholm has four, one more
  // than the scope can match.
  const std::string scope = "onvif://www.onvif.org/location/country/sweden";
  struct {
    const char *probe;
    const char *match_by;
    bool matches;
  } rows[] = {
      {"onvif://www.onvif.org", kRfc3986, true},
      {"onvif://www.onvif.org/", kRfc3986, true},
      {"onvif://www.onvif.org/location", kRfc3986, true},
      {"onvif://www.onvif.org/location/country/", kRfc3986, true},
      {"ONVIF://WWW.ONVIF.ORG/location", kRfc3986, true},       // scheme and authority ignore case
      {"onvif://www.onvif.org/%6Cocation", kRfc3986, true},      // unescaped before comparing
      {"onvif://www.onvif.org/location", "", true},              // the default rule (rfc2396) compares alike
      {"onvif://www.onvif.org/loc", kRfc3986, false},            // segments, not characters
      {"onvif://www.onvif.org/Location", kRfc3986, false},       // paths keep their case
      {"onvif://www.onvif.org/location/country/sweden/stockholm", kRfc3986, false},
      {"onvif://www.onvif.org/location/../location", kRfc3986, false},
      {"onvif://other.org/location", kRfc3986, false},
      {"http://www.onvif.org/location", kRfc3986, false},
      {"onvif://www.onvif.org:80/location", kRfc3986, false},
      {"not a uri", kRfc3986, false},
      {"onvif://www.onvif.org/location/country/sweden", kStrcmp0, true},
      {"onvif://www.onvif.org/location", kStrcmp0, false},
      {"onvif://www.onvif.org/location", "http://example.com/ldap", false},  // unknown rule
  };
  // The probe's scope goes first and the device's second. The order matters, since a short probe
  // matches a longer scope but not the other way round.
  for (const auto &r : rows)
    EXPECT_EQ(scope_matches(r.probe, scope, r.match_by), r.matches) << r.probe << " by " << r.match_by;
}

// Puts the body into a SOAP 1.2 envelope as it stands. Only the prefixes s, a, d and dn are
// declared here, so a row that uses another has to declare it itself, or leave it undeclared on
// purpose. An empty message_id leaves the MessageID element out instead of writing an empty one.
std::string probe(const std::string &body, const std::string &message_id = "urn:uuid:1") {
  return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
         "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
         "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\"><s:Header>" +
         (message_id.empty() ? "" : "<a:MessageID>" + message_id + "</a:MessageID>") +
         "</s:Header><s:Body>" + body + "</s:Body></s:Envelope>";
}

// The device that the probes are held against. The Resolve row repeats its endpoint and the answer
// test repeats its scopes, address and version as literals, so a change here has to be made there
// too.
DiscoveryTarget target() {
  return DiscoveryTarget{"urn:uuid:0f5c2d1e-0000-5000-8000-000000000001",
                         {"onvif://www.onvif.org/Profile/Streaming", "onvif://www.onvif.org/name/kolm-eventd"},
                         {"http://127.0.0.1:8080/onvif/device_service"},
                         3};
}

// A probe is answered only if everything it asks for is met. In the row with one scope of two
// unmatched, /name leads the device's second scope, but nothing starts with /location, so the
// whole probe stays unanswered.
TEST(DiscoveryRead, AnswersOnlyWellFormedMatchingProbes) {
  // Starts with a space because it is pasted straight after the tag name d:Types.
  const char *tds = " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"";
  struct {
    const char *name;
    std::string datagram;
    bool answered;
  } rows[] = {
      {"empty probe", probe("<d:Probe/>"), true},
      {"NetworkVideoTransmitter", probe("<d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe>"), true},
      {"both types", probe(std::string("<d:Probe><d:Types") + tds + ">tds:Device dn:NetworkVideoTransmitter</d:Types></d:Probe>"), true},
      {"type in the default namespace",
       probe("<d:Probe><d:Types xmlns=\"http://www.onvif.org/ver10/device/wsdl\">Device</d:Types></d:Probe>"), true},
      {"matching scopes",
       probe("<d:Probe><d:Scopes>onvif://www.onvif.org/Profile onvif://www.onvif.org/name</d:Scopes></d:Probe>"), true},
      {"another type",
       probe("<d:Probe><d:Types xmlns:p=\"http://example.com/printer\">p:Printer</d:Types></d:Probe>"), false},
      {"same local name, other namespace",
       probe("<d:Probe><d:Types xmlns:x=\"http://example.com\">x:Device</d:Types></d:Probe>"), false},
      {"one scope of two unmatched",
       probe("<d:Probe><d:Scopes>onvif://www.onvif.org/name onvif://www.onvif.org/location</d:Scopes></d:Probe>"),
       false},
      {"unknown matching rule",
       probe("<d:Probe><d:Scopes MatchBy=\"http://example.com/rule\">onvif://www.onvif.org</d:Scopes></d:Probe>"),
       false},
      {"undeclared prefix", probe("<d:Probe><d:Types>zz:Device</d:Types></d:Probe>"), false},
      {"no MessageID", probe("<d:Probe/>", ""), false},
      {"resolve of this endpoint",
       probe("<d:Resolve><a:EndpointReference><a:Address>urn:uuid:0f5c2d1e-0000-5000-8000-000000000001</a:Address>"
             "</a:EndpointReference></d:Resolve>"),
       true},
      {"resolve of another endpoint",
       probe("<d:Resolve><a:EndpointReference><a:Address>urn:uuid:other</a:Address></a:EndpointReference></d:Resolve>"),
       false},
      {"not XML", "\x01\x02 hello", false},
      {"SOAP 1.1", "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body/></s:Envelope>", false},
      {"DTD", "<!DOCTYPE s [<!ENTITY x \"y\">]>" + probe("<d:Probe/>"), false},
      {"a Hello", probe("<d:Hello/>"), false},
  };
  DiscoveryTarget t = target();
  for (const auto &r : rows) {
    // A datagram may be refused at reading or at matching, and the row doesn't tell which. The &&
    // keeps a request that could not be read from being dereferenced.
    auto request = discovery_read(r.datagram.data(), r.datagram.size());
    EXPECT_EQ(request && discovery_matches(*request, t), r.answered) << r.name;
  }
}

// The answer as a client reads it: namespaces resolved, not text.
TEST(DiscoveryAnswer, ProbeMatchRelatesToTheProbeAndDescribesTheDevice) {
  // An id other than probe()'s default, so that RelatesTo below can only have come from this
  // request.
  std::string p = probe("<d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe>", "urn:uuid:abc");
  auto request = discovery_read(p.data(), p.size());
  ASSERT_TRUE(request);
  // The sequence values are arbitrary: no expectation below reads them.
  std::string answer = discovery_answer(*request, target(), AppSequence{7, 9});
  xmlDoc *doc = xmlReadMemory(answer.data(), static_cast<int>(answer.size()), nullptr, nullptr, XML_PARSE_NONET);
  ASSERT_TRUE(doc) << answer;
  // Gives the content of the first element with this local name in document order, whatever its
  // prefix. A missing element gives an empty string, so the comparison fails with a readable
  // message.
  auto text = [&](const char *local) {
    std::string out;
    for (xmlNode *n = xmlDocGetRootElement(doc); n;) {
      // depth-first search for the first element of that local name
      if (n->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char *>(n->name)) == local) {
        // The content is a copy that the caller owns, hence the xmlFree once it is in the string.
        xmlChar *c = xmlNodeGetContent(n);
        out = reinterpret_cast<const char *>(c);
        xmlFree(c);
        break;
      }
      // Down first, then across; from a node with neither, up until an ancestor has a next
      // sibling. After the last node the climb passes the document node, which has no sibling or
      // parent, so n becomes null and the loop ends.
      if (n->children) n = n->children;
      else {
        while (n && !n->next) n = n->parent;
        if (n) n = n->next;
      }
    }
    return out;
  };
  EXPECT_EQ(text("RelatesTo"), "urn:uuid:abc");
  EXPECT_EQ(text("Action"), "http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches");
  EXPECT_EQ(text("Address"), target().endpoint);
  // Compared as one string, so the order of the types and the prefixes themselves count.
  EXPECT_EQ(text("Types"), "dn:NetworkVideoTransmitter tds:Device");
  EXPECT_EQ(text("Scopes"), "onvif://www.onvif.org/Profile/Streaming onvif://www.onvif.org/name/kolm-eventd");
  EXPECT_EQ(text("XAddrs"), "http://127.0.0.1:8080/onvif/device_service");
  EXPECT_EQ(text("MetadataVersion"), "3");
  // Types are QNames: their prefixes are declared.
  xmlNode *root = xmlDocGetRootElement(doc);
  // The parser doesn't check prefixes inside element text, so an undeclared one would pass
  // unnoticed above. The search starts at the root, so a declaration further down would not be
  // found.
  EXPECT_TRUE(xmlSearchNsByHref(doc, root, reinterpret_cast<const xmlChar *>("http://www.onvif.org/ver10/network/wsdl")));
  EXPECT_TRUE(xmlSearchNsByHref(doc, root, reinterpret_cast<const xmlChar *>("http://www.onvif.org/ver10/device/wsdl")));
  xmlFreeDoc(doc);
}

TEST(DiscoveryEndpoint, StableForTheSameSeedAndAUrnUuid) {
  std::string a = discovery_endpoint("host|127.0.0.1|8080"), b = discovery_endpoint("host|127.0.0.1|8081");
  EXPECT_EQ(a, discovery_endpoint("host|127.0.0.1|8080"));
  EXPECT_NE(a, b);
  // 9 characters of "urn:uuid:" and 36 of the UUID. Asserted, because the index below relies on
  // the length.
  ASSERT_EQ(a.size(), 45u) << a;
  EXPECT_EQ(a.rfind("urn:uuid:", 0), 0u);
  // Skips the 9 characters of the prefix, then 8 digits, a hyphen, 4 digits and a hyphen, 14 in
  // all, to the first digit of the third group.
  EXPECT_EQ(a[9 + 14], '5');  // version 5
}

}  // namespace
}  // namespace kolm::service
