// SPDX-License-Identifier: LGPL-2.1-or-later
// The SOAP reader on strings: which operation, which records with which
// prefixes, and which fault for what a client gets wrong.
#include <gtest/gtest.h>
#include <libxml/xmlerror.h>

#include <string>
#include <vector>

#include "service/soap_reader.h"

namespace kolm::service {
namespace {

constexpr char kTopicNs[] = "http://www.onvif.org/ver10/topics";
constexpr char kVendorNs[] = "http://www.velk.com/2009/event/topics";
constexpr char kConcreteSet[] = "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet";
constexpr char kItemFilter[] = "http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter";

// Declares s, wsnt and tev on the root, so body and header fragments may use these prefixes
// undeclared. Extra declarations are pasted straight after the last one and must begin with a
// space, as decl() makes them. An empty header leaves out the Header element altogether.
std::string envelope(const std::string &body, const std::string &envelope_decls = "",
                     const std::string &header = "") {
  return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
         "xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\"" +
         envelope_decls + ">" + (header.empty() ? "" : "<s:Header>" + header + "</s:Header>") + "<s:Body>" + body +
         "</s:Body></s:Envelope>";
}

// The declarations land on the Filter element, halfway between those of envelope() and those of
// topic(), which lets a case choose the depth at which a prefix is bound.
std::string pull_point(const std::string &filter, const std::string &filter_decls = "") {
  return "<tev:CreatePullPointSubscription><tev:Filter" + filter_decls + ">" + filter +
         "</tev:Filter></tev:CreatePullPointSubscription>";
}

// The text goes in unescaped, so a case can pass CDATA sections and entity references; a bare
// ampersand or angle bracket would break the document.
std::string topic(const std::string &text, const std::string &decls = "",
                  const std::string &dialect = kConcreteSet) {
  return "<wsnt:TopicExpression Dialect=\"" + dialect + "\"" + decls + ">" + text + "</wsnt:TopicExpression>";
}

// The leading space lets results be joined to each other and to a tag name without further
// separators.
std::string decl(const std::string &prefix, const std::string &ns) {
  return " xmlns:" + prefix + "=\"" + ns + "\"";
}

// Gives EXPECT_STREQ a printable text for an absent value, so absent matches absent and a mismatch
// reads clearly. The pointer belongs to the string passed in and is good only while that string
// lives.
const char *opt(const std::optional<std::string> &s) { return s ? s->c_str() : "(none)"; }

// ---- Where the prefixes come from ----

struct TopicCase {
  // Becomes the last part of the test's name, so it must be unique in the list and made of letters
  // and digits, as GoogleTest requires.
  const char *name;
  std::string xml;
  // The expected records in document order. A record's values are the dialect, the expression, the
  // prefix bound to the ONVIF topic namespace and the prefix bound to the vendor one; nullopt
  // means the reader must report none.
  std::vector<TopicRecord> want;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TopicCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const TopicCase &c, std::ostream *os) { *os << c.name; }

// A prefix is reported when it is in scope at the TopicExpression and bound to the namespace
// there, wherever it was declared. An expression whose prefix has no declaration, as in
// PaddedTextKeptAsSent, is still read: the record has the text and no prefix, and no fault is
// raised.
std::vector<TopicCase> topic_cases() {
  const std::string motion = "tns1:RuleEngine/CellMotionDetector/Motion";
  return {
      {"PrefixOnEnvelope", envelope(pull_point(topic(motion)), decl("tns1", kTopicNs)),
       {{kConcreteSet, motion, "tns1", std::nullopt}}},
      {"PrefixOnFilter", envelope(pull_point(topic(motion), decl("tns1", kTopicNs))),
       {{kConcreteSet, motion, "tns1", std::nullopt}}},
      {"PrefixOnTopicExpression", envelope(pull_point(topic(motion, decl("tns1", kTopicNs)))),
       {{kConcreteSet, motion, "tns1", std::nullopt}}},
      {"ClientsOwnPrefixes",
       envelope(pull_point(topic("on:Device/v:IO", decl("on", kTopicNs) + decl("v", kVendorNs)))),
       {{kConcreteSet, "on:Device/v:IO", "on", "v"}}},
      // tns1 names something else at the element: it is not the ONVIF prefix
      // there, whatever the envelope said.
      {"PrefixReboundCloserIn",
       envelope(pull_point(topic(motion, decl("tns1", "urn:other"))), decl("tns1", kTopicNs)),
       {{kConcreteSet, motion, std::nullopt, std::nullopt}}},
      {"ReboundToAnotherPrefix",
       envelope(pull_point(topic("t:A", decl("tns1", "urn:other") + decl("t", kTopicNs))), decl("tns1", kTopicNs)),
       {{kConcreteSet, "t:A", "t", std::nullopt}}},
      // Two prefixes for the ONVIF namespace: the one the text uses.
      {"TwoPrefixesTheUsedOneWins",
       envelope(pull_point(topic("b:A", decl("a", kTopicNs))), decl("b", kTopicNs)),
       {{kConcreteSet, "b:A", "b", std::nullopt}}},
      {"DefaultNamespaceIsNoPrefix", envelope(pull_point(topic("A/B", " xmlns=\"" + std::string(kTopicNs) + "\""))),
       {{kConcreteSet, "A/B", std::nullopt, std::nullopt}}},
      {"PaddedTextKeptAsSent", envelope(pull_point(topic("\n  " + motion + " \t"))),
       {{kConcreteSet, "\n  " + motion + " \t", std::nullopt, std::nullopt}}},
      {"CdataAndEntities", envelope(pull_point(topic("<![CDATA[tns1:A]]>|tns1:B&amp;", decl("tns1", kTopicNs)))),
       {{kConcreteSet, "tns1:A|tns1:B&", "tns1", std::nullopt}}},
      {"NoDialect",
       envelope(pull_point("<wsnt:TopicExpression" + decl("tns1", kTopicNs) + ">tns1:A</wsnt:TopicExpression>")),
       {{std::nullopt, "tns1:A", "tns1", std::nullopt}}},
      {"TwoTopicExpressions",
       envelope(pull_point(topic("tns1:A", decl("tns1", kTopicNs)) + topic("x:B", decl("x", kTopicNs)))),
       {{kConcreteSet, "tns1:A", "tns1", std::nullopt}, {kConcreteSet, "x:B", "x", std::nullopt}}},
  };
}

class TopicPrefixTest : public testing::TestWithParam<TopicCase> {};

TEST_P(TopicPrefixTest, RecordsAsSent) {
  const TopicCase &c = GetParam();
  ReadResult r = soap_read_request(c.xml.data(), c.xml.size());
  // The message is built only when the assertion fails, so std::get<Fault> is not reached for a
  // result that holds a Request.
  ASSERT_TRUE(std::holds_alternative<Request>(r)) << std::get<Fault>(r).reason;
  const Request &req = std::get<Request>(r);
  EXPECT_EQ(req.operation, Operation::CreatePullPointSubscription);
  // An ASSERT, because the loop below indexes req.topics by the expected count and would run past
  // the end of a shorter list.
  ASSERT_EQ(req.topics.size(), c.want.size());
  for (size_t i = 0; i < c.want.size(); ++i) {
    EXPECT_EQ(req.topics[i].expression, c.want[i].expression) << i;
    EXPECT_STREQ(opt(req.topics[i].dialect), opt(c.want[i].dialect)) << i;
    EXPECT_STREQ(opt(req.topics[i].onvif_prefix), opt(c.want[i].onvif_prefix)) << i;
    EXPECT_STREQ(opt(req.topics[i].vendor_prefix), opt(c.want[i].vendor_prefix)) << i;
  }
}

// The generator turns the case name into the test name, so a failure shows as
// Reader/TopicPrefixTest.RecordsAsSent/PrefixOnFilter rather than with a bare index.
INSTANTIATE_TEST_SUITE_P(Reader, TopicPrefixTest, testing::ValuesIn(topic_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SoapReader, TwoMessageContentsInOrderWithTheirDialects) {
  // The first content writes its quotes as &quot; and must come back with plain ones; the second
  // is padded and must keep its spaces. The ItemFilter expression is compared as text, and an
  // unfamiliar dialect such as urn:x is passed on rather than refused.
  std::string xml = envelope(
      pull_point("<wsnt:MessageContent Dialect=\"" + std::string(kItemFilter) +
                 "\">boolean(//SimpleItem[@Name=&quot;IsMotion&quot;])</wsnt:MessageContent>"
                 "<wsnt:MessageContent Dialect=\"urn:x\"> b </wsnt:MessageContent>"));
  ReadResult r = soap_read_request(xml.data(), xml.size());
  ASSERT_TRUE(std::holds_alternative<Request>(r));
  const auto &contents = std::get<Request>(r).contents;
  ASSERT_EQ(contents.size(), 2u);
  EXPECT_EQ(contents[0].content, "boolean(//SimpleItem[@Name=\"IsMotion\"])");
  EXPECT_EQ(*contents[0].dialect, kItemFilter);
  EXPECT_EQ(contents[1].content, " b ");
  EXPECT_EQ(*contents[1].dialect, "urn:x");
}

// ---- Operations and their values, as the two kinds of client write them ----

TEST(SoapReader, DefaultNamespaceOperationsAndValues) {
  // The operation and its children carry no prefix and take their namespace from the xmlns on the
  // operation. PT1M is 60 seconds, hence 60,000,000 microseconds, and the spaces around the limit
  // are ignored.
  std::string pull = envelope(
      "<PullMessages xmlns=\"http://www.onvif.org/ver10/events/wsdl\"><Timeout>PT1M</Timeout>"
      "<MessageLimit> 10 </MessageLimit></PullMessages>");
  ReadResult r = soap_read_request(pull.data(), pull.size());
  ASSERT_TRUE(std::holds_alternative<Request>(r));
  EXPECT_EQ(std::get<Request>(r).operation, Operation::PullMessages);
  EXPECT_EQ(std::get<Request>(r).timeout_us, 60'000'000);
  EXPECT_EQ(std::get<Request>(r).message_limit, 10);

  // Unlike a topic expression, the consumer address loses its surrounding spaces. Its prefix is
  // declared on the Address element itself.
  std::string subscribe = envelope(
      "<Subscribe xmlns=\"http://docs.oasis-open.org/wsn/b-2\"><ConsumerReference>"
      "<a:Address xmlns:a=\"http://www.w3.org/2005/08/addressing\"> http://127.0.0.1:9/n </a:Address>"
      "</ConsumerReference><InitialTerminationTime>2030-01-01T00:00:00Z</InitialTerminationTime></Subscribe>");
  r = soap_read_request(subscribe.data(), subscribe.size());
  ASSERT_TRUE(std::holds_alternative<Request>(r));
  const Request &s = std::get<Request>(r);
  EXPECT_EQ(s.operation, Operation::Subscribe);
  EXPECT_EQ(s.consumer_address, "http://127.0.0.1:9/n");
  // Stops the test before the optional is dereferenced below.
  ASSERT_TRUE(s.termination);
  EXPECT_TRUE(s.termination->absolute);
  // 2030-01-01T00:00:00Z is 21,915 days after the epoch, and 21,915 * 86,400 is 1,893,456,000
  // seconds. The int64_t keeps the multiplication to microseconds from overflowing an int.
  EXPECT_EQ(s.termination->microseconds, int64_t{1893456000} * 1000000);
}

TEST(SoapReader, UsernameTokenFromInsideTheToken) {
  // A wsu:Timestamp's Created comes first; the token's own is the one.
  std::string header =
      "<wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\" "
      "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
      "<wsu:Timestamp><wsu:Created>2000-01-01T00:00:00Z</wsu:Created></wsu:Timestamp>"
      "<wsse:UsernameToken><wsse:Username>admin</wsse:Username><wsse:Password Type=\"T\">D</wsse:Password>"
      "<wsse:Nonce>N</wsse:Nonce><wsu:Created>2026-01-01T00:00:00Z</wsu:Created></wsse:UsernameToken>"
      "</wsse:Security>";
  // The header brings its own wsse and wsu declarations, so the argument for extra envelope
  // declarations stays empty.
  std::string xml = envelope("<tev:GetEventProperties/>", "", header);
  ReadResult r = soap_read_request(xml.data(), xml.size());
  ASSERT_TRUE(std::holds_alternative<Request>(r));
  const auto &t = std::get<Request>(r).token;
  ASSERT_TRUE(t);
  EXPECT_EQ(t->username, "admin");
  EXPECT_EQ(t->password, "D");
  EXPECT_EQ(t->password_type, "T");
  EXPECT_EQ(t->nonce, "N");
  EXPECT_EQ(t->created, "2026-01-01T00:00:00Z");
}

// ---- Faults ----

struct FaultCase {
  const char *name;
  std::string xml;
  FaultCode code;
  // Empty for the VersionMismatch rows, where the fault has no subcode to name.
  const char *subcode;
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

// EachDocumentReadsAsIfFirst feeds these documents to the reader as well, so a row added here is
// also tried as the predecessor of a good request.
std::vector<FaultCase> fault_cases() {
  // The order of checks shows in the rows: text that does not parse or has another root is
  // WellFormed, an Envelope outside the SOAP 1.2 namespace is VersionMismatch, and only then does
  // the operation count. Renew is known under wsnt, so tev:Renew is as unknown as tev:Seek.
  // Truncated is cut inside the root's wsnt declaration. In EntityExpansion, b stands for just 4 *
  // 8 = 32 characters, so the refusal does not depend on a huge expansion.
  return {
      {"Empty", "", FaultCode::Sender, "WellFormed"},
      {"NotXml", "hello", FaultCode::Sender, "WellFormed"},
      {"Truncated", envelope("<tev:GetEventProperties/>").substr(0, 80), FaultCode::Sender, "WellFormed"},
      {"EntityExpansion",
       "<?xml version=\"1.0\"?><!DOCTYPE s:Envelope [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>" +
           envelope("<tev:GetEventProperties>&b;</tev:GetEventProperties>"),
       FaultCode::Sender, "WellFormed"},
      {"ExternalEntity",
       "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" +
           envelope("<tev:GetEventProperties>&e;</tev:GetEventProperties>"),
       FaultCode::Sender, "WellFormed"},
      {"NotAnEnvelope", "<Other/>", FaultCode::Sender, "WellFormed"},
      {"UnqualifiedEnvelope", "<Envelope><Body/></Envelope>", FaultCode::VersionMismatch, ""},
      {"Soap11Envelope",
       "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body/></e:Envelope>",
       FaultCode::VersionMismatch, ""},
      {"NoBody",
       "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Header/></s:Envelope>",
       FaultCode::Sender, "WellFormed"},
      {"EmptyBody", envelope(""), FaultCode::Sender, "WellFormed"},
      {"UnknownOperation", envelope("<tev:Seek/>"), FaultCode::Receiver, "ActionNotSupported"},
      {"OperationInWrongNamespace", envelope("<tev:Renew/>"), FaultCode::Receiver, "ActionNotSupported"},
      {"BadTimeout", envelope("<tev:PullMessages><tev:Timeout>soon</tev:Timeout></tev:PullMessages>"),
       FaultCode::Sender, "InvalidArgVal"},
      {"NegativeTimeout", envelope("<tev:PullMessages><tev:Timeout>-PT1S</tev:Timeout></tev:PullMessages>"),
       FaultCode::Sender, "InvalidArgVal"},
      {"BadMessageLimit",
       envelope("<tev:PullMessages><tev:Timeout>PT1S</tev:Timeout><tev:MessageLimit>-1</tev:MessageLimit>"
                "</tev:PullMessages>"),
       FaultCode::Sender, "InvalidArgVal"},
      {"BadInitialTerminationTime",
       envelope("<tev:CreatePullPointSubscription><tev:InitialTerminationTime>P1X</tev:InitialTerminationTime>"
                "</tev:CreatePullPointSubscription>"),
       FaultCode::Receiver, "UnacceptableInitialTerminationTimeFault"},
      {"BadRenewTime", envelope("<wsnt:Renew><wsnt:TerminationTime>tomorrow</wsnt:TerminationTime></wsnt:Renew>"),
       FaultCode::Receiver, "UnacceptableTerminationTimeFault"},
      {"SubscribeWithoutConsumer", envelope("<wsnt:Subscribe/>"), FaultCode::Sender, "InvalidArgVal"},
      {"ProducerProperties", envelope(pull_point("<wsnt:ProducerProperties>x</wsnt:ProducerProperties>")),
       FaultCode::Receiver, "InvalidProducerPropertiesExpressionFault"},
      {"UnknownFilterElement", envelope(pull_point("<wsnt:Other/>")), FaultCode::Receiver, "InvalidFilterFault"},
  };
}

class SoapFaultTest : public testing::TestWithParam<FaultCase> {};

TEST_P(SoapFaultTest, AnswersTheFault) {
  const FaultCase &c = GetParam();
  ReadResult r = soap_read_request(c.xml.data(), c.xml.size());
  // If the reader accepts the document after all, the message names the operation it found; it is
  // evaluated on failure only, when a Request is there to get.
  ASSERT_TRUE(std::holds_alternative<Fault>(r)) << operation_name(std::get<Request>(r).operation);
  const Fault &f = std::get<Fault>(r);
  EXPECT_EQ(f.code, c.code) << f.reason;
  EXPECT_EQ(f.subcode, c.subcode) << f.reason;
  // The wording of the reason is left free; it just may not be empty.
  EXPECT_FALSE(f.reason.empty());
}

INSTANTIATE_TEST_SUITE_P(Reader, SoapFaultTest, testing::ValuesIn(fault_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- One document after another ----

// The reader keeps its parser between documents: nothing of one (a
// namespace declared in a document cut short, a fault, names enough to
// have the parser replaced) may change how the next one reads.
TEST(SoapReader, EachDocumentReadsAsIfFirst) {
  const std::string token =
      "<wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\">"
      "<wsse:UsernameToken><wsse:Username>admin</wsse:Username></wsse:UsernameToken></wsse:Security>";
  // Carries a token, a topic and a prefix declared on the topic itself, so something left over or
  // lost in any of the three shows in the checks below.
  const std::string good = envelope(pull_point(topic("tns1:A", decl("tns1", kTopicNs))), "", token);
  std::vector<std::string> earlier;
  for (const FaultCase &c : fault_cases()) earlier.push_back(c.xml);
  // Cut short inside elements that declare prefixes the next document uses
  // without declaring them.
  earlier.push_back("<a xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:tev=\"" +
                    std::string("http://www.onvif.org/ver10/events/wsdl") + "\"><s:Body>");
  // The operation is never closed and the cut at 200 characters falls inside the Body's end tag.
  // The parser has by then seen the root's declarations and stops with them still in scope.
  earlier.push_back(envelope("<tev:GetEventProperties>").substr(0, 200));
  // Fresh names, over and over: the parser is replaced on the way.
  for (int doc = 0; doc < 64; ++doc) {
    // 64 documents of 64 elements make 4,096 different names. The x between the two numbers keeps
    // them apart: document 1 with element 11 gives n1x11, document 11 with element 1 gives n11x1.
    std::string names;
    for (int i = 0; i < 64; ++i)
      names += "<n" + std::to_string(doc) + "x" + std::to_string(i) + std::string(32, 'a') + "/>";
    earlier.push_back(envelope("<tev:GetEventProperties>" + names + "</tev:GetEventProperties>"));
  }
  // Each earlier document is read twice: once before the good request and once before the
  // undeclared one. Without the second read, the good request would be the predecessor of the
  // undeclared one and hide what the earlier document left behind.
  for (const std::string &before : earlier) {
    (void)soap_read_request(before.data(), before.size());
    ReadResult r = soap_read_request(good.data(), good.size());
    // Some earlier documents are long, so the message quotes no more than their first 80
    // characters.
    ASSERT_TRUE(std::holds_alternative<Request>(r)) << std::get<Fault>(r).reason << " after " << before.substr(0, 80);
    const Request &req = std::get<Request>(r);
    ASSERT_TRUE(req.token);
    EXPECT_EQ(req.token->username, "admin");
    ASSERT_EQ(req.topics.size(), 1u);
    EXPECT_STREQ(opt(req.topics[0].onvif_prefix), "tns1");

    // Uses s and tev without declaring them, so it could pass for a request only if bindings
    // survived from the document before it.
    std::string undeclared = "<s:Envelope><s:Body><tev:GetEventProperties/></s:Body></s:Envelope>";
    (void)soap_read_request(before.data(), before.size());
    EXPECT_TRUE(std::holds_alternative<Fault>(soap_read_request(undeclared.data(), undeclared.size())))
        << "after " << before.substr(0, 80);
  }
}

// Plain UTF-8 is given to libxml2 as an input that is whole from the start,
// other encodings through its converter: each is read, small or large (a
// large one is read in pieces), and what is not a document is refused.
TEST(SoapReader, EncodingsAndEnds) {
  // Starts with the little-endian byte order mark and follows each input byte with a zero high
  // byte. That is correct for Latin-1 input because its codes equal the first 256 of Unicode: E9
  // becomes E9 00. UTF-8 input with a two-byte character would come out wrong.
  auto utf16le = [](const std::string &latin1) {
    std::string out = "\xff\xfe";
    for (char c : latin1) {
      out += c;
      out += '\0';
    }
    return out;
  };
  const std::string decl_tns1 = decl("tns1", kTopicNs);
  // padding: a comment that makes the request large
  auto request = [&](const std::string &expression, const std::string &padding) {
    // The comment sits in the Body ahead of the operation, so the reader has to pass over it to
    // find the operation. The padding may not contain two hyphens in a row, which XML forbids
    // inside a comment.
    return envelope("<!--" + padding + "-->" + pull_point(topic(expression, decl_tns1)));
  };
  struct Row {
    const char *name;
    // A plain function pointer, so the lambdas in the table cannot capture anything; they get the
    // request in both encodings and use one. Null marks the UTF-16 row, which the loop builds with
    // utf16le.
    std::string (*make)(const std::string &utf8_request, const std::string &latin1_request);
    bool read;
  };
  using F = std::string (*)(const std::string &, const std::string &);
  // SpaceFirst has no XML declaration, which would be allowed only at the very start of the
  // document. CutShort drops the last two characters, leaving the root's end tag unfinished.
  static const Row rows[] = {
      {"Utf8", F([](const std::string &u, const std::string &) { return u; }), true},
      {"Utf8Declared",
       F([](const std::string &u, const std::string &) { return "<?xml version=\"1.0\" encoding='utf-8'?>" + u; }),
       true},
      {"Utf8Bom", F([](const std::string &u, const std::string &) { return "\xef\xbb\xbf" + u; }), true},
      {"Latin1Declared",
       F([](const std::string &, const std::string &l) {
         return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + l;
       }),
       true},
      {"Utf16Bom", nullptr, true},
      {"SpaceFirst", F([](const std::string &u, const std::string &) { return "\n " + u; }), true},
      {"SpaceAfter", F([](const std::string &u, const std::string &) { return u + "\r\n\t "; }), true},
      {"TextAfter", F([](const std::string &u, const std::string &) { return u + " x"; }), false},
      {"ElementAfter", F([](const std::string &u, const std::string &) { return u + "<a/>"; }), false},
      {"CommentOpenAfter", F([](const std::string &u, const std::string &) { return u + "<!-- "; }), false},
      {"CutShort", F([](const std::string &u, const std::string &) { return u.substr(0, u.size() - 2); }), false},
  };
  // The rows run once with an empty comment and once with 70,000 characters of padding, so that a
  // document's ending is judged the same way when the input is large.
  for (const std::string &padding : {std::string(), std::string(70000, 'p')}) {
    // The same letter in two encodings: C3 A9 in UTF-8 and the single byte E9 in Latin-1.
    std::string utf8 = request("tns1:Caf\xc3\xa9", padding);
    std::string latin1 = request("tns1:Caf\xe9", padding);
    for (const Row &row : rows) {
      std::string xml = row.make ? row.make(utf8, latin1)
                                 : utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + latin1);
      std::string what = std::string(row.name) + (padding.empty() ? ", small" : ", large");
      ReadResult r = soap_read_request(xml.data(), xml.size());
      if (!row.read) {
        EXPECT_TRUE(std::holds_alternative<Fault>(r)) << what;
        continue;
      }
      ASSERT_TRUE(std::holds_alternative<Request>(r)) << what << ": " << std::get<Fault>(r).reason;
      const Request &req = std::get<Request>(r);
      ASSERT_EQ(req.topics.size(), 1u) << what;
      // The expression comes back in UTF-8 whatever the request was encoded in, so E9 and E9 00
      // both have to arrive as C3 A9.
      EXPECT_EQ(req.topics[0].expression, "tns1:Caf\xc3\xa9") << what;
      EXPECT_STREQ(opt(req.topics[0].onvif_prefix), "tns1") << what;
    }
  }
}

// Bytes that the declared encoding cannot read: libxml2's converter reports
// them through the thread's generic error handler, which prints to stderr.
// The request is refused and nothing is written; the thread's handler is
// the same afterwards.
TEST(SoapReader, UnreadableEncodingsWriteNothing) {
  std::string utf16 = "\xff\xfe";
  for (char c : envelope("<tev:GetEventProperties>")) {
    utf16 += c;
    utf16 += '\0';
  }
  // The bytes are D800 in little-endian order, a high surrogate, followed by the letter A where a
  // low surrogate would have to be. The explicit length is needed because the literal begins with
  // a zero byte, at which the constructor would otherwise stop.
  utf16 += std::string("\x00\xd8\x41\x00", 4);  // a lone surrogate
  // In the second row, 8E opens a two-byte character in EUC-JP, but the angle bracket of the end
  // tag follows it and cannot complete one.
  const std::string rows[] = {
      utf16,
      "<?xml version=\"1.0\" encoding=\"EUC-JP\"?>" + envelope("<tev:GetEventProperties>\x8e</tev:GetEventProperties>"),
  };
  // Taken once before the loop, so a handler left changed by the first row would still be noticed
  // after the second.
  xmlGenericErrorFunc before = xmlGenericError;
  for (const std::string &xml : rows) {
    testing::internal::CaptureStderr();
    ReadResult r = soap_read_request(xml.data(), xml.size());
    // Fetching the text also ends the capture. It comes before the ASSERT below, which could leave
    // the test early with stderr still redirected.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(std::holds_alternative<Fault>(r));
    EXPECT_EQ(std::get<Fault>(r).subcode, "WellFormed");
    EXPECT_EQ(xmlGenericError, before);
  }
}

// ---- Durations ----

TEST(SoapReader, Durations) {
  // Worked values: P1DT2H is 86,400 + 7,200 = 93,600 seconds, and a year counts as 365 days. A
  // fraction is accepted on seconds and needs a digit before the point, so PT.5S and PT0.5M are
  // refused. So are a missing P, a designator without any field, a minus sign, a repeated unit,
  // seconds without the T, and a number too large to hold.
  struct {
    const char *text;
    // In microseconds; nullopt means the text has to be refused rather than read as zero.
    std::optional<int64_t> us;
  } rows[] = {
      {"PT1M", 60'000'000},   {"PT0.5S", 500'000},      {"PT1.25S", 1'250'000}, {"P1DT2H", 93'600'000'000},
      {"P1Y", int64_t{365} * 86400 * 1000000},              {"PT5S", 5'000'000},    {"P", std::nullopt},
      {"PT", std::nullopt},   {"-PT1S", std::nullopt},  {"PT1H1H", std::nullopt}, {"P1S", std::nullopt},
      {"PT.5S", std::nullopt}, {"PT0.5M", std::nullopt}, {"1M", std::nullopt},   {"P99999999999999999999Y", std::nullopt},
  };
  for (const auto &row : rows) EXPECT_EQ(parse_duration(row.text), row.us) << row.text;
}

}  // namespace
}  // namespace kolm::service
