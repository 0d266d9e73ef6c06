// SPDX-License-Identifier: LGPL-2.1-or-later
// Other sites' pages: a request carrying a foreign Origin changes nothing,
// SOAP takes only SOAP content types (a page sends text/plain and forms to
// any address without asking), and the pages and /kolm answer only a Host
// that names the service, so a name rebound to this host reads nothing.
#include <cstring>

#include "eventd_harness.h"

namespace eventd_test {
namespace {

class CrossSite : public Eventd {
 protected:
  // A request with the headers given; "" leaves one out. Host: "" keeps
  // the one the client writes.
  Reply request(const std::string &method, const std::string &path, const std::string &body, const std::string &type,
                const std::string &origin, const std::string &host = "", const std::string &fetch_site = "",
                const std::string &fetch_dest = "") {
    SoupMessage *msg = soup_message_new(method.c_str(), (base_ + path).c_str());
    SoupMessageHeaders *h = soup_message_get_request_headers(msg);
    if (method == "POST") {
      GBytes *bytes = g_bytes_new(body.data(), body.size());
      soup_message_set_request_body_from_bytes(msg, type.empty() ? nullptr : type.c_str(), bytes);
      g_bytes_unref(bytes);
    }
    if (!origin.empty()) soup_message_headers_replace(h, "Origin", origin.c_str());
    if (!host.empty()) soup_message_headers_replace(h, "Host", host.c_str());
    if (!fetch_site.empty()) soup_message_headers_replace(h, "Sec-Fetch-Site", fetch_site.c_str());
    if (!fetch_dest.empty()) soup_message_headers_replace(h, "Sec-Fetch-Dest", fetch_dest.c_str());
    // An event stream that was let on never ends: only its status is read.
    GInputStream *in = soup_session_send(session_, msg, nullptr, nullptr);
    Reply r;
    r.status = soup_message_get_status(msg);
    if (in && path != "/kolm/stream") {
      char buf[4096];
      gssize n;
      while ((n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr)) > 0) r.body.append(buf, size_t(n));
    }
    if (in) g_object_unref(in);
    g_object_unref(msg);
    return r;
  }
  std::string hostport() const { return base_.substr(std::strlen("http://")); }
  std::string port() const { return base_.substr(base_.rfind(':') + 1); }
};

TEST_F(CrossSite, ForeignOriginsWrongSoapTypesAndForeignHostsAreRefused) {
  start({"--allow-host", "camera.example"});
  const std::string event = motion_event("true");
  const std::string scenario = "{\"timeline\": [{\"event\": " + event + ", \"period\": 0.01}]}";
  const std::string broker = envelope(
      "<tev:AddEventBroker><tev:EventBroker><tev:Address>mqtt://127.0.0.1:1883</tev:Address>"
      "<tev:TopicPrefix>cam</tev:TopicPrefix></tev:EventBroker></tev:AddEventBroker>");
  const std::string own = "http://" + hostport(), evil = "http://evil.example:" + port();
  const struct {
    const char *method, *path;
    std::string body, type, origin, host;
    guint status;
  } refused[] = {
      // What another site's page can send without asking first.
      {"POST", "/kolm/events", event, "text/plain", evil, "", 403},
      {"POST", "/kolm/scenario", scenario, "application/x-www-form-urlencoded", "http://evil.example", "", 403},
      {"POST", "/kolm/events", event, "application/json", "null", "", 403},
      // A page of the same host on another port is another site.
      {"POST", "/kolm/events", event, "application/json", "http://127.0.0.1:1", "", 403},
      {"GET", "/kolm/stream", "", "", evil, "", 403},
      {"POST", "/kolm/brokers", R"({"address": "mqtt://127.0.0.1:1883", "topic_prefix": "cam"})", "text/plain", evil, "",
       403},
      {"DELETE", "/kolm/brokers?address=mqtt%3A%2F%2F127.0.0.1%3A1883", "", "", evil, "", 403},
      {"POST", "/onvif/event_service", create_pull_point(), "text/plain", evil, "", 403},
      // SOAP of another content type, with no Origin (a client other than a browser).
      {"POST", "/onvif/event_service", create_pull_point(), "text/plain", "", "", 415},
      {"POST", "/onvif/event_service", broker, "text/plain", "", "", 415},
      {"POST", "/onvif/event_service", create_pull_point(), "multipart/form-data; boundary=x", "", "", 415},
      {"POST", "/onvif/event_service", create_pull_point(), "", "", "", 415},
      // A name rebound to this host: its page is same-origin to the browser.
      {"GET", "/kolm/state", "", "", "", "evil.example:" + port(), 403},
      {"GET", "/", "", "", "", "evil.example", 403},
      {"POST", "/kolm/events", event, "application/json", evil, "evil.example:" + port(), 403},
      {"POST", "/onvif/event_service", create_pull_point(), "application/soap+xml", evil, "evil.example:" + port(),
       403},
  };
  for (const auto &c : refused) {
    Reply r = request(c.method, c.path, c.body, c.type, c.origin, c.host);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.type << " Origin " << c.origin << " Host "
                                  << c.host << "\n" << r.body;
  }
  EXPECT_EQ(get("/kolm/subscriptions").body, "[]\n");
  EXPECT_EQ(get("/kolm/brokers").body, "[]\n");
  EXPECT_TRUE(get("/kolm/scenario").has("\"fired\" : 0"));
  EXPECT_TRUE(get("/kolm/state").has("\"events\" : []")) << get("/kolm/state").body;

  // The service's own pages, by any name that names it, and SOAP clients.
  const struct {
    const char *method, *path;
    std::string body, type, origin, host;
  } allowed[] = {
      {"POST", "/kolm/events", event, "application/json", own, ""},
      {"GET", "/kolm/state", "", "", "", "localhost:" + port()},
      {"GET", "/kolm/state", "", "", "", "[::1]:" + port()},
      {"GET", "/", "", "", "", "CAMERA.example:" + port()},
      {"POST", "/kolm/events", event, "application/json", "http://camera.example:" + port(), "camera.example:" + port()},
      {"POST", "/onvif/event_service", create_pull_point(), "application/soap+xml; charset=utf-8", "", ""},
      {"POST", "/onvif/event_service", create_pull_point(), "text/xml", "", "evil.example"},
  };
  for (const auto &c : allowed) {
    Reply r = request(c.method, c.path, c.body, c.type, c.origin, c.host);
    EXPECT_EQ(r.status, 200u) << c.method << " " << c.path << " Origin " << c.origin << " Host " << c.host << "\n"
                              << r.body;
  }
}

// A browser's image, script or frame GET carries no Origin, only where it
// comes from: another site's opens no event stream, a link followed still
// opens the service's pages and another site may show the snapshot.
TEST_F(CrossSite, OtherSitesSubresourcesAreRefusedLinksAreFollowed) {
  start();
  const struct {
    const char *path, *site, *dest;
    guint status;
  } cases[] = {
      {"/kolm/stream", "cross-site", "image", 403},
      {"/kolm/stream", "same-site", "iframe", 403},
      {"/kolm/state", "cross-site", "script", 403},
      {"/kolm/stream", "cross-site", "", 403},
      {"/kolm/snapshot.jpg", "cross-site", "script", 403},
      {"/", "cross-site", "document", 200},
      {"/kolm/snapshot.jpg", "cross-site", "image", 200},
      {"/kolm/state", "same-origin", "empty", 200},
      {"/kolm/state", "none", "document", 200},
  };
  for (const auto &c : cases) {
    Reply r = request("GET", c.path, "", "", "", "", c.site, c.dest);
    EXPECT_EQ(r.status, c.status) << c.path << " Sec-Fetch-Site " << c.site << " Sec-Fetch-Dest " << c.dest;
  }
  EXPECT_EQ(get("/kolm/subscriptions").body, "[]\n");
}

}  // namespace
}  // namespace eventd_test
