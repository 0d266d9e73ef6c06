// SPDX-License-Identifier: LGPL-2.1-or-later
// kolm-eventd as a client meets it: delivery, lifetimes, faults, bounds.
#include <arpa/inet.h>
#include <json-glib/json-glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/service/eventd_harness.h"
#include "tests/support/loopback_listener.h"

namespace {

using namespace eventd_test;

// ---- Delivery ----

TEST_F(Eventd, PullPointDeliversMatchingPropertyEventsInOrder) {
  start();
  // State that exists before the subscription arrives first, as Initialized.
  ASSERT_EQ(inject(motion_event("false")).status, 200u);
  std::string path = subscribe(topic_expression(kMotion));
  ASSERT_FALSE(path.empty());
  // Three events in one post. The reply lists one number for each: 1 for the change, 0 for the
  // repeated value and 0 for the topic the filter leaves out.
  Reply injected = inject("[" + motion_event("true") + "," + motion_event("true") +
                          ",{\"topic\":\"tns1:Device/Trigger/Relay\",\"data\":{\"LogicalState\":\"active\"}}]");
  // Changed for the first, nothing for the repeat, nothing for another topic.
  EXPECT_TRUE(injected.has("1,") && count(injected.body, "0") == 2) << injected.body;
  Reply pulled = soap(path, pull_messages());
  ASSERT_EQ(pulled.status, 200u) << pulled.body;
  // Initialized is the false stored before the subscription, Changed the first true. The second
  // true leaves no message.
  EXPECT_EQ(operations(pulled.body), (std::vector<std::string>{"Initialized", "Changed"}));
  EXPECT_TRUE(pulled.has(">tns1:RuleEngine/CellMotionDetector/Motion</wsnt:Topic>"));
  EXPECT_TRUE(pulled.has("xmlns:tns1=\"http://www.onvif.org/ver10/topics\""));
  EXPECT_TRUE(pulled.has("<tt:Source><tt:SimpleItem Name=\"VideoSourceConfigurationToken\" Value=\"1\"/></tt:Source>"));
  EXPECT_TRUE(pulled.has("<tt:Data><tt:SimpleItem Name=\"IsMotion\" Value=\"true\"/></tt:Data>"));

  // A delete names the same topic and source as the motion events, and so ends that property
  // instead of making a new one.
  inject(R"({"topic":"tns1:RuleEngine/CellMotionDetector/Motion","property":true,"delete":true,)"
         R"("source":{"VideoSourceConfigurationToken":"1"},"data":{"IsMotion":"true"}})");
  EXPECT_EQ(operations(soap(path, pull_messages()).body), (std::vector<std::string>{"Deleted"}));
}

TEST_F(Eventd, ContentFilterAndAChangeItDidNotMatch) {
  start();
  // Lets through just the messages whose IsMotion is true, so the false injected below is seen by
  // the service but not by this client.
  std::string path = subscribe(topic_expression(kMotion) +
                               message_content("boolean(//SimpleItem[@Name=\"IsMotion\" and @Value=\"true\"])"));
  inject("[" + motion_event("true") + "," + motion_event("false") + "," + motion_event("true") + "]");
  // The false in between is not sent, but it moved the state: the next true
  // is a change, not a repeat.
  EXPECT_EQ(operations(soap(path, pull_messages()).body), (std::vector<std::string>{"Initialized", "Changed"}));
}

TEST_F(Eventd, TwoTopicExpressionsAndTwoMessageContentsAreAnded) {
  start();
  // The first topic expression takes in what lies under RuleEngine, the second narrows it to
  // kMotion; one content filter asks for the item's name and the other for a value of true. A
  // message has to pass all four.
  std::string path = subscribe(topic_expression("tns1:RuleEngine//.") + topic_expression(kMotion) +
                               message_content("boolean(//SimpleItem[@Name=\"IsMotion\"])") +
                               message_content("boolean(//SimpleItem[@Value=\"true\"])"));
  Reply r = inject("[" + motion_event("false", "a") + "," + motion_event("true", "b") +
                   R"(,{"topic":"tns1:RuleEngine/FieldDetector/ObjectsInside","property":true,"data":{"IsInside":"true"}}])");
  EXPECT_TRUE(r.has("0,") && r.has("1,")) << r.body;
  Reply pulled = soap(path, pull_messages());
  // Event "a" fails on its value. The FieldDetector event passes the wide topic but not kMotion,
  // and has no IsMotion item. That leaves "b".
  EXPECT_EQ(count(pulled.body, "<wsnt:NotificationMessage>"), 1u) << pulled.body;
  EXPECT_TRUE(pulled.has("Value=\"b\""));
}

TEST_F(Eventd, PaddedTopicTextIsTrimmedByTheLibrary) {
  start();
  // The whitespace stands for an indented XML document, where the text of an element often carries
  // line breaks. The event arriving below shows the expression still matches.
  std::string path = subscribe(topic_expression(std::string("\n    ") + kMotion + " \t\n"));
  ASSERT_FALSE(path.empty());
  inject(motion_event("true"));
  EXPECT_EQ(operations(soap(path, pull_messages()).body), (std::vector<std::string>{"Initialized"}));
}

TEST_F(Eventd, SynchronizationPointSendsTheStateAgain) {
  start();
  std::string path = subscribe(topic_expression(kMotion));
  // Different source tokens make two separate properties, so each gets its own Initialized and the
  // second is not a change of the first.
  inject("[" + motion_event("true", "1") + "," + motion_event("false", "2") + "]");
  // This pull also empties the queue, so the two messages pulled after the synchronization request
  // can come from nothing else.
  EXPECT_EQ(operations(soap(path, pull_messages()).body), (std::vector<std::string>{"Initialized", "Initialized"}));
  Reply sync = soap(path, envelope("<tev:SetSynchronizationPoint/>"));
  EXPECT_EQ(sync.status, 200u) << sync.body;
  EXPECT_EQ(operations(soap(path, pull_messages()).body), (std::vector<std::string>{"Initialized", "Initialized"}));
}

TEST_F(Eventd, LongPollIsAnsweredWhenAnEventArrivesAndOthersAreServedMeanwhile) {
  start();
  std::string path = subscribe();
  std::string base = base_;
  auto t0 = std::chrono::steady_clock::now();
  // The injector uses a session of its own, as session_ is taken up by the waiting pull on the
  // main thread.
  std::thread injector([&] {
    SoupSession *s = soup_session_new();
    // Gives the pull time to reach the server and start waiting. If the event came first, the pull
    // would be answered at once and the test would not exercise the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The server answers other requests while the pull waits.
    Reply caps = send(s, "POST", base + "/onvif/event_service", envelope("<tev:GetServiceCapabilities/>"),
                      "application/soap+xml");
    EXPECT_EQ(caps.status, 200u);
    send(s, "POST", base + "/kolm/events", motion_event("true"), "application/json");
    g_object_unref(s);
  });
  Reply pulled = soap(path, pull_messages("PT20S"));
  // Joined before the first check, since the thread refers to locals of this test.
  injector.join();
  // Half of the 20 s the pull asked for: an answer by then was brought on by the event, not by the
  // timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(operations(pulled.body), (std::vector<std::string>{"Initialized"}));

  // With nothing to send, the pull ends at its timeout, empty.
  t0 = std::chrono::steady_clock::now();
  Reply empty = soap(path, pull_messages("PT0.3S"));
  // Allows 50 ms less than the 300 ms asked for, to absorb rounding and timer differences between
  // the two processes.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
  EXPECT_TRUE(empty.has("PullMessagesResponse") && !empty.has("NotificationMessage")) << empty.body;
}

TEST_F(Eventd, APullWhoseClientLeftTakesNothing) {
  start();
  std::string path = subscribe();
  // This client gives up after a second, long before the pull's timeout.
  SoupSession *impatient = soup_session_new_with_options("timeout", 1, nullptr);
  SoupMessage *msg = soup_message_new("POST", (base_ + path).c_str());
  std::string body = pull_messages("PT20S");
  GBytes *bytes = g_bytes_new(body.data(), body.size());
  soup_message_set_request_body_from_bytes(msg, "application/soap+xml", bytes);
  g_bytes_unref(bytes);
  GError *error = nullptr;
  GBytes *reply = soup_session_send_and_read(impatient, msg, nullptr, &error);
  // The session's own timeout shows up as an error with no reply. Getting a reply would mean the
  // pull had ended early and nothing was abandoned.
  EXPECT_FALSE(reply);
  g_clear_error(&error);
  g_object_unref(msg);
  g_object_unref(impatient);
  // Leaves the server time to notice that the connection closed. If the abandoned pull still
  // counted as waiting when the event came, it would take the event and the next pull would find
  // the queue empty.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  inject(motion_event("true"));
  EXPECT_EQ(operations(soap(path, pull_messages()).body), (std::vector<std::string>{"Initialized"}));
}

TEST_F(Eventd, UnsubscribeAnswersAWaitingPullAndEndsDelivery) {
  start();
  std::string path = subscribe();
  std::string base = base_;
  std::thread leaver([&] {
    SoupSession *s = soup_session_new();
    // Lets the pull below start waiting first, so that the unsubscribe meets a pull in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Reply r = send(s, "POST", base + path, envelope("<wsnt:Unsubscribe/>"), "application/soap+xml");
    EXPECT_TRUE(r.has("UnsubscribeResponse")) << r.body;
    g_object_unref(s);
  });
  auto t0 = std::chrono::steady_clock::now();
  Reply pulled = soap(path, pull_messages("PT20S"));
  leaver.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  // The waiting client is told that the subscription is gone. It gets neither an empty reply nor a
  // wait until its 20 s are over.
  EXPECT_TRUE(pulled.has("ResourceUnknownFault")) << pulled.body;
  // Matches the pretty-printed array with its line breaks, so a change of JSON layout would fail
  // here too.
  EXPECT_TRUE(inject(motion_event("true")).has("[\n    0\n  ]"));
  EXPECT_TRUE(soap(path, pull_messages()).has("ResourceUnknownFault"));
}

TEST_F(Eventd, RenewKeepsASubscriptionAndExpiryEndsIt) {
  start();
  // Both start with the same short lifetime, so the Renew is the only difference between them.
  std::string kept = subscribe("", "PT1S");
  std::string lapsed = subscribe("", "PT1S");
  Reply renewed = soap(kept, envelope("<wsnt:Renew><wsnt:TerminationTime>PT60S</wsnt:TerminationTime></wsnt:Renew>"));
  EXPECT_TRUE(renewed.has("<wsnt:TerminationTime>") && renewed.has("<wsnt:CurrentTime>")) << renewed.body;
  // 2.5 s is well past the original 1 s and far short of the renewed 60 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_TRUE(soap(lapsed, pull_messages()).has("ResourceUnknownFault"));
  EXPECT_TRUE(soap(kept, pull_messages()).has("PullMessagesResponse"));
  // The lapsed subscription must have left the list, not just refuse its pulls.
  Reply list = get("/kolm/subscriptions");
  EXPECT_EQ(count(list.body, "\"id\""), 1u) << list.body;
}

// ---- Faults, and that they change nothing else ----

struct FaultCase {
  // Also becomes the end of the generated test's name, so it must be unique and made of letters,
  // digits and underscores.
  const char *name;
  std::string path;
  std::string xml;
  guint status;
  std::string fault;   // subcode or fault element
  std::string reason;  // empty: not checked
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FaultCase. Without it a failing case would be shown as a dump of its bytes.
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

std::vector<FaultCase> fault_cases() {
  const std::string events = "/onvif/event_service";
  return {
      {"UnknownTopicDialect", events, create_pull_point(topic_expression(kMotion, "urn:x")), 500,
       "wsnt:TopicExpressionDialectUnknownFault", "topic expression dialect 'urn:x' not supported"},
      {"NoTopicDialect", events,
       create_pull_point("<wsnt:TopicExpression xmlns:tns1=\"" + std::string(kTopicNs) +
                         "\">tns1:A</wsnt:TopicExpression>"),
       500, "wsnt:TopicExpressionDialectUnknownFault", "topic expression dialect 'NULL' not supported"},
      {"BadTopic", events, create_pull_point(topic_expression("tns1:a/")), 500, "wsnt:InvalidTopicExpressionFault",
       "failed to parse topic expression 'onvif:a/'"},
      {"UndeclaredPrefix", events,
       create_pull_point("<wsnt:TopicExpression Dialect=\"" + std::string(kConcreteSet) +
                         "\">tns1:A</wsnt:TopicExpression>"),
       500, "wsnt:InvalidTopicExpressionFault", ""},
      {"UnknownContentDialect", events, create_pull_point(message_content("boolean(//SimpleItem)", "urn:y")), 500,
       "wsnt:InvalidMessageContentExpressionFault", "mesage content filter dialect 'urn:y' not supported"},
      {"BadContent", events, create_pull_point(message_content("boolean(//SimpleItem[@Name='x'])")), 500,
       "wsnt:InvalidMessageContentExpressionFault", ""},
      {"NeverMatches", events,
       create_pull_point(message_content("boolean(//SimpleItem[@Name=\"A\" and @Name=\"B\"])")), 500,
       "wsnt:InvalidFilterFault", "specified filter does not match anything"},
      {"TerminationInThePast", events, create_pull_point("", "2001-01-01T00:00:00Z"), 500,
       "wsnt:UnacceptableInitialTerminationTimeFault", ""},
      {"RemoteConsumer", events,
       envelope("<wsnt:Subscribe><wsnt:ConsumerReference><a:Address xmlns:a=\"http://www.w3.org/2005/08/addressing\">"
                "http://192.0.2.1/notify</a:Address></wsnt:ConsumerReference></wsnt:Subscribe>"),
       500, "wsnt:SubscribeCreationFailedFault", ""},
      {"MalformedXml", events, "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>", 400,
       "ter:WellFormed", ""},
      {"Dtd", events, "<!DOCTYPE x [<!ENTITY e \"e\">]>" + envelope("<tev:GetEventProperties/>"), 400,
       "ter:WellFormed", ""},
      {"UnknownOperation", events, envelope("<tev:Seek/>"), 500, "ter:ActionNotSupported", ""},
      {"OperationAtTheWrongService", "/onvif/device_service", create_pull_point(), 500, "ter:ActionNotSupported", ""},
      {"UnknownSubscription", "/onvif/subscription/999", pull_messages(), 500, "wsrf-r:ResourceUnknownFault", ""},
      {"NotASubscription", "/onvif/subscription/x", pull_messages(), 500, "wsrf-r:ResourceUnknownFault", ""},
      {"BadTimeout", "/onvif/subscription/1", pull_messages("later"), 400, "ter:InvalidArgVal", ""},
  };
}

// GoogleTest builds a new fixture for each row, and each test calls start() itself, so one fault
// case can't disturb the next.
class EventdFault : public Eventd, public testing::WithParamInterface<FaultCase> {};

TEST_P(EventdFault, AnswersTheFaultAndLeavesSubscriptionsAlone) {
  const FaultCase &c = GetParam();
  start();
  // Made before the faulty request, so that the checks at the end can tell whether the fault
  // harmed it.
  std::string path = subscribe(topic_expression(kMotion));
  ASSERT_EQ(path.rfind("/onvif/subscription/", 0), 0u) << path;
  Reply r = soap(c.path, c.xml);
  EXPECT_EQ(r.status, c.status) << r.body;
  EXPECT_TRUE(r.has("<s:Fault>")) << r.body;
  EXPECT_TRUE(r.has(c.fault)) << r.body;
  // Rows with an empty reason check just the status and the fault name.
  if (!c.reason.empty()) {
    EXPECT_TRUE(r.has("<s:Text xml:lang=\"en\">" + c.reason + "</s:Text>")) << r.body;
  }
  // The subscription made before is still there and still delivers.
  EXPECT_EQ(count(get("/kolm/subscriptions").body, "\"id\""), 1u);
  // Being listed is not enough: the subscription must still take an event and hand it out.
  inject(motion_event("true"));
  EXPECT_EQ(operations(soap(path, pull_messages()).body), (std::vector<std::string>{"Initialized"}));
}

INSTANTIATE_TEST_SUITE_P(Requests, EventdFault, testing::ValuesIn(fault_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Eventd, BodiesOverAMebibyteAreRefusedUnread) {
  start();
  // One byte over the limit: 1048577 spaces. That is neither XML nor JSON, so a 413 and not a 400
  // shows that the size was judged before the content.
  std::string big(1024 * 1024 + 1, ' ');
  EXPECT_EQ(soap("/onvif/event_service", big).status, 413u);
  EXPECT_EQ(inject(big).status, 413u);
  // An ordinary request afterwards shows that the refusals left the service working.
  EXPECT_EQ(soap("/onvif/event_service", envelope("<tev:GetServiceCapabilities/>")).status, 200u);
}

TEST_F(Eventd, SubscriptionAndQueueBounds) {
  start({"--max-subscriptions", "2", "--queue", "2"});
  std::string path = subscribe();
  // Fills the second and last place; its address is not needed.
  subscribe();
  Reply third = soap("/onvif/event_service", create_pull_point());
  EXPECT_TRUE(third.has("wsnt:SubscribeCreationFailedFault")) << third.body;
  // An event stream takes a place like a pull point does, so with both in use it is turned away as
  // well.
  EXPECT_EQ(get("/kolm/stream").status, 503u);

  std::string events;
  // Builds events numbered 0 to 4 so that the survivors can be told apart. The comma goes before
  // each but the first, which keeps the array valid.
  for (int i = 0; i < 5; ++i) events += (i ? "," : "") + std::string("{\"topic\":\"tns1:A\",\"data\":{\"n\":") + std::to_string(i) + "}}";
  inject("[" + events + "]");
  Reply list = get("/kolm/subscriptions");
  // Five events into a queue of two: 2 stay and 5 - 2 = 3 are dropped.
  EXPECT_TRUE(list.has("\"queued\" : 2") && list.has("\"dropped\" : 3")) << list.body;
  // The newest two stay.
  Reply pulled = soap(path, pull_messages());
  EXPECT_EQ(count(pulled.body, "<wsnt:NotificationMessage>"), 2u);
  EXPECT_TRUE(pulled.has("Value=\"3\"") && pulled.has("Value=\"4\"")) << pulled.body;

  // A gone subscription frees its place.
  soap(path, envelope("<wsnt:Unsubscribe/>"));
  // With one of the two places given back, the same request that was refused as the third now
  // succeeds.
  EXPECT_EQ(soap("/onvif/event_service", create_pull_point()).status, 200u);
}

// ---- Authentication ----

std::string digest(const std::string &nonce_b64, const std::string &created, const std::string &password) {
  // Computes the WS-Security password digest: Base64(SHA-1(nonce + created + password)). The nonce
  // goes in as its decoded bytes, not as its Base64 text, and the order of the three parts is
  // fixed; a client that differs in either gets another digest.
  gsize n = 0;
  guchar *nonce = g_base64_decode(nonce_b64.c_str(), &n);
  GChecksum *sha = g_checksum_new(G_CHECKSUM_SHA1);
  g_checksum_update(sha, nonce, n);
  g_checksum_update(sha, reinterpret_cast<const guchar *>(created.data()), created.size());
  g_checksum_update(sha, reinterpret_cast<const guchar *>(password.data()), password.size());
  guint8 d[20];
  // In and out: the room in d going in, the bytes written coming back, which is 20 for SHA-1.
  gsize dn = sizeof d;
  g_checksum_get_digest(sha, d, &dn);
  g_checksum_free(sha);
  g_free(nonce);
  gchar *b = g_base64_encode(d, dn);
  std::string out = b;
  g_free(b);
  return out;
}

// The digest covers the nonce and created sent beside it, so both must be the same strings in the
// two places. The values go into the XML unescaped and must hold no markup characters.
std::string security(const std::string &user, const std::string &password, const std::string &nonce,
                     const std::string &created) {
  return "<Security xmlns=\"" + std::string(kWsse) + "\"><UsernameToken><Username>" + user +
         "</Username><Password Type=\"" + kDigestType + "\">" + digest(nonce, created, password) +
         "</Password><Nonce>" + nonce + "</Nonce><Created xmlns=\"" + kWsu + "\">" + created +
         "</Created></UsernameToken></Security>";
}

// The parameter is the command-line option that hands the service its password; the rest of the
// test is the same for both.
class EventdAuth : public Eventd, public testing::WithParamInterface<const char *> {};

// The password given on the command line, or in a file (first line).
TEST_P(EventdAuth, UsernameTokenDigest) {
  if (std::string(GetParam()) == "--password") {
    start({"--user", "admin", "--password", "s3cret-word"});
  } else {
    gchar *file = nullptr;
    int fd = g_file_open_tmp("kolm-eventd-XXXXXX", &file, nullptr);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(g_file_set_contents(file, "s3cret-word\n", -1, nullptr));
    start({"--user", "admin", "--password-file", file});
    g_unlink(file);
    g_free(file);
  }
  // GetEventProperties needs credentials (GetServiceCapabilities is PRE_AUTH).
  const std::string caps = "<tev:GetEventProperties/>";
  const std::string now = created_at(0);
  struct {
    const char *name;
    std::string header;
    bool accepted;
  } rows[] = {
      {"good digest", security("admin", "s3cret-word", "MTIzNDU2Nzg5MDEyMzQ1Ng==", now), true},
      {"replayed token", security("admin", "s3cret-word", "MTIzNDU2Nzg5MDEyMzQ1Ng==", now), false},
      // The same 16 bytes: the last character's spare bits differ.
      {"replayed token, nonce respelled", security("admin", "s3cret-word", "MTIzNDU2Nzg5MDEyMzQ1Nh==", now), false},
      // The same time written another way.
      {"replayed token, Created respelled", security("admin", "s3cret-word", "MTIzNDU2Nzg5MDEyMzQ1Ng==",
                                                      now.substr(0, now.size() - 1) + ".000Z"), false},
      // The digest covers the time too: signed anew, though with the nonce
      // of before, as some clients sign.
      {"nonce again, another Created", security("admin", "s3cret-word", "MTIzNDU2Nzg5MDEyMzQ1Ng==", created_at(-3)), true},
      {"another nonce", security("admin", "s3cret-word", "YWJjZGVmZ2hpamtsbW5vcA==", created_at(-2)), true},
      {"wrong password", security("admin", "guess", "cXdlcnR5dWlvcGFzZGZnaA==", created_at(0)), false},
      {"wrong user", security("root", "s3cret-word", "enhjdmJubWFzZGZnaGprbA==", created_at(0)), false},
      {"stale Created", security("admin", "s3cret-word", "MDk4NzY1NDMyMTA5ODc2NQ==", created_at(-301)), false},
      {"Created from the future", security("admin", "s3cret-word", "bG1ub3BxcnN0dXZ3eHl6MA==", created_at(400)), false},
      {"no token", "", false},
  };
  for (const auto &row : rows) {
    Reply r = soap("/onvif/event_service", envelope(caps, row.header));
    if (row.accepted) {
      EXPECT_EQ(r.status, 200u) << row.name << ": " << r.body;
    } else {
      // No credentials at all: challenged for HTTP Digest instead.
      EXPECT_EQ(r.status, row.header.empty() ? 401u : 400u) << row.name;
      EXPECT_TRUE(r.has("ter:NotAuthorized")) << row.name << ": " << r.body;
    }
  }
  // The clock is readable without credentials, so clients can sign.
  EXPECT_EQ(soap("/onvif/device_service", envelope("<GetSystemDateAndTime xmlns=\"http://www.onvif.org/ver10/device/wsdl\"/>"))
                .status,
            200u);
  // The JSON side asks for HTTP authentication.
  EXPECT_EQ(inject(motion_event("true")).status, 401u);
}

// Test names can't hold dashes, so the option is turned into a word. Adding 2 skips the leading
// "--": "password" gives Argument, "password-file" gives File.
INSTANTIATE_TEST_SUITE_P(Password, EventdAuth, testing::Values("--password", "--password-file"),
                         [](const auto &info) { return std::string(info.param + 2) == "password" ? "Argument" : "File"; });

// ---- The URL form as an event stream ----

TEST_F(Eventd, EventStreamFromUrlParameters) {
  start();
  // A bad expression is answered with an ordinary HTTP error and a JSON body, not with a stream
  // that opens and then fails.
  Reply refused = get("/kolm/stream?eventtopic=onvif:a/");
  EXPECT_EQ(refused.status, 400u);
  EXPECT_TRUE(refused.has("\"code\" : 2")) << refused.body;

  SoupMessage *msg = soup_message_new("GET", (base_ + "/kolm/stream?eventtopic=onvif:RuleEngine//.").c_str());
  GError *error = nullptr;
  // Returns once the response headers are in and leaves the body open for reading. A call that
  // reads the whole body would not come back, since the stream goes on.
  GInputStream *in = soup_session_send(session_, msg, nullptr, &error);
  ASSERT_TRUE(in) << error->message;
  EXPECT_EQ(soup_message_get_status(msg), 200u);
  // Injected after the stream is open. The Relay event comes first but lies outside RuleEngine, so
  // the first data line must be the motion event.
  inject("[{\"topic\":\"tns1:Device/Trigger/Relay\"}," + motion_event("true") + "]");
  GDataInputStream *lines = g_data_input_stream_new(in);
  std::string data;
  // An event stream also holds lines that are not data, which are passed over. The count of 20
  // keeps the loop from running on if no data line appears.
  for (int i = 0; i < 20 && data.empty(); ++i) {
    gchar *line = g_data_input_stream_read_line(lines, nullptr, nullptr, &error);
    ASSERT_TRUE(line);
    // Drops the 6 characters of "data: " and keeps the payload.
    if (g_str_has_prefix(line, "data: ")) data = line + 6;
    g_free(line);
  }
  EXPECT_NE(data.find(kMotion), std::string::npos) << data;
  // The payload stands alone with no envelope around it, so it has to declare the topic prefix
  // itself.
  EXPECT_NE(data.find("xmlns:tns1="), std::string::npos) << data;
  EXPECT_NE(data.find("PropertyOperation=\"Initialized\""), std::string::npos) << data;
  // Checked before the stream is released below, while the subscription behind it is still in use.
  EXPECT_TRUE(get("/kolm/subscriptions").has("\"kind\" : \"stream\""));
  g_object_unref(lines);
  g_object_unref(in);
  g_object_unref(msg);
}

// ---- Subscribe: Notify to a consumer on this host ----

// A consumer on a loopback port, on its own thread and main context, that
// keeps the bodies it is sent.
class Consumer {
 public:
  // Starts the server thread and returns when the address is known or a bounded wait is over. A
  // caller must check that url() is not empty before using it.
  Consumer() {
    thread_ = std::thread([this] {
      GMainContext *context = context_;
      // Done before the server is made and starts listening, so that its sources attach to this
      // context and the handler runs on this thread. With the default context, which nobody
      // iterates here, requests would stay unanswered.
      g_main_context_push_thread_default(context);
      SoupServer *server = soup_server_new(nullptr, nullptr);
      soup_server_add_handler(
          server, "/notify",
          [](SoupServer *, SoupServerMessage *msg, const char *, GHashTable *, gpointer p) {
            auto *self = static_cast<Consumer *>(p);
            GBytes *b = soup_message_body_flatten(soup_server_message_get_request_body(msg));
            gsize n = 0;
            const char *d = static_cast<const char *>(g_bytes_get_data(b, &n));
            {
              // The test thread reads bodies_ at the same time. The bytes are copied into the
              // vector while b is still held, as d points into it.
              std::lock_guard<std::mutex> lock(self->mutex_);
              self->bodies_.emplace_back(d, n);
            }
            g_bytes_unref(b);
            soup_server_message_set_status(msg, 200, nullptr);
          },
          this, nullptr);
      GError *error = nullptr;
      // Port 0 lets the system choose a free port, so parallel test runs don't collide. The real
      // number is read back from the server's URIs.
      soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
      GSList *uris = soup_server_get_uris(server);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        url_ = "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri *>(uris->data))) + "/notify";
      }
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      while (!stop_) g_main_context_iteration(context, TRUE);
      soup_server_disconnect(server);
      g_object_unref(server);
      g_main_context_pop_thread_default(context);
    });
    // Up to 200 * 10 ms = 2 s for the thread to publish its address.
    for (int i = 0; i < 200 && url().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Consumer() {
    // Set before the wakeup, so that the loop, once roused from its blocking iteration, sees the
    // flag and ends. The thread is joined before the context is released because it uses the
    // context to its last line.
    stop_ = true;
    g_main_context_wakeup(context_);
    thread_.join();
    g_main_context_unref(context_);
  }
  std::string url() {
    // Returns a copy made under the lock, since the server thread writes url_.
    std::lock_guard<std::mutex> lock(mutex_);
    return url_;
  }
  // Waits a bounded time for at least n bodies.
  std::vector<std::string> bodies(size_t n) {
    // Up to 300 * 10 ms = 3 s, with the lock released during each sleep so that the handler can
    // add a body. With n = 0 it returns at once.
    for (int i = 0; i < 300; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (bodies_.size() >= n) return bodies_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Time ran out: gives what there is, which may be fewer than n, so callers check the size.
    std::lock_guard<std::mutex> lock(mutex_);
    return bodies_;
  }

 private:
  // Created with the object and not on the thread, so that the destructor can wake it from
  // outside.
  GMainContext *context_ = g_main_context_new();
  std::thread thread_;
  std::mutex mutex_;
  std::string url_;
  std::vector<std::string> bodies_;
  // Written by the destructor's thread and read by the server thread without the mutex, hence
  // atomic.
  std::atomic<bool> stop_{false};
};

TEST_F(Eventd, SubscribeDeliversNotifyUntilUnsubscribed) {
  start();
  Consumer consumer;
  ASSERT_FALSE(consumer.url().empty());
  // Sets a state before anyone subscribes, so that the first Notify has something to report.
  inject(motion_event("false"));
  Reply r = soap("/onvif/event_service",
                 envelope("<wsnt:Subscribe><wsnt:ConsumerReference><a:Address xmlns:a=\"http://www.w3.org/2005/08/addressing\">" +
                          consumer.url() + "</a:Address></wsnt:ConsumerReference><wsnt:Filter>" +
                          topic_expression(kMotion) + "</wsnt:Filter></wsnt:Subscribe>"));
  ASSERT_TRUE(r.has("SubscribeResponse")) << r.body;
  std::string path = subscription_path(r);
  // The current state first, then the change.
  std::vector<std::string> got = consumer.bodies(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].find("<wsnt:Notify><wsnt:NotificationMessage>") != std::string::npos) << got[0];
  EXPECT_EQ(operations(got[0]), (std::vector<std::string>{"Initialized"}));
  // The 1 says that the consumer's subscription took the event; the body itself arrives a little
  // later, so it is waited for below.
  EXPECT_TRUE(inject(motion_event("true")).has("[\n    1\n  ]"));
  got = consumer.bodies(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(operations(got[1]), (std::vector<std::string>{"Changed"}));
  // PullMessages is for pull points.
  EXPECT_TRUE(soap(path, pull_messages()).has("ter:ActionNotSupported"));
  EXPECT_TRUE(soap(path, envelope("<wsnt:Unsubscribe/>")).has("UnsubscribeResponse"));
  EXPECT_TRUE(inject(motion_event("false")).has("[\n    0\n  ]"));
  // Asks for 0 bodies and so does not wait. The 0 in the inject reply above already says that no
  // subscription took the event.
  EXPECT_EQ(consumer.bodies(0).size(), 2u);
}

// A consumer address with a password is used as given for the Notify, and
// written for people without its password: the subscriptions, the state,
// and the fault that refuses a remote one.
TEST_F(Eventd, AConsumerAddressPasswordIsNeverShown) {
  start();
  Consumer consumer;
  std::string url = consumer.url();
  ASSERT_EQ(url.rfind("http://", 0), 0u);
  url.insert(7, "cam:hunter2@");
  auto subscribe_to = [&](const std::string &address) {
    return soap("/onvif/event_service",
                envelope("<wsnt:Subscribe><wsnt:ConsumerReference><a:Address xmlns:a=\"http://www.w3.org/2005/08/"
                         "addressing\">" + address + "</a:Address></wsnt:ConsumerReference></wsnt:Subscribe>"));
  };
  ASSERT_TRUE(subscribe_to(url).has("SubscribeResponse"));
  inject(motion_event("true"));
  EXPECT_GE(consumer.bodies(1).size(), 1u);
  Reply list = get("/kolm/subscriptions");
  EXPECT_TRUE(list.has("cam:***@127.0.0.1")) << list.body;
  Reply remote = subscribe_to("http://cam:hunter2@192.0.2.1/notify");
  EXPECT_TRUE(remote.has("cam:***@192.0.2.1")) << remote.body;
  for (const Reply &r : {list, get("/kolm/state"), remote}) EXPECT_FALSE(r.has("hunter2")) << r.body;
}

// Consumers that take the connection and never answer hold up only their
// own Notify: a healthy consumer beside ten of them gets each event at
// once, and the stalled ones' messages count as dropped once the delivery
// is given up, never as delivered.
TEST_F(Eventd, StalledConsumersDelayNoOtherNotify) {
  start();
  auto subscribe_to = [&](const std::string &url) {
    Reply r = soap("/onvif/event_service",
                   envelope("<wsnt:Subscribe><wsnt:ConsumerReference><a:Address xmlns:a=\"http://www.w3.org/2005/08/"
                            "addressing\">" + url + "</a:Address></wsnt:ConsumerReference><wsnt:Filter>" +
                            topic_expression(kMotion) + "</wsnt:Filter></wsnt:Subscribe>"));
    ASSERT_TRUE(r.has("SubscribeResponse")) << r.body;
  };
  // Listening sockets that are never accepted from: the system completes
  // each connection, and nothing ever answers.
  std::vector<std::unique_ptr<Listener>> stalled;
  for (int i = 0; i < 10; ++i) {
    stalled.push_back(std::make_unique<Listener>());
    ASSERT_TRUE(stalled.back()->ok());
    subscribe_to(stalled.back()->url());
  }
  Consumer healthy;
  subscribe_to(healthy.url());
  for (size_t n = 1; n <= 3; ++n) {
    int64_t sent = g_get_monotonic_time();
    inject(motion_event(n % 2 ? "true" : "false"));
    ASSERT_EQ(healthy.bodies(n).size(), n);
    // Well before a stalled delivery is given up.
    EXPECT_LT(g_get_monotonic_time() - sent, 2000000) << "event " << n;
  }
  auto counts = [&](const std::string &consumer) {
    JsonParser *parser = json_parser_new();
    std::string body = get("/kolm/subscriptions").body;
    std::pair<int64_t, int64_t> out{-1, -1};
    if (json_parser_load_from_data(parser, body.c_str(), -1, nullptr)) {
      JsonArray *all = json_node_get_array(json_parser_get_root(parser));
      for (guint i = 0; i < json_array_get_length(all); ++i) {
        JsonObject *o = json_array_get_object_element(all, i);
        if (json_object_has_member(o, "consumer") && consumer == json_object_get_string_member(o, "consumer"))
          out = {json_object_get_int_member(o, "delivered"), json_object_get_int_member(o, "dropped")};
      }
    }
    g_object_unref(parser);
    return out;
  };
  EXPECT_EQ(counts(healthy.url()), (std::pair<int64_t, int64_t>{3, 0}));
  // The first Notify to each stalled consumer is given up after 10 s.
  const std::string &first = stalled[0]->url();
  std::pair<int64_t, int64_t> c{0, 0};
  for (int i = 0; i < 150 && c.second < 1; ++i) {
    g_usleep(100000);
    c = counts(first);
  }
  EXPECT_EQ(c.first, 0) << "delivered";
  EXPECT_GE(c.second, 1) << "dropped";
}

// A consumer that answers 200 with an endless body has taken the messages:
// the body is not read (it would fill the service's memory), each Notify
// counts as delivered at once, and the next one goes out.
TEST_F(Eventd, AnEndlessNotifyAnswerIsNotRead) {
  start();
  Listener listener;
  ASSERT_TRUE(listener.ok());
  std::atomic<int> answered{0};
  // Each connection gets a head and then 1 MiB chunks until the service
  // closes it (at most 4 GiB, so that the loop ends by itself).
  std::thread consumer([&] {
    const std::string chunk = "100000\r\n" + std::string(1 << 20, 'x') + "\r\n";
    for (int served = 0; served < 2; ++served) {
      int fd = accept(listener.fd(), nullptr, nullptr);
      if (fd < 0) return;
      char buf[65536];
      (void)!recv(fd, buf, sizeof buf, 0);
      const char head[] = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
      if (::send(fd, head, sizeof head - 1, MSG_NOSIGNAL) > 0) ++answered;
      for (int i = 0; i < 4096 && ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0; ++i) {
      }
      close(fd);
    }
  });
  const std::string relay = "{\"topic\": \"tns1:Device/Trigger/Relay\", \"data\": {\"LogicalState\": \"active\"}}";
  Reply r = soap("/onvif/event_service",
                 envelope("<wsnt:Subscribe><wsnt:ConsumerReference><a:Address xmlns:a=\"http://www.w3.org/2005/08/"
                          "addressing\">" + listener.url() + "</a:Address></wsnt:ConsumerReference></wsnt:Subscribe>"));
  ASSERT_TRUE(r.has("SubscribeResponse")) << r.body;
  inject(relay);
  // Well before a delivery would be given up (10 s).
  for (int i = 0; i < 50 && answered < 1; ++i) g_usleep(100000);
  inject(relay);
  Reply listed;
  for (int i = 0; i < 50 && !(listed = get("/kolm/subscriptions")).has("\"delivered\" : 2"); ++i) g_usleep(100000);
  EXPECT_TRUE(listed.has("\"delivered\" : 2")) << listed.body;
  EXPECT_TRUE(listed.has("\"dropped\" : 0")) << listed.body;
  shutdown(listener.fd(), SHUT_RDWR);
  consumer.join();
}

// ---- The device service the clients use first ----

TEST_F(Eventd, DeviceServiceNamesTheEventService) {
  start();
  Reply services = soap("/onvif/device_service",
                        envelope("<GetServices xmlns=\"http://www.onvif.org/ver10/device/wsdl\"><IncludeCapability>"
                                 "true</IncludeCapability></GetServices>"));
  // The address must carry the port the service really listens on, which base_ holds, since a
  // client sends its next requests to the address it reads here.
  EXPECT_TRUE(services.has("<tds:XAddr>" + base_ + "/onvif/event_service</tds:XAddr>")) << services.body;
  EXPECT_TRUE(services.has("WSPullPointSupport=\"true\""));
  Reply caps = soap("/onvif/device_service",
                    envelope("<GetCapabilities xmlns=\"http://www.onvif.org/ver10/device/wsdl\"/>"));
  EXPECT_TRUE(caps.has("<tt:Events><tt:XAddr>" + base_ + "/onvif/event_service</tt:XAddr>")) << caps.body;
  // Asks for the description of the topics, where Motion must be marked as a property and the item
  // filter dialect must be named.
  Reply props = soap("/onvif/event_service", envelope("<tev:GetEventProperties/>"));
  EXPECT_TRUE(props.has("<tns1:Motion wstop:topic=\"true\"><tt:MessageDescription IsProperty=\"true\"><tt:Source>"))
      << props.body.substr(0, 2000);
  EXPECT_TRUE(props.has(kItemFilter));
}

TEST_F(Eventd, StopsCleanlyOnSigterm) {
  start();
  // Leaves a subscription open, so that the stop has one to deal with.
  subscribe();
  g_subprocess_send_signal(process_, SIGTERM);
  GError *error = nullptr;
  // Succeeds whatever way the process ended, so the lines below tell a normal exit with status 0
  // from death by the signal.
  ASSERT_TRUE(g_subprocess_wait(process_, nullptr, &error));
  EXPECT_TRUE(g_subprocess_get_if_exited(process_));
  EXPECT_EQ(g_subprocess_get_exit_status(process_), 0);
  // What the service wrote stays in the pipe after it is gone, so its last line can still be read
  // here.
  gchar *line = g_data_input_stream_read_line(stdout_, nullptr, nullptr, nullptr);
  EXPECT_STREQ(line, "kolm-eventd stopped");
  g_free(line);
}

}  // namespace
