// SPDX-License-Identifier: LGPL-2.1-or-later
// The bounds that hold before json-glib or libxml2 sees a request, on
// strings: nesting no comment or string can hide, and markup too wide or
// too deep for the XML parser's quadratic paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/event_json.h"
#include "service/soap_reader.h"

namespace kolm::service {
namespace {

// Runs events_from_json and soap_read_request on strings and checks what each refuses and with
// which message. A refusal row pairs an input with a fragment the message must contain, so a
// refusal for some other reason still fails. The helpers build the large inputs: n copies of a
// fragment, or n attributes, set between kOpen and kClose in the XML rows. Rows just inside a
// limit must be accepted, which pins the bound from both sides.
std::string repeat(const std::string &s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Each of these would reach json-glib's recursion with a naive bracket
// count, or is not JSON; all are refused with a message, none crashes.
TEST(JsonBounds, NestingHiddenFromACountIsRefused) {
  const std::string deep = repeat("[", 100000) + repeat("]", 100000);
  // In the first five rows a quote or comment marker is placed so that a scanner that misreads it
  // takes the 100000 brackets for string text.
  struct {
    const char *name;
    std::string json;
    const char *message;
  } rows[] = {
      {"quote inside a block comment", "/* \" */" + deep + "/* \" */", "comments"},
      {"quote inside a line comment", "// \"\n" + deep + "\n// \"", "comments"},
      {"single-quoted string", "['\"'," + deep + ",'\"']", "unexpected character"},
      {"escaped backslash before a closing quote", "[\"\\\\\"," + deep + "]", "nested"},
      {"\\u swallowing a quote", "[\"\\u\"" + deep + "\"]", "hex digits"},
      {"unknown escape", "[\"\\x\"]", "escape"},
      {"NUL outside a string", std::string("[\0", 2) + deep, "unexpected character"},
      {"raw newline in a string", "[\"a\nb\"]", "control character"},
      {"plain deep nesting", deep, "nested"},
  };
  for (const auto &row : rows) {
    std::vector<EventPtr> events;
    std::string message;
    // The length is passed separately, so the bytes after the NUL in the "[\0" row still reach the
    // reader.
    EXPECT_FALSE(events_from_json(row.json.data(), row.json.size(), events, message)) << row.name;
    EXPECT_NE(message.find(row.message), std::string::npos) << row.name << ": " << message;
  }
}

// The raw literals hand the escapes over as written. Brackets and comment markers inside a string
// must not count as nesting or comments.
TEST(JsonBounds, RealEventsStillPass) {
  const std::string json =
      R"([{"topic":"tns1:A","property":true,"source":{"S":"1 \"quoted\" \\ \/ \u00e9 [{"},)"
      R"("data":{"D":-1.5e3,"E":true,"F":"// /* not a comment */"}}, {"topic" : "tns1:B"}])";
  std::vector<EventPtr> events;
  std::string message;
  EXPECT_TRUE(events_from_json(json.data(), json.size(), events, message)) << message;
  EXPECT_EQ(events.size(), 2u);
}

// Opens three elements, which count towards the limits: 29 nested <x> make depth 32 and pass, 30
// make 33 and fail.
const std::string kOpen =
    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\"><s:Body><tev:GetEventProperties>";
const std::string kClose = "</tev:GetEventProperties></s:Body></s:Envelope>";

// Numbers the names, so attributes(2) gives a0 and a1 and no duplicate name can cause the refusal.
std::string attributes(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += " a" + std::to_string(i) + "=\"v\"";
  return out;
}

// Flattens either result to one string, so a single table can hold accepted and refused rows.
std::string reason_of(const std::string &xml) {
  ReadResult r = soap_read_request(xml.data(), xml.size());
  if (const Fault *f = std::get_if<Fault>(&r)) return f->subcode + ": " + f->reason;
  return "accepted";
}

TEST(XmlBounds, WideDeepOrLongMarkupIsRefusedBeforeParsing) {
  // The limit is per element: 62 generated attributes plus q and r make 64 on <x>, and the
  // envelope's own declarations don't add to them. Namespace declarations count as attributes.
  struct {
    const char *name;
    std::string xml;
    const char *reason;  // nullptr: accepted
  } rows[] = {
      {"40000 attributes", kOpen + "<x" + attributes(40000) + "/>" + kClose, "more than 64 attributes"},
      {"65 attributes", kOpen + "<x" + attributes(65) + "/>" + kClose, "more than 64 attributes"},
      {"64 attributes, '>' and quotes in values",
       kOpen + "<x" + attributes(62) + " q='\"=>' r=\"'=>\"/>" + kClose, nullptr},
      {"65 namespace declarations", kOpen + "<x" + repeat(" xmlns:p=\"urn:a\"", 65) + "/>" + kClose,
       "more than 64 attributes"},
      {"33 deep", kOpen + repeat("<x>", 30) + repeat("</x>", 30) + kClose, "nested more than 32"},
      {"32 deep", kOpen + repeat("<x>", 29) + repeat("</x>", 29) + kClose, nullptr},
      {"empty elements add no depth", kOpen + repeat("<x/>", 1000) + kClose, nullptr},
      {"10001 elements", kOpen + repeat("<x/>", 10000) + kClose, "more than 10000 elements"},
      {"markup in comments and CDATA is not counted",
       kOpen + "<!--" + repeat("<x>", 100) + "--><![CDATA[" + repeat("<y a='1'>", 100) + "]]>" + kClose, nullptr},
      {"a DTD", "<!DOCTYPE x>" + kOpen + kClose, "document type declaration"},
  };
  for (const auto &row : rows) {
    std::string reason = reason_of(row.xml);
    if (row.reason) {
      // Both parts are needed: the subcode shows the kind of fault, the fragment shows which bound
      // was hit.
      EXPECT_NE(reason.find("WellFormed"), std::string::npos) << row.name << ": " << reason;
      EXPECT_NE(reason.find(row.reason), std::string::npos) << row.name << ": " << reason;
    } else {
      EXPECT_EQ(reason, "accepted") << row.name;
    }
  }
}

}  // namespace
}  // namespace kolm::service
