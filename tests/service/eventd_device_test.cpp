// SPDX-License-Identifier: LGPL-2.1-or-later
// The device calls a VMS makes when it adds a device: scopes, discovery
// mode, the host's network settings; and HTTP Digest on SOAP.
#include "eventd_harness.h"

using namespace eventd_test;

namespace {

// The tds prefix is declared on the operation element itself, so inner can use tds: names without
// declaring them. Both strings are pasted in unescaped, so inner has to be well-formed XML
// already.
std::string device(const std::string &op, const std::string &inner = "") {
  return envelope("<tds:" + op + " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">" + inner + "</tds:" + op + ">");
}

// The element name is a parameter because AddScopes and RemoveScopes carry ScopeItem while
// SetScopes carries Scopes. An empty list gives an empty string, and the scopes are not escaped.
std::string items(const char *element, std::initializer_list<const char *> scopes) {
  std::string out;
  for (const char *s : scopes) out += std::string("<tds:") + element + ">" + s + "</tds:" + element + ">";
  return out;
}

// The scopes GetScopes lists, each as "Fixed uri" or "Configurable uri".
std::vector<std::string> scopes_of(const Reply &r) {
  // A plain text search that keeps the order of the reply, and it relies on each ScopeDef being
  // followed by its own ScopeItem.
  std::vector<std::string> out;
  const std::string def = "<tt:ScopeDef>", item = "<tt:ScopeItem>";
  for (size_t at = r.body.find(def); at != std::string::npos; at = r.body.find(def, at + 1)) {
    // d and i stand just past the two opening tags, and each text runs to the next '<'. So
    // <tt:ScopeDef>Fixed</tt:ScopeDef><tt:ScopeItem>urn:example:a</tt:ScopeItem> becomes "Fixed
    // urn:example:a".
    size_t d = at + def.size(), i = r.body.find(item, d) + item.size();
    out.push_back(r.body.substr(d, r.body.find('<', d) - d) + " " + r.body.substr(i, r.body.find('<', i) - i));
  }
  return out;
}

constexpr char kFixedName[] = "onvif://www.onvif.org/name/kolm-eventd";
// The markup between a fault's code and its subcode. Joined between the two names it makes one
// search string, so a match proves that the subcode sits directly inside that code and not
// elsewhere in the reply.
constexpr char kSubcode[] = "</s:Value><s:Subcode><s:Value>";

}  // namespace

// The rows share one running service, so each starts from the scopes the row before it left.
// Moving or dropping a row changes what the later ones must expect.
TEST_F(Eventd, ScopesFixedAndConfigurableWithCoreFaults) {
  start({"--scope", "onvif://www.onvif.org/location/lab"});
  const std::vector<std::string> fixed = {"Fixed onvif://www.onvif.org/Profile/Streaming",
                                          "Fixed onvif://www.onvif.org/hardware/kolm-eventd",
                                          std::string("Fixed ") + kFixedName};
  // Puts the fixed scopes first and the configurable ones after them in the order given. The
  // vectors are compared whole, so the order GetScopes lists them in is checked too.
  auto with = [&](std::vector<std::string> configurable) {
    std::vector<std::string> all = fixed;
    for (auto &c : configurable) all.push_back("Configurable " + c);
    return all;
  };
  EXPECT_EQ(scopes_of(soap("/onvif/device_service", device("GetScopes"))), with({"onvif://www.onvif.org/location/lab"}));

  struct {
    const char *name;
    std::string request;
    std::string fault;  // empty: accepted
    std::vector<std::string> after;
  } rows[] = {
      {"add", device("AddScopes", items("ScopeItem", {"onvif://www.onvif.org/location/room1", "urn:example:a"})), "",
       {"onvif://www.onvif.org/location/lab", "onvif://www.onvif.org/location/room1", "urn:example:a"}},
      {"remove a fixed scope", device("RemoveScopes", items("ScopeItem", {"urn:example:a", kFixedName})),
       std::string("ter:OperationProhibited") + kSubcode + "ter:FixedScope",
       {"onvif://www.onvif.org/location/lab", "onvif://www.onvif.org/location/room1", "urn:example:a"}},
      {"remove one not there", device("RemoveScopes", items("ScopeItem", {"urn:example:b"})),
       std::string("ter:InvalidArgVal") + kSubcode + "ter:NoScope",
       {"onvif://www.onvif.org/location/lab", "onvif://www.onvif.org/location/room1", "urn:example:a"}},
      {"remove", device("RemoveScopes", items("ScopeItem", {"urn:example:a"})), "",
       {"onvif://www.onvif.org/location/lab", "onvif://www.onvif.org/location/room1"}},
      {"set replaces the configurable ones only", device("SetScopes", items("Scopes", {"urn:example:c"})), "",
       {"urn:example:c"}},
      {"not a URI", device("AddScopes", items("ScopeItem", {"no scheme"})), "ter:InvalidArgVal", {"urn:example:c"}},
      {"set nothing", device("SetScopes"), "", {}},
  };
  for (const auto &row : rows) {
    Reply r = soap("/onvif/device_service", row.request);
    // A row with a fault is checked by the fault's code, and its subcode where the row names one,
    // not by the HTTP status.
    if (row.fault.empty())
      EXPECT_EQ(r.status, 200u) << row.name << ": " << r.body;
    else
      EXPECT_TRUE(r.has("<s:Value>" + row.fault + "</s:Value>")) << row.name << ": " << r.body;
    // The list is read again after refusals as well. Removing urn:example:a together with a fixed
    // scope must leave both in place: a request with one bad scope is refused whole, not done in
    // part.
    EXPECT_EQ(scopes_of(soap("/onvif/device_service", device("GetScopes"))), with(row.after)) << row.name;
  }

  // 65 scopes in a single SetScopes are too many. This fault is answered with 500, unlike the
  // prohibited operations further down, which get 400.
  std::string many;
  for (int i = 0; i < 65; ++i) many += "<tds:Scopes>urn:example:" + std::to_string(i) + "</tds:Scopes>";
  Reply r = soap("/onvif/device_service", device("SetScopes", many));
  EXPECT_EQ(r.status, 500u);
  EXPECT_TRUE(r.has(std::string("<s:Value>ter:Action") + kSubcode + "ter:TooManyScopes</s:Value>")) << r.body;
}

// Setting the mode the service already has is accepted, and only the change to Discoverable is
// prohibited. The last read shows that neither refused request altered the mode.
TEST_F(Eventd, WithoutDiscoveryTheModeIsNonDiscoverableAndStaysSo) {
  start();
  auto mode = [&] { return soap("/onvif/device_service", device("GetDiscoveryMode")); };
  EXPECT_TRUE(mode().has("<tds:DiscoveryMode>NonDiscoverable</tds:DiscoveryMode>"));
  auto set = [&](const char *m) {
    return soap("/onvif/device_service", device("SetDiscoveryMode", std::string("<tds:DiscoveryMode>") + m + "</tds:DiscoveryMode>"));
  };
  EXPECT_EQ(set("NonDiscoverable").status, 200u);
  Reply on = set("Discoverable");
  EXPECT_EQ(on.status, 400u);
  EXPECT_TRUE(on.has("ter:OperationProhibited")) << on.body;
  // A word that is no discovery mode is a bad argument, a different fault from a valid mode that
  // cannot be had here.
  EXPECT_TRUE(set("Sometimes").has("ter:InvalidArgVal"));
  EXPECT_TRUE(mode().has("<tds:DiscoveryMode>NonDiscoverable</tds:DiscoveryMode>"));
}

TEST_F(Eventd, NetworkSettingsAreTheHostsAndReadOnly) {
  start();
  Reply nic = soap("/onvif/device_service", device("GetNetworkInterfaces"));
  EXPECT_EQ(nic.status, 200u) << nic.body;
  // The interface that carries the listen address, and nothing else.
  EXPECT_EQ(count(nic.body, "<tds:NetworkInterfaces "), 1u) << nic.body;
  EXPECT_TRUE(nic.has("<tds:NetworkInterfaces token=\"lo\">")) << nic.body;
  EXPECT_TRUE(nic.has("<tt:HwAddress>00:00:00:00:00:00</tt:HwAddress>")) << nic.body;
  EXPECT_TRUE(nic.has("<tt:Manual><tt:Address>127.0.0.1</tt:Address><tt:PrefixLength>8</tt:PrefixLength></tt:Manual>"))
      << nic.body;
  // The expected name is read in the test's own process, which works because the service runs on
  // the same host.
  Reply host = soap("/onvif/device_service", device("GetHostname"));
  EXPECT_TRUE(host.has("<tt:Name>" + std::string(g_get_host_name()) + "</tt:Name>")) << host.body;
  // What these two return depends on the host's configuration, so just the status is checked.
  for (const char *op : {"GetDNS", "GetNTP"}) EXPECT_EQ(soap("/onvif/device_service", device(op)).status, 200u) << op;
  // Sent without arguments, so the refusal is for the operation itself and not for some value in
  // it.
  for (const char *op : {"SetHostname", "SetNetworkInterfaces", "SetDNS", "SetNTP"}) {
    Reply r = soap("/onvif/device_service", device(op));
    EXPECT_EQ(r.status, 400u) << op;
    EXPECT_TRUE(r.has("<s:Value>ter:OperationProhibited</s:Value>")) << op << ": " << r.body;
  }
}

// Gives the digest as hexadecimal text, the form in which Digest authentication hashes it again.
// GLib allocates the string, so it is copied and then freed.
std::string md5(const std::string &s) {
  gchar *h = g_compute_checksum_for_string(G_CHECKSUM_MD5, s.c_str(), -1);
  std::string out = h;
  g_free(h);
  return out;
}

// The challenge's parameter, from a WWW-Authenticate header.
std::string param(const std::string &challenge, const std::string &name) {
  // Finds quoted parameters only: the search is for name=" and the value runs to the next quote.
  // Unquoted ones such as stale=true and algorithm=MD5 are searched for directly in the test. A
  // missing parameter gives an empty string.
  size_t at = challenge.find(name + "=\"");
  if (at == std::string::npos) return {};
  at += name.size() + 2;
  return challenge.substr(at, challenge.find('"', at) - at);
}

// As a digest-first client does: no credentials, the challenge, then the
// request signed (RFC 2617, qop=auth).
TEST_F(Eventd, SoapTakesHttpDigestAndRefusesAReplayedOne) {
  start({"--user", "admin", "--password", "pw"});
  const std::string path = "/onvif/device_service";
  // The status and WWW-Authenticate of a POST with that Authorization.
  auto post = [&](const std::string &body, const std::string &authorization) {
    SoupMessage *msg = soup_message_new("POST", (base_ + path).c_str());
    GBytes *bytes = g_bytes_new(body.data(), body.size());
    soup_message_set_request_body_from_bytes(msg, "application/soap+xml", bytes);
    g_bytes_unref(bytes);
    if (!authorization.empty())
      soup_message_headers_replace(soup_message_get_request_headers(msg), "Authorization", authorization.c_str());
    GBytes *reply = soup_session_send_and_read(session_, msg, nullptr, nullptr);
    if (reply) g_bytes_unref(reply);
    // The header text belongs to the message, so it is copied into the pair before the message is
    // released. A reply without the header gives an empty string.
    const char *challenge = soup_message_headers_get_one(soup_message_get_response_headers(msg), "WWW-Authenticate");
    std::pair<guint, std::string> out{soup_message_get_status(msg), challenge ? challenge : ""};
    g_object_unref(msg);
    return out;
  };
  auto sign = [&](const std::string &challenge, const std::string &password, const char *nc) {
    std::string nonce = param(challenge, "nonce"), cnonce = "0a4f113b";
    // ha1 covers user, realm and password, ha2 the method and path. The realm must be the one the
    // service sends in its challenge, or a right password would fail too.
    std::string ha1 = md5("admin:kolm-eventd:" + password), ha2 = md5("POST:" + path);
    return "Digest username=\"admin\", realm=\"kolm-eventd\", nonce=\"" + nonce + "\", uri=\"" + path +
           "\", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\", response=\"" +
           md5(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2) + "\", algorithm=MD5";
  };
  const std::string scopes = device("GetScopes");
  // A curl-style first request without a body is challenged too.
  for (const std::string &first : {scopes, std::string()}) {
    auto [status, challenge] = post(first, "");
    EXPECT_EQ(status, 401u);
    // rfind from position 0 matches at the very start or not at all, so this is a prefix test.
    EXPECT_EQ(challenge.rfind("Digest realm=\"kolm-eventd\"", 0), 0u) << challenge;
    EXPECT_NE(challenge.find("algorithm=MD5"), std::string::npos) << challenge;
  }
  // The next three requests all use this one nonce, so that the nonce count is what tells them
  // apart.
  std::string challenge = post(scopes, "").second;
  std::string signed_once = sign(challenge, "pw", "00000001");
  EXPECT_EQ(post(scopes, signed_once).first, 200u);
  // The same header again: its nonce count is used up, so it is stale.
  auto replay = post(scopes, signed_once);
  EXPECT_EQ(replay.first, 401u);
  EXPECT_NE(replay.second.find("stale=true"), std::string::npos) << replay.second;
  // A refused replay does not spoil the nonce: the next count with the same nonce is still
  // accepted.
  EXPECT_EQ(post(scopes, sign(challenge, "pw", "00000002")).first, 200u);
  // The inner post fetches a fresh challenge, so nonce and count are good and just the password is
  // wrong. The refusal must then lack stale=true, which would tell the client to retry with the
  // same password.
  auto wrong = post(scopes, sign(post(scopes, "").second, "guess", "00000001"));
  EXPECT_EQ(wrong.first, 401u);
  EXPECT_EQ(wrong.second.find("stale=true"), std::string::npos) << wrong.second;
  Reply caps = soap(path, device("GetServiceCapabilities"));
  EXPECT_TRUE(caps.has("HttpDigest=\"true\" HashingAlgorithms=\"MD5\"")) << caps.body;
}
