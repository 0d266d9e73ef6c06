// SPDX-License-Identifier: LGPL-2.1-or-later
// kolm-eventd against ONVIF Core's event-handling rules, on raw SOAP:
// response actions, pull-point lifetimes, the PullMessages faults, fault
// codes and statuses, bounds, access classes, references, ChangedOnly, the
// topic catalogue and the media service.
#include "tests/service/eventd_harness.h"

namespace {

using namespace eventd_test;

// Used as the default namespace on the operation element, so unprefixed children such as ScopeItem
// or IncludeCapability fall into it as well.
constexpr char kDeviceNs[] = "http://www.onvif.org/ver10/device/wsdl";
constexpr char kMediaNs[] = "http://www.onvif.org/ver10/media/wsdl";
// Serves twice in the action table: as the expected wsa:Action of its fault rows, and as the mark
// by which the loop exempts those rows from the 200 and RelatesTo checks.
constexpr char kFaultAction[] = "http://www.w3.org/2005/08/addressing/soap/fault";

// inner goes in unescaped, so callers pass well-formed XML. Its elements need no prefix, because
// they inherit the default namespace set on the operation element.
std::string device(const std::string &op, const std::string &inner = "") {
  return envelope("<" + op + " xmlns=\"" + kDeviceNs + "\">" + inner + "</" + op + ">");
}

std::string media(const std::string &op, const std::string &inner = "") {
  return envelope("<" + op + " xmlns=\"" + kMediaNs + "\">" + inner + "</" + op + ">");
}

// The text of the first <name>...</name>, or "" when there is none.
std::string text_of(const std::string &xml, const std::string &name) {
  // Only a bare start tag matches: the name needs its prefix exactly as the server writes it, and
  // a tag with attributes is not found.
  size_t a = xml.find("<" + name + ">");
  if (a == std::string::npos) return {};
  // Steps over the name plus the two characters '<' and '>'. For "tt:Uri", 6 characters long, the
  // text begins 8 after the match.
  a += name.size() + 2;
  size_t b = xml.find("</" + name + ">", a);
  // A missing end tag gives "" just like a missing element, so callers cannot tell either from an
  // element that is empty.
  return b == std::string::npos ? std::string() : xml.substr(a, b - a);
}

// Unix seconds of an xs:dateTime; -1 when it is not one.
int64_t seconds_of(const std::string &text) {
  // The zone applies only to text that carries no offset of its own; a trailing Z or +02:00 in the
  // text wins over it.
  GTimeZone *utc = g_time_zone_new_utc();
  GDateTime *t = g_date_time_new_from_iso8601(text.c_str(), utc);
  // The zone can go before the result is looked at: a GDateTime keeps its own reference to what it
  // needs.
  g_time_zone_unref(utc);
  // An absent element reaches this as "" and becomes -1 too. When both times of a response are
  // missing their difference is 0, which fails the callers' lower limits.
  if (!t) return -1;
  // Fractions of a second are dropped here, so the comparisons built on this work in whole
  // seconds.
  int64_t s = g_date_time_to_unix(t);
  g_date_time_unref(t);
  return s;
}

// The prefix for the address is declared on the element itself, so the request does not rely on
// the envelope for it. An empty filter leaves the Filter element out altogether, and no
// InitialTerminationTime is sent, which leaves the lifetime to the server.
std::string subscribe_to(const std::string &consumer, const std::string &filter = "") {
  return envelope(
      "<wsnt:Subscribe><wsnt:ConsumerReference><a:Address xmlns:a=\"http://www.w3.org/2005/08/addressing\">" +
      consumer + "</a:Address></wsnt:ConsumerReference>" +
      (filter.empty() ? "" : "<wsnt:Filter>" + filter + "</wsnt:Filter>") + "</wsnt:Subscribe>");
}

// The children stand in the order the events schema gives them: Filter, InitialTerminationTime,
// SubscriptionPolicy. The policy is pasted in as XML, so a caller can also send an element the
// server does not know.
std::string pull_point_with_policy(const std::string &policy, const std::string &filter = "") {
  return envelope("<tev:CreatePullPointSubscription>" +
                  (filter.empty() ? "" : "<tev:Filter>" + filter + "</tev:Filter>") +
                  "<tev:InitialTerminationTime>PT60S</tev:InitialTerminationTime><tev:SubscriptionPolicy>" + policy +
                  "</tev:SubscriptionPolicy></tev:CreatePullPointSubscription>");
}

// A consumer address nothing listens on: Notify to it fails quietly.
constexpr char kDeadConsumer[] = "http://127.0.0.1:9/notify";

// ---- wsa:Action on every response ----

TEST_F(Eventd, EveryResponseCarriesTheActionOfItsOutputMessage) {
  start();
  std::string pull = subscribe();
  // A second kind of subscription, made by Subscribe instead of CreatePullPointSubscription, so
  // the manager operations in the table are tried on both.
  std::string push = subscription_path(soap("/onvif/event_service", subscribe_to(kDeadConsumer)));
  // With an empty path the push rows would be sent to no subscription at all, so the test stops
  // here.
  ASSERT_FALSE(push.empty());
  const std::string events = "http://www.onvif.org/ver10/events/wsdl/";
  const std::string manager = "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/";
  const std::string dev = "http://www.onvif.org/ver10/device/wsdl/Device/";
  const std::string med = "http://www.onvif.org/ver10/media/wsdl/Media/";
  const std::string profile = "<ProfileToken>profile_1</ProfileToken>";
  // The order of the rows matters. pull and push have to live through their PullMessages,
  // SetSynchronizationPoint and Renew rows before the Unsubscribe rows end them, and the later
  // pull on the same path counts on that end to get its fault.
  struct {
    std::string path, xml, action;
  } rows[] = {
      {"/onvif/device_service", device("GetSystemDateAndTime"), dev + "GetSystemDateAndTimeResponse"},
      {"/onvif/device_service", device("GetServices", "<IncludeCapability>false</IncludeCapability>"),
       dev + "GetServicesResponse"},
      {"/onvif/device_service", device("GetCapabilities"), dev + "GetCapabilitiesResponse"},
      {"/onvif/device_service", device("GetDeviceInformation"), dev + "GetDeviceInformationResponse"},
      {"/onvif/device_service", device("GetServiceCapabilities"), dev + "GetServiceCapabilitiesResponse"},
      {"/onvif/device_service", device("GetScopes"), dev + "GetScopesResponse"},
      {"/onvif/device_service", device("AddScopes", "<ScopeItem>onvif://www.onvif.org/x</ScopeItem>"),
       dev + "AddScopesResponse"},
      {"/onvif/device_service", device("RemoveScopes", "<ScopeItem>onvif://www.onvif.org/x</ScopeItem>"),
       dev + "RemoveScopesResponse"},
      {"/onvif/device_service", device("SetScopes"), dev + "SetScopesResponse"},
      {"/onvif/device_service", device("GetDiscoveryMode"), dev + "GetDiscoveryModeResponse"},
      {"/onvif/device_service", device("SetDiscoveryMode", "<DiscoveryMode>NonDiscoverable</DiscoveryMode>"),
       dev + "SetDiscoveryModeResponse"},
      {"/onvif/device_service", device("GetHostname"), dev + "GetHostnameResponse"},
      {"/onvif/device_service", device("GetNetworkInterfaces"), dev + "GetNetworkInterfacesResponse"},
      {"/onvif/device_service", device("GetDNS"), dev + "GetDNSResponse"},
      {"/onvif/device_service", device("GetNTP"), dev + "GetNTPResponse"},
      {"/onvif/event_service", envelope("<tev:GetServiceCapabilities/>"),
       events + "EventPortType/GetServiceCapabilitiesResponse"},
      {"/onvif/event_service", envelope("<tev:GetEventProperties/>"),
       events + "EventPortType/GetEventPropertiesResponse"},
      {"/onvif/event_service", create_pull_point(), events + "EventPortType/CreatePullPointSubscriptionResponse"},
      {"/onvif/event_service", subscribe_to(kDeadConsumer),
       "http://docs.oasis-open.org/wsn/bw-2/NotificationProducer/SubscribeResponse"},
      {pull, pull_messages(), events + "PullPointSubscription/PullMessagesResponse"},
      {pull, envelope("<tev:SetSynchronizationPoint/>"),
       events + "PullPointSubscription/SetSynchronizationPointResponse"},
      {pull, envelope("<wsnt:Renew><wsnt:TerminationTime>PT60S</wsnt:TerminationTime></wsnt:Renew>"),
       manager + "RenewResponse"},
      {push, envelope("<wsnt:Renew><wsnt:TerminationTime>PT60S</wsnt:TerminationTime></wsnt:Renew>"),
       manager + "RenewResponse"},
      {push, envelope("<tev:SetSynchronizationPoint/>"),
       events + "PullPointSubscription/SetSynchronizationPointResponse"},
      {pull, envelope("<wsnt:Unsubscribe/>"), manager + "UnsubscribeResponse"},
      {push, envelope("<wsnt:Unsubscribe/>"), manager + "UnsubscribeResponse"},
      {"/onvif/media_service", media("GetServiceCapabilities"), med + "GetServiceCapabilitiesResponse"},
      {"/onvif/media_service", media("GetProfiles"), med + "GetProfilesResponse"},
      {"/onvif/media_service", media("GetProfile", profile), med + "GetProfileResponse"},
      {"/onvif/media_service", media("GetVideoSources"), med + "GetVideoSourcesResponse"},
      {"/onvif/media_service", media("GetVideoSourceConfigurations"), med + "GetVideoSourceConfigurationsResponse"},
      {"/onvif/media_service", media("GetStreamUri", profile), med + "GetStreamUriResponse"},
      {"/onvif/media_service", media("GetSnapshotUri", profile), med + "GetSnapshotUriResponse"},
      // Faults have the one action Core names for them.
      {pull, pull_messages(), kFaultAction},
      {"/onvif/event_service", envelope("<tev:Seek/>"), kFaultAction},
  };
  int n = 0;
  for (const auto &row : rows) {
    // A new id for each row, so a RelatesTo left over from an earlier answer could not match.
    std::string id = "urn:uuid:kolm-test-" + std::to_string(++n);
    // The table row is const, so the header goes into a copy. The insertion needs a literal
    // <s:Body> in the envelope; if the find came back with npos, insert would throw.
    std::string xml = row.xml;
    // The same request with a MessageID: the answer relates to it.
    xml.insert(xml.find("<s:Body>"), "<s:Header><wsa:MessageID xmlns:wsa=\"http://www.w3.org/2005/08/addressing\">" +
                                         id + "</wsa:MessageID></s:Header>");
    Reply r = soap(row.path, xml);
    EXPECT_EQ(text_of(r.body, "wsa:Action"), row.action) << row.path << "\n" << r.body.substr(0, 1500);
    // Fault rows are checked for their action alone, since their HTTP status depends on the kind
    // of fault.
    if (row.action != kFaultAction) {
      EXPECT_EQ(r.status, 200u) << row.action;
      EXPECT_EQ(text_of(r.body, "wsa:RelatesTo"), id) << row.action;
    }
  }
}

// ---- Pull-point lifetime ----

TEST_F(Eventd, PullMessagesKeepsThePullPointAlive) {
  start();
  // One second is shorter than the waits and sleeps that follow, so the pull point can only
  // outlive them if the pulls extend it.
  std::string path = subscribe("", "PT1S");
  // A pull that waits longer than the pull point's termination time: the
  // pull point stays while it waits and for its Timeout afterwards.
  auto t0 = std::chrono::steady_clock::now();
  Reply waited = soap(path, pull_messages("PT2S"));
  // The 100 ms below the two seconds are slack for timer rounding. No event was injected, so the
  // Timeout is what ends this wait.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1900));
  ASSERT_EQ(waited.status, 200u) << waited.body;
  EXPECT_FALSE(waited.has("NotificationMessage"));
  int64_t now = seconds_of(text_of(waited.body, "tev:CurrentTime"));
  int64_t until = seconds_of(text_of(waited.body, "tev:TerminationTime"));
  // The answer has to promise at least the pull's own 2 s from its CurrentTime, although the pull
  // point was created with only 1 s.
  EXPECT_GE(until - now, 2) << waited.body;

  // An immediate answer keeps it too, for its Timeout.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  // 1.2 s after the last answer is beyond the original 1 s but within the 2 s the first pull left,
  // so a 200 here shows that the extension took effect and was not just reported.
  Reply quick = soap(path, pull_messages("PT3S"));
  ASSERT_EQ(quick.status, 200u) << quick.body;
  EXPECT_GE(seconds_of(text_of(quick.body, "tev:TerminationTime")) - seconds_of(text_of(quick.body, "tev:CurrentTime")),
            3);
  // 1.5 s lies within the 3 s granted by the pull above, and again beyond the 1 s the pull point
  // began with.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(soap(path, pull_messages()).status, 200u);

  // Without pulls it ends at the TerminationTime it reported.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  // Nothing has pulled during the sleep, so the reference must have become unknown, the same
  // answer a path that never existed gets.
  EXPECT_TRUE(soap(path, pull_messages()).has("ResourceUnknownFault"));
}

// The two limits are treated differently: a Timeout above 60 s is refused with a fault that names
// both limits, while a MessageLimit above 1000 is accepted. The row with PT1H and 1000 shows that
// a limit at its bound does not rescue a Timeout that is too long.
TEST_F(Eventd, TimeoutBeyondTheBoundIsAFaultAMessageLimitBeyondItIsNot) {
  start();
  std::string path = subscribe();
  struct {
    const char *timeout;
    int limit;
    bool fault;
  } rows[] = {
      {"PT61S", 1, true},       {"PT1H", 1000, true},
      {"P1D", 1, true},         {"PT60S", 1, false},  // the bound itself; an event is waiting, so no wait
      {"PT0S", 1000000, false},                       // a MessageLimit beyond the bound returns what there is
  };
  for (const auto &row : rows) {
    // The timeout text doubles as the event's second argument, so each row's event differs from
    // the others. The event has to come before the pull, or the PT60S row would wait out its
    // minute.
    inject(motion_event("true", row.timeout));
    Reply r = soap(path, pull_messages(row.timeout, row.limit));
    if (row.fault) {
      EXPECT_EQ(r.status, 500u) << row.timeout;
      EXPECT_TRUE(r.has("<s:Value>s:Receiver</s:Value>")) << r.body;
      // Compared as one literal string, so the order of the two elements and the absence of white
      // space between them count as well as the values.
      EXPECT_TRUE(
          r.has("<tev:PullMessagesFaultResponse><tev:MaxTimeout>PT60S</tev:MaxTimeout>"
                "<tev:MaxMessageLimit>1000</tev:MaxMessageLimit></tev:PullMessagesFaultResponse>"))
          << r.body;
    } else {
      EXPECT_EQ(r.status, 200u) << row.timeout << r.body;
      // At least one and not exactly one: the refused rows injected events that no pull has
      // fetched, and these may be delivered here too.
      EXPECT_GE(count(r.body, "<wsnt:NotificationMessage>"), 1u) << row.timeout;
    }
  }
}

// One pull at a time may wait on a pull point. A thread holds the first pull open while the main
// thread sends a second, which must fail at once without disturbing the first; an event then
// releases the first.
TEST_F(Eventd, ASecondPullIsRefusedAndTheWaitingOneGoesOn) {
  start();
  std::string path = subscribe();
  // Copied so that the thread works from a local value and does not read the fixture while the
  // main thread is using it.
  std::string base = base_;
  Reply first;
  std::chrono::steady_clock::duration first_took{};
  // The lambda writes first and first_took through references. The main thread must not read
  // either before join(), and both have to outlive the thread.
  std::thread waiter([&] {
    // The thread makes its own session and does not share the fixture's with the soap() calls the
    // main thread makes meanwhile.
    SoupSession *s = soup_session_new();
    auto t0 = std::chrono::steady_clock::now();
    first = send(s, "POST", base + path, pull_messages("PT3S"), "application/soap+xml");
    first_took = std::chrono::steady_clock::now() - t0;
    g_object_unref(s);
  });
  // Gives the thread time to get its request to the server. Without the pause the pull meant as
  // the second could arrive first and become the waiting one.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto t0 = std::chrono::steady_clock::now();
  Reply second = soap(path, pull_messages("PT3S"));
  // Both pulls ask for 3 s, so an answer within 1 s shows that the second was turned away at once
  // and did not wait.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  EXPECT_EQ(second.status, 500u);
  EXPECT_TRUE(second.has("<s:Subcode><s:Value>wsnt:UnableToGetMessagesFault</s:Value></s:Subcode>")) << second.body;
  // The waiting pull still gets the next event.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  inject(motion_event("true"));
  // After this the thread's results may be read.
  waiter.join();
  EXPECT_EQ(operations(first.body), (std::vector<std::string>{"Initialized"})) << first.body;
  // The event goes in roughly half a second after the pull began. Less than 2.5 s therefore means
  // that the event ended the wait and not the 3 s Timeout.
  EXPECT_LT(first_took, std::chrono::milliseconds(2500));
  // And with the waiting one answered, the next pull is served.
  EXPECT_EQ(soap(path, pull_messages()).status, 200u);
}

// ---- The termination-time faults name the times accepted ----

TEST_F(Eventd, TerminationTimeFaultsCarryMinimumAndMaximumTime) {
  start();
  // A live subscription for the Renew rows: they must fail for their time, not because the
  // reference is unknown.
  std::string path = subscribe();
  struct {
    const char *name;
    std::string path, xml, fault;
  } rows[] = {
      {"past InitialTerminationTime", "/onvif/event_service", create_pull_point("", "2001-01-01T00:00:00Z"),
       "UnacceptableInitialTerminationTimeFault"},
      {"unreadable InitialTerminationTime", "/onvif/event_service", create_pull_point("", "soon"),
       "UnacceptableInitialTerminationTimeFault"},
      {"past Subscribe time", "/onvif/event_service",
       envelope("<wsnt:Subscribe><wsnt:ConsumerReference><a:Address xmlns:a=\"http://www.w3.org/2005/08/addressing\">" +
                std::string(kDeadConsumer) +
                "</a:Address></wsnt:ConsumerReference><wsnt:InitialTerminationTime>2001-01-01T00:00:00Z"
                "</wsnt:InitialTerminationTime></wsnt:Subscribe>"),
       "UnacceptableInitialTerminationTimeFault"},
      {"past Renew time", path,
       envelope("<wsnt:Renew><wsnt:TerminationTime>2001-01-01T00:00:00Z</wsnt:TerminationTime></wsnt:Renew>"),
       "UnacceptableTerminationTimeFault"},
      {"unreadable Renew time", path,
       envelope("<wsnt:Renew><wsnt:TerminationTime>x</wsnt:TerminationTime></wsnt:Renew>"),
       "UnacceptableTerminationTimeFault"},
  };
  for (const auto &row : rows) {
    // Taken before the request, so the server's clock cannot be behind it when it works out
    // MinimumTime. g_get_real_time counts microseconds, hence the division.
    int64_t before = g_get_real_time() / 1000000;
    Reply r = soap(row.path, row.xml);
    EXPECT_EQ(r.status, 500u) << row.name;
    // The faults about creation and about renewal have different names, so finding the detail
    // under the row's own name also checks that the right one was sent.
    std::string detail = text_of(r.body, "wsnt:" + row.fault);
    ASSERT_FALSE(detail.empty()) << row.name << "\n" << r.body;
    // b-2.xsd: the base fault's elements, then MinimumTime, MaximumTime.
    EXPECT_LT(detail.find("</wsrf-bf:Description>"), detail.find("<wsnt:MinimumTime>")) << detail;
    // An absent element reads as -1 here and fails the comparison with before. The order check
    // above would not notice it, since npos is larger than any position.
    int64_t minimum = seconds_of(text_of(detail, "wsnt:MinimumTime"));
    int64_t maximum = seconds_of(text_of(detail, "wsnt:MaximumTime"));
    // MinimumTime must lie in the future but close by: with before at 1000, the values 1001 to
    // 1003 pass. A client that retries with a time it was offered should not be refused again for
    // being in the past.
    EXPECT_GT(minimum, before) << row.name << ": " << detail;
    EXPECT_LE(minimum, before + 3) << row.name;
    // The longest accepted lifetime must reach at least one day from now.
    EXPECT_GE(maximum, before + 24 * 3600) << row.name << ": " << detail;
  }
}

// ---- Fault code and HTTP status ----

TEST_F(Eventd, FaultCodesAndStatusesFollowCoreAndTheSoapHttpBinding) {
  // The server requires credentials and the requests below carry none, so the table also shows
  // which errors are reported ahead of the 401.
  start({"--user", "admin", "--password", "pw"});
  // Credentials are checked before anything else: the unauthenticated
  // requests below that need them are NotAuthorized, with a 401 and an
  // HTTP Digest challenge.
  struct {
    const char *name;
    std::string path, xml;
    guint status;
    std::string code, subcode;
  } rows[] = {
      {"malformed", "/onvif/event_service", "<s:Envelope", 400, "s:Sender", "ter:WellFormed"},
      {"SOAP 1.1", "/onvif/event_service",
       "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body/></e:Envelope>", 500,
       "s:VersionMismatch", ""},
      {"unknown operation", "/onvif/event_service", envelope("<tev:Seek/>"), 500, "s:Receiver",
       "ter:ActionNotSupported"},
      {"no credentials", "/onvif/event_service", envelope("<tev:GetEventProperties/>"), 401, "s:Sender",
       "ter:NotAuthorized"},
      {"bad filter", "/onvif/event_service", create_pull_point(topic_expression("tns1:a/")), 401, "s:Sender",
       "ter:NotAuthorized"},
      {"bad Timeout", "/onvif/subscription/x", pull_messages("later"), 400, "s:Sender", "ter:InvalidArgVal"},
  };
  // Broken XML, a wrong SOAP version, an unknown operation and an unreadable Timeout get their own
  // fault even without credentials. The bad filter gets the 401 instead: the same expression leads
  // to InvalidTopicExpressionFault on a server started without a user, as the next test shows.
  for (const auto &row : rows) {
    Reply r = soap(row.path, row.xml);
    EXPECT_EQ(r.status, row.status) << row.name << ": " << r.body;
    EXPECT_TRUE(r.has("<s:Code><s:Value>" + row.code + "</s:Value>")) << row.name << ": " << r.body;
    // An empty subcode means that the row expects none, as with VersionMismatch, and the check is
    // skipped.
    if (!row.subcode.empty()) {
      EXPECT_TRUE(r.has("<s:Subcode><s:Value>" + row.subcode + "</s:Value>")) << row.name;
    }
  }
}

TEST_F(Eventd, EventServiceFaultsAreReceiverFaultsWithStatus500) {
  // Room for exactly two. The first pull point serves the Renew and PullMessages rows; the second
  // place stays free, so that the end of the test can show whether a refused creation used it up.
  start({"--max-pull-points", "2"});
  std::string path = subscribe();
  // Checks one request for the shape these faults share: status 500, code s:Receiver, the given
  // subcode directly after it, and a Detail that opens with an element of the same name.
  auto check = [&](const char *name, const std::string &at, const std::string &xml, const std::string &subcode) {
    Reply r = soap(at, xml);
    EXPECT_EQ(r.status, 500u) << name << ": " << r.body;
    EXPECT_TRUE(r.has("<s:Code><s:Value>s:Receiver</s:Value><s:Subcode><s:Value>" + subcode + "</s:Value>"))
        << name << ": " << r.body;
    // The fault's name is also its Detail element.
    EXPECT_TRUE(r.has("<s:Detail><" + subcode)) << name << ": " << r.body;
  };
  // The subcode is written with its prefix, because the check uses it both as the subcode's value
  // and as the start of the Detail's element name.
  struct {
    const char *name;
    std::string path, xml, subcode;
  } rows[] = {
      {"refused topic", "/onvif/event_service", create_pull_point(topic_expression("tns1:a/")),
       "wsnt:InvalidTopicExpressionFault"},
      {"refused content", "/onvif/event_service",
       create_pull_point(message_content("boolean(//SimpleItem[@Name='x'])")),
       "wsnt:InvalidMessageContentExpressionFault"},
      {"filter element", "/onvif/event_service", create_pull_point("<wsnt:Other/>"), "wsnt:InvalidFilterFault"},
      {"past time", path,
       envelope("<wsnt:Renew><wsnt:TerminationTime>2001-01-01T00:00:00Z</wsnt:TerminationTime></wsnt:Renew>"),
       "wsnt:UnacceptableTerminationTimeFault"},
      {"unknown policy", "/onvif/event_service", pull_point_with_policy("<x:Other xmlns:x=\"urn:x\"/>"),
       "wsnt:UnrecognizedPolicyRequestFault"},
      {"no such subscription", "/onvif/subscription/0123456789abcdef0123456789abcdef", pull_messages(),
       "wsrf-r:ResourceUnknownFault"},
      {"Timeout too long", path, pull_messages("PT2M"), "tev:PullMessagesFaultResponse"},
  };
  for (const auto &row : rows) check(row.name, row.path, row.xml, row.subcode);
  // None of those made a pull point: one more fits, then the bound holds.
  subscribe();
  // The pull point from the start and the one just made fill the two places, so this third one
  // must be refused.
  check("too many", "/onvif/event_service", create_pull_point(), "wsnt:SubscribeCreationFailedFault");
}

// ---- Bounds ----

TEST_F(Eventd, PullPointAndSubscribeBoundsHoldApart) {
  // --max-subscriptions sets both bounds, and a more specific option overrides it for its own
  // kind: 2 with --max-pull-points 3 gives 3 pull points and 2 producers. A bound of 0 is allowed
  // and means that the first Subscribe is already refused.
  struct {
    std::vector<std::string> args;
    size_t pull_points, producers;
  } rows[] = {
      {{"--max-subscriptions", "2"}, 2, 2},
      {{"--max-subscriptions", "2", "--max-pull-points", "3"}, 3, 2},
      {{"--max-pull-points", "1", "--max-notification-producers", "2"}, 1, 2},
      {{"--max-pull-points", "1", "--max-notification-producers", "0"}, 1, 0},
  };
  for (const auto &row : rows) {
    // Each row needs a server of its own, as the bounds are given on the command line and the
    // subscriptions of the row before must not count.
    start(row.args);
    Reply caps = soap("/onvif/event_service", envelope("<tev:GetServiceCapabilities/>"));
    EXPECT_TRUE(caps.has("MaxNotificationProducers=\"" + std::to_string(row.producers) + "\"")) << caps.body;
    EXPECT_TRUE(caps.has("MaxPullPoints=\"" + std::to_string(row.pull_points) + "\"")) << caps.body;
    // Subscribe to the bound first: the pull points have their own.
    for (size_t i = 0; i < row.producers; ++i)
      EXPECT_EQ(soap("/onvif/event_service", subscribe_to(kDeadConsumer)).status, 200u);
    // One more than the bound. That it is full must not matter to the pull points created next: in
    // the first row two of them still fit after two Subscribes.
    EXPECT_TRUE(soap("/onvif/event_service", subscribe_to(kDeadConsumer)).has("SubscribeCreationFailedFault"));
    for (size_t i = 0; i < row.pull_points; ++i)
      EXPECT_EQ(soap("/onvif/event_service", create_pull_point()).status, 200u) << i;
    EXPECT_TRUE(soap("/onvif/event_service", create_pull_point()).has("SubscribeCreationFailedFault"));
    // The server is stopped by hand so that the next row can start another. The members are
    // cleared because gtest runs TearDown once more after the test body, and that run must not
    // meet handles already released.
    TearDown();
    process_ = nullptr;
    session_ = nullptr;
    stdout_ = nullptr;
  }
}

// ---- Access classes ----

TEST_F(Eventd, PreAuthOperationsAnswerWithoutCredentials) {
  start({"--user", "admin", "--password", "pw"});
  std::string profile = "<ProfileToken>profile_1</ProfileToken>";
  // The subscription rows use the path x, which names no subscription. Getting a 401 there and not
  // ResourceUnknownFault shows that credentials are checked before the reference is looked up.
  struct {
    std::string path, xml;
    bool pre_auth;
  } rows[] = {
      {"/onvif/device_service", device("GetSystemDateAndTime"), true},
      {"/onvif/device_service", device("GetServices", "<IncludeCapability>true</IncludeCapability>"), true},
      {"/onvif/device_service", device("GetCapabilities"), true},
      {"/onvif/device_service", device("GetServiceCapabilities"), true},
      {"/onvif/event_service", envelope("<tev:GetServiceCapabilities/>"), true},
      {"/onvif/media_service", media("GetServiceCapabilities"), true},
      {"/onvif/device_service", device("GetHostname"), true},
      {"/onvif/device_service", device("GetDeviceInformation"), false},
      {"/onvif/device_service", device("GetScopes"), false},
      {"/onvif/device_service", device("AddScopes", "<ScopeItem>onvif://www.onvif.org/x</ScopeItem>"), false},
      {"/onvif/device_service", device("SetDiscoveryMode", "<DiscoveryMode>NonDiscoverable</DiscoveryMode>"), false},
      {"/onvif/device_service", device("GetNetworkInterfaces"), false},
      {"/onvif/device_service", device("GetDNS"), false},
      {"/onvif/device_service", device("GetNTP"), false},
      {"/onvif/event_service", envelope("<tev:GetEventProperties/>"), false},
      {"/onvif/event_service", create_pull_point(), false},
      {"/onvif/event_service", subscribe_to(kDeadConsumer), false},
      {"/onvif/subscription/x", pull_messages(), false},
      {"/onvif/subscription/x", envelope("<wsnt:Unsubscribe/>"), false},
      {"/onvif/subscription/x", envelope("<tev:SetSynchronizationPoint/>"), false},
      {"/onvif/media_service", media("GetProfiles"), false},
      {"/onvif/media_service", media("GetStreamUri", profile), false},
      {"/onvif/media_service", media("GetSnapshotUri", profile), false},
  };
  for (const auto &row : rows) {
    Reply r = soap(row.path, row.xml);
    if (row.pre_auth) {
      EXPECT_EQ(r.status, 200u) << row.xml << "\n" << r.body;
    } else {
      // Status and subcode are both checked, since a client may go by the HTTP challenge or by the
      // SOAP fault.
      EXPECT_EQ(r.status, 401u) << row.xml;
      EXPECT_TRUE(r.has("ter:NotAuthorized")) << row.xml << "\n" << r.body;
    }
  }
}

// ---- Subscription references ----

// "/onvif/subscription/" and 32 lowercase hex digits.
bool is_reference(const std::string &path) {
  // The prefix is 20 characters long, so a valid path has exactly 52.
  const std::string prefix = "/onvif/subscription/";
  // rfind with position 0 can match only at the start, which makes it a test for the prefix. The
  // length check then rules out both missing and extra digits.
  if (path.rfind(prefix, 0) != 0 || path.size() != prefix.size() + 32) return false;
  // g_ascii_isxdigit accepts A to F too, so upper case is excluded separately: 'a' passes, 'A'
  // does not.
  for (size_t i = prefix.size(); i < path.size(); ++i)
    if (!g_ascii_isxdigit(path[i]) || g_ascii_isupper(path[i])) return false;
  return true;
}

// A fixture of its own for the test that has to replace the server midway and then go on with a
// new one.
class EventdRestart : public Eventd {
 protected:
  // Stops the running server and starts one with default arguments. The members are cleared in
  // between so that start() does not find handles of the server that is gone; paths a test has
  // saved stay in its own variables.
  void restart() {
    TearDown();
    process_ = nullptr;
    session_ = nullptr;
    stdout_ = nullptr;
    start();
  }
};

// Follows references across two runs of the server: well formed and distinct within a run,
// different from the earlier ones in the next, and the earlier ones refused there even when an
// event is waiting.
TEST_F(EventdRestart, ReferencesAreUnguessableAndAnOldOneIsUnknownAfterARestart) {
  start();
  std::string a = subscribe(), b = subscribe();
  EXPECT_TRUE(is_reference(a)) << a;
  EXPECT_NE(a, b);
  // A reference that differs from a live one in one digit is unknown.
  std::string near = a;
  // A final 0 becomes 1 and any other digit becomes 0, so the result always differs from the live
  // reference and still has the valid form. It must be refused by lookup, not for its shape.
  near.back() = near.back() == '0' ? '1' : '0';
  EXPECT_TRUE(soap(near, pull_messages()).has("ResourceUnknownFault"));

  // From here on a and b belong to a server that no longer runs.
  restart();
  std::string c = subscribe();
  EXPECT_TRUE(is_reference(c)) << c;
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  // The inspection API names the same address.
  EXPECT_TRUE(get("/kolm/subscriptions").has("\"address\" : \"" + base_ + c + "\"")) << get("/kolm/subscriptions").body;
  inject(motion_event("true"));
  // The event is already in when the old references are tried, so if one of them led to the new
  // client's pull point, this pull would fetch it.
  for (const std::string &old : {a, b}) {
    Reply r = soap(old, pull_messages());
    EXPECT_EQ(r.status, 500u);
    EXPECT_TRUE(r.has("wsrf-r:ResourceUnknownFault")) << r.body;
  }
  // The new client's events stayed its own.
  EXPECT_EQ(operations(soap(c, pull_messages()).body), (std::vector<std::string>{"Initialized"}));
}

// ---- tev:ChangedOnly ----

TEST_F(Eventd, ChangedOnlySendsNeitherInitializedNorDeleted) {
  start();
  Reply caps = soap("/onvif/event_service", envelope("<tev:GetServiceCapabilities/>"));
  EXPECT_TRUE(caps.has("WSSubscriptionPolicySupport=\"true\"")) << caps.body;
  // The event that ends the motion property of source 1. It closes each row, so the next row's
  // first event starts the property afresh.
  const std::string deleted = R"({"topic":"tns1:RuleEngine/CellMotionDetector/Motion","property":true,"delete":true,)"
                              R"("source":{"VideoSourceConfigurationToken":"1"},"data":{"IsMotion":"true"}})";
  // The three lists are the operations expected from three pulls in turn: after a change, after a
  // synchronization point, and after the property is deleted. A ChangedOnly subscriber gets only
  // the first of these, and without the Initialized.
  struct {
    const char *name;
    std::string policy;
    std::vector<std::string> before, after_sync, after_delete;
  } rows[] = {
      {"no policy", "", {"Initialized", "Changed"}, {"Initialized"}, {"Deleted"}},
      {"ChangedOnly", "<tev:ChangedOnly/>", {"Changed"}, {}, {}},
      {"ChangedOnly true", "<tev:ChangedOnly>true</tev:ChangedOnly>", {"Changed"}, {}, {}},
  };
  for (const auto &row : rows) {
    // Sent before the pull point exists, so the property already has a state when the subscription
    // starts. A plain subscription is told of it as Initialized; the true that follows is then the
    // change.
    inject(motion_event("false"));
    Reply created = soap("/onvif/event_service", row.policy.empty()
                                                     ? create_pull_point(topic_expression(kMotion))
                                                     : pull_point_with_policy(row.policy, topic_expression(kMotion)));
    ASSERT_EQ(created.status, 200u) << created.body;
    std::string path = subscription_path(created);
    inject(motion_event("true"));
    EXPECT_EQ(operations(soap(path, pull_messages()).body), row.before) << row.name;
    // A synchronization point makes the server repeat the current state as Initialized. With
    // ChangedOnly nothing is queued, so the next pull comes back empty.
    soap(path, envelope("<tev:SetSynchronizationPoint/>"));
    EXPECT_EQ(operations(soap(path, pull_messages()).body), row.after_sync) << row.name;
    inject(deleted);
    EXPECT_EQ(operations(soap(path, pull_messages()).body), row.after_delete) << row.name;
    // A property that starts later is not announced either, its change is.
    inject(motion_event("false", "2"));
    // Source 2 is not deleted at the end of a row. In the first row its false is new and gives
    // Initialized, then Changed; in later rows it still stands at true, so false is itself a
    // change. Only the last operation is the same in every row, which is why just that one is
    // compared.
    inject(motion_event("true", "2"));
    EXPECT_EQ(operations(soap(path, pull_messages()).body).back(), "Changed") << row.name;
    // Ends the row's pull point, so later rows do not add up towards the limit on pull points or
    // collect events nobody fetches.
    soap(path, envelope("<wsnt:Unsubscribe/>"));
  }
  // Notify without its wrapper is not offered.
  Reply raw = soap("/onvif/event_service", pull_point_with_policy("<wsnt:UseRaw/>"));
  EXPECT_TRUE(raw.has("wsnt:UnsupportedPolicyRequestFault")) << raw.body;
}

// ---- The catalogue ----

// The message description GetEventProperties gives a topic, or "".
std::string description_of(const std::string &properties, const std::string &topic) {
  // Walks the topic one level at a time, each search starting behind the tag found for the level
  // above. For Device/Trigger/Relay it finds Device, then Trigger after it, then Relay after that.
  // It is a search through text, so it relies on parents being written before their children.
  std::string at = properties;
  size_t from = 0;
  std::string path = topic;
  while (true) {
    size_t slash = path.find('/');
    // At the last level slash is npos, and substr then takes all that is left.
    std::string level = path.substr(0, slash);
    size_t open = at.find("<tns1:" + level, from);
    if (open == std::string::npos) return {};
    // The 6 is the length of "<tns1:", so from ends up right behind the level's name.
    from = open + level.size() + 6;
    if (slash == std::string::npos) break;
    path = path.substr(slash + 1);
  }
  size_t a = at.find("<tt:MessageDescription", from);
  // If no description was found, a is npos and this search gives npos too; the check below covers
  // both cases.
  size_t b = at.find("</tt:MessageDescription>", a);
  if (a == std::string::npos || b == std::string::npos) return {};
  // The description must be this topic's, not a child's.
  if (at.find("<tns1:", from) < a) return {};
  // The end tag is left out; the callers look only for attributes and items inside.
  return at.substr(a, b - a);
}

// Each named topic must be in the catalogue, state whether it is a property, and list at least the
// items given here. Further items in a description do not fail the test.
TEST_F(Eventd, CatalogueDescribesTheNamedTopicsAsTheOnvifServicesDo) {
  start();
  Reply props = soap("/onvif/event_service", envelope("<tev:GetEventProperties/>"));
  ASSERT_EQ(props.status, 200u);
  // Builds the element exactly as the server has to write it: Name before Type, and no space
  // before the slash.
  auto item = [](const char *name, const char *type) {
    return std::string("<tt:SimpleItemDescription Name=\"") + name + "\" Type=\"" + type + "\"/>";
  };
  struct {
    const char *topic;
    bool property;
    std::vector<std::string> has;
  } rows[] = {
      {"VideoSource/MotionAlarm", true, {item("Source", "tt:ReferenceToken"), item("State", "xsd:boolean")}},
      {"VideoSource/ImageTooBlurry/ImagingService",
       true,
       {item("Source", "tt:ReferenceToken"), item("State", "xsd:boolean")}},
      {"VideoSource/ImageTooDark/ImagingService",
       true,
       {item("Source", "tt:ReferenceToken"), item("State", "xsd:boolean")}},
      {"VideoSource/ImageTooBright/ImagingService",
       true,
       {item("Source", "tt:ReferenceToken"), item("State", "xsd:boolean")}},
      {"VideoSource/GlobalSceneChange/ImagingService",
       true,
       {item("Source", "tt:ReferenceToken"), item("State", "xsd:boolean")}},
      {"VideoSource/ImageTooBlurry/RecordingService",
       true,
       {item("Source", "tt:ReferenceToken"), item("State", "xsd:boolean")}},
      {"VideoSource/GlobalSceneChange/RecordingService",
       true,
       {item("Source", "tt:ReferenceToken"), item("State", "xsd:boolean")}},
      {"Device/Trigger/DigitalInput",
       true,
       {item("InputToken", "tt:ReferenceToken"), item("LogicalState", "xsd:boolean")}},
      // Analytics' message format of rules (Core's example names other items).
      {"RuleEngine/LineDetector/Crossed",
       false,
       {item("VideoSource", "tt:ReferenceToken"), item("AnalyticsConfiguration", "tt:ReferenceToken"),
        item("Rule", "xsd:string"), item("ObjectId", "tt:StringList"),
        "<tt:ElementItemDescription Name=\"Object\" Type=\"tt:Object\"/>"}},
      {"VideoSource/ImageTooDark/AnalyticsService",
       true,
       {item("VideoSource", "tt:ReferenceToken"), item("RuleName", "xsd:string"), item("State", "xsd:boolean")}},
      {"Device/Trigger/Relay",
       true,
       {item("RelayToken", "tt:ReferenceToken"), item("LogicalState", "tt:RelayLogicalState")}},
      {"RuleEngine/CellMotionDetector/Motion",
       true,
       {item("VideoSourceConfigurationToken", "tt:ReferenceToken"), item("IsMotion", "xsd:boolean")}},
  };
  for (const auto &row : rows) {
    std::string d = description_of(props.body, row.topic);
    ASSERT_FALSE(d.empty()) << row.topic;
    // IsProperty must be written out even when it is false; leaving the attribute off fails the
    // row.
    EXPECT_TRUE(d.find(row.property ? "IsProperty=\"true\"" : "IsProperty=\"false\"") != std::string::npos)
        << row.topic << ": " << d;
    for (const auto &h : row.has)
      EXPECT_TRUE(d.find(h) != std::string::npos) << row.topic << " lacks " << h << ": " << d;
  }
}

// ---- The media service ----

TEST_F(Eventd, MediaServiceOffersOneProfileForTheEventsVideoSource) {
  // Two rounds: the first without a stream address, where the server has to offer a placeholder of
  // its own, the second with one that it must hand out unchanged.
  for (std::string uri : {"", "rtsp://192.0.2.7:554/stream1"}) {
    // The option is left out entirely in the first round, not passed with an empty value.
    start(uri.empty() ? std::vector<std::string>{} : std::vector<std::string>{"--stream-uri", uri});
    Reply services =
        soap("/onvif/device_service", device("GetServices", "<IncludeCapability>true</IncludeCapability>"));
    EXPECT_TRUE(services.has("<tds:Namespace>http://www.onvif.org/ver10/media/wsdl</tds:Namespace><tds:XAddr>" + base_ +
                             "/onvif/media_service</tds:XAddr>"))
        << services.body;
    // Clients find the media service either through GetServices or through the older
    // GetCapabilities, so both have to give the same address.
    Reply caps = soap("/onvif/device_service", device("GetCapabilities"));
    EXPECT_TRUE(caps.has("<tt:Media><tt:XAddr>" + base_ + "/onvif/media_service</tt:XAddr>")) << caps.body;
    Reply profiles = soap("/onvif/media_service", media("GetProfiles"));
    EXPECT_TRUE(profiles.has("<trt:Profiles token=\"profile_1\" fixed=\"true\">")) << profiles.body;
    // The token events carry as VideoSourceConfigurationToken.
    EXPECT_TRUE(profiles.has("<tt:VideoSourceConfiguration token=\"1\">")) << profiles.body;
    EXPECT_TRUE(soap("/onvif/media_service", media("GetVideoSources")).has("<trt:VideoSources token=\"1\">"));
    Reply stream = soap("/onvif/media_service", media("GetStreamUri", "<ProfileToken>profile_1</ProfileToken>"));
    // On the address the client reached: no name to resolve.
    EXPECT_EQ(text_of(stream.body, "tt:Uri"), uri.empty() ? "rtsp://127.0.0.1/kolm-eventd/no-video" : uri);
    Reply snapshot = soap("/onvif/media_service", media("GetSnapshotUri", "<ProfileToken>profile_1</ProfileToken>"));
    // The snapshot address points back at this server, which is why the next step can fetch the
    // picture from it.
    EXPECT_EQ(text_of(snapshot.body, "tt:Uri"), base_ + "/kolm/snapshot.jpg");
    Reply jpeg = get("/kolm/snapshot.jpg");
    EXPECT_EQ(jpeg.status, 200u);
    // A JPEG begins with the bytes FF D8, followed by the FF that opens the next marker.
    EXPECT_EQ(jpeg.body.substr(0, 3), "\xff\xd8\xff");
    // The operations that take a profile must refuse an unknown token and not fall back to the
    // only profile there is.
    for (const char *op : {"GetProfile", "GetStreamUri", "GetSnapshotUri"}) {
      Reply wrong = soap("/onvif/media_service", media(op, "<ProfileToken>other</ProfileToken>"));
      EXPECT_EQ(wrong.status, 400u) << op;
      // The fault has two levels of subcode, InvalidArgVal with NoProfile nested inside, and the
      // string matches only when they are nested that way.
      EXPECT_TRUE(wrong.has("<s:Value>ter:InvalidArgVal</s:Value><s:Subcode><s:Value>ter:NoProfile</s:Value>"))
          << op << ": " << wrong.body;
    }
    // Media operations are served at the media service only.
    EXPECT_TRUE(soap("/onvif/event_service", media("GetProfiles")).has("ter:ActionNotSupported"));
    // The second round needs a server with other arguments, so this one is stopped and the members
    // cleared before start() runs again.
    TearDown();
    process_ = nullptr;
    session_ = nullptr;
    stdout_ = nullptr;
  }
}

}  // namespace
