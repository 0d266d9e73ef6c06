// SPDX-License-Identifier: LGPL-2.1-or-later
// kolm-eventd under hostile and careless clients, through the real program
// on loopback: inputs that crashed or stalled it, connections that leaked
// or never ended, replays, and events lost on a dead connection. Each
// case is the input that showed the fault, scaled down, and every wait is
// bounded.
#include "tests/service/eventd_harness.h"
#include "tests/support/loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <dirent.h>

#include <cstring>

namespace {

using namespace eventd_test;
using Clock = std::chrono::steady_clock;

std::string repeat(const std::string &s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A plain TCP connection, for what an HTTP client library would not send.
class Raw {
 public:
  explicit Raw(int port, bool blocking = true) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!blocking) fcntl(fd_, F_SETFL, O_NONBLOCK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 || errno == EINPROGRESS;
  }
  ~Raw() { close(); }
  Raw(const Raw &) = delete;
  Raw &operator=(const Raw &) = delete;
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  bool connected() const { return connected_; }
  bool send(const std::string &s) { return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size()); }

  // Reads until the peer closes (true) or the time is up (false).
  bool read_to_end(std::string &out, int timeout_ms) {
    auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) return false;
      char buf[65536];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      out.append(buf, size_t(n));
    }
  }

  // Reads one response with a Content-Length; false when none came in time.
  bool read_response(std::string &out, int timeout_ms = 5000) {
    auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    out.clear();
    for (;;) {
      size_t head = out.find("\r\n\r\n");
      if (head != std::string::npos) {
        size_t cl = out.find("Content-Length: ");
        size_t length = cl < head ? std::stoul(out.substr(cl + 16)) : 0;
        if (out.size() >= head + 4 + length) return true;
      }
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) return false;
      char buf[65536];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      out.append(buf, size_t(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::string http_request(const std::string &method, const std::string &path, const std::string &body = "",
                         const std::string &extra = "") {
  bool length = method != "GET" && extra.find("Content-Length") == std::string::npos &&
                extra.find("Transfer-Encoding") == std::string::npos;
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra +
         (length ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : "") + "\r\n" + body;
}

class Bounds : public Eventd {
 protected:
  int port() const { return std::stoi(base_.substr(base_.rfind(':') + 1)); }
  std::string pid() const { return g_subprocess_get_identifier(process_); }

  size_t open_fds() const {
    size_t n = 0;
    std::string dir = "/proc/" + pid() + "/fd";
    if (DIR *d = opendir(dir.c_str())) {
      while (readdir(d)) ++n;
      closedir(d);
    }
    return n;
  }

  // Waits (bounded) until the process holds at most `most` descriptors.
  size_t fds_settle_to(size_t most, int timeout_ms = 5000) {
    auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t n = open_fds();
    while (n > most && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      n = open_fds();
    }
    return n;
  }

  // The service still answers (with no credentials needed).
  void answers() {
    Reply r = soap("/onvif/device_service",
                   envelope("<tds:GetSystemDateAndTime xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"/>"));
    EXPECT_EQ(r.status, 200u) << r.body;
  }
};

// ---- Inputs that crashed or stalled it ----

TEST_F(Bounds, JsonThatHidesItsNestingInACommentIsRefused) {
  start();
  std::string deep = repeat("[", 100000) + repeat("]", 100000);
  Reply r = inject("/* \" */" + deep + "/* \" */");
  EXPECT_EQ(r.status, 400u);
  EXPECT_TRUE(r.has("comments")) << r.body;
  answers();
}

TEST_F(Bounds, AnElementWithThousandsOfAttributesIsRefusedBeforeParsing) {
  start();
  std::string attributes;
  for (int i = 0; i < 40000; ++i) attributes += " a" + std::to_string(i) + "=\"v\"";
  Reply r = soap("/onvif/event_service", envelope("<tev:GetEventProperties" + attributes + "/>"));
  EXPECT_EQ(r.status, 400u);
  EXPECT_TRUE(r.has("ter:WellFormed") && r.has("attributes")) << r.body.substr(0, 2000);
  answers();
}

// ---- Connections ----

// libsoup 3.2.3 keeps a descriptor in CLOSE-WAIT for each keep-alive
// connection the client closes between requests: after its first answer
// or after several.
TEST_F(Bounds, KeepAliveConnectionsClosedByTheClientLeaveNoDescriptorBehind) {
  start();
  answers();
  size_t before = open_fds();
  for (int i = 0; i < 60; ++i) {
    Raw c(port());
    for (int k = 0; k <= i % 3; ++k) {
      ASSERT_TRUE(c.send(http_request("GET", "/kolm/subscriptions")));
      std::string reply;
      ASSERT_TRUE(c.read_response(reply)) << i << "/" << k;
      EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    }
  }
  EXPECT_LE(fds_settle_to(before), before);
  answers();
}

TEST_F(Bounds, AnOverLongBodyIsRefusedWhenItsHeadersArriveAuthenticatedOrNot) {
  start({"--user", "admin", "--password", "secret"});
  struct {
    const char *name;
    std::string request;
    const char *status;
  } rows[] = {
      {"SOAP, 100 MB announced", http_request("POST", "/onvif/event_service", "", "Content-Length: 104857600\r\n"),
       "HTTP/1.1 413"},
      {"/kolm/events without credentials",
       http_request("POST", "/kolm/events", "", "Content-Length: 104857600\r\n"), "HTTP/1.1 413"},
      {"chunked", http_request("POST", "/kolm/events", "", "Transfer-Encoding: chunked\r\n"), "HTTP/1.1 411"},
  };
  for (const auto &row : rows) {
    Raw c(port());
    ASSERT_TRUE(c.send(row.request + repeat("x", 65536))) << row.name;
    std::string reply;
    // Answered and closed, without waiting for the rest of the body.
    EXPECT_TRUE(c.read_to_end(reply, 5000)) << row.name;
    EXPECT_EQ(reply.rfind(row.status, 0), 0u) << row.name << ": " << reply;
  }
  answers();
}

TEST_F(Bounds, IdleSlowAndHalfSentConnectionsAreClosedButALongPollKeepsItsTimeout) {
  start({"--read-timeout", "1", "--idle-timeout", "1"});
  std::string path = subscribe();
  Raw idle(port()), slow(port()), half(port()), kept(port());
  ASSERT_TRUE(slow.send("GET /kolm/subscri"));
  ASSERT_TRUE(half.send(http_request("POST", "/kolm/events", "", "Content-Length: 1000\r\n") + "[{"));
  ASSERT_TRUE(kept.send(http_request("GET", "/kolm/subscriptions")));
  std::string reply;
  ASSERT_TRUE(kept.read_response(reply));
  // A long poll on its own connection, longer than both timeouts.
  Raw poll(port());
  ASSERT_TRUE(poll.send(http_request("POST", path, pull_messages("PT3S"), "Content-Type: application/soap+xml\r\n")));
  auto t0 = Clock::now();
  for (Raw *c : {&idle, &slow, &half, &kept}) {
    std::string rest;
    EXPECT_TRUE(c->read_to_end(rest, 5000)) << "a connection was not closed";
  }
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));
  ASSERT_TRUE(poll.read_response(reply, 6000));
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(2500)) << "the long poll was cut short";
  answers();
}

TEST_F(Bounds, OpenConnectionsAreBoundedAndIdleOnesMakeRoom) {
  start({"--max-connections", "3"});
  // Three kept-alive connections, idle after one request each.
  std::vector<std::unique_ptr<Raw>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<Raw>(port()));
    std::string reply;
    ASSERT_TRUE(idle.back()->send(http_request("GET", "/kolm/subscriptions")));
    ASSERT_TRUE(idle.back()->read_response(reply));
  }
  // A fourth is served: the longest idle one makes room.
  Raw fourth(port());
  std::string reply;
  ASSERT_TRUE(fourth.send(http_request("GET", "/kolm/subscriptions")));
  EXPECT_TRUE(fourth.read_response(reply));
  std::string rest;
  EXPECT_TRUE(idle[0]->read_to_end(rest, 3000)) << "the oldest idle connection stays open";
  // Three connections that never send a request are not idle: a fourth
  // beyond them is refused, if it does not close before sending.
  idle.clear();
  fourth.close();
  std::vector<std::unique_ptr<Raw>> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(std::make_unique<Raw>(port()));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Raw refused(port());
  refused.send(http_request("GET", "/kolm/subscriptions"));
  rest.clear();
  EXPECT_TRUE(refused.read_to_end(rest, 3000));
  EXPECT_TRUE(rest.empty() || rest.rfind("HTTP/1.1 503", 0) == 0) << rest;
}

// libsoup listens with a backlog of 10: with the service stopped, connects
// beyond it are not completed.
TEST_F(Bounds, TheListenBacklogTakesABurstOfConnects) {
  gchar *text = nullptr;
  ASSERT_TRUE(g_file_get_contents("/proc/sys/net/core/somaxconn", &text, nullptr, nullptr));
  int somaxconn = atoi(text);
  g_free(text);
  if (somaxconn < 300) GTEST_SKIP() << "somaxconn is " << somaxconn;
  start();
  answers();
  kill(std::stoi(pid()), SIGSTOP);
  std::vector<std::unique_ptr<Raw>> burst;
  for (int i = 0; i < 200; ++i) burst.push_back(std::make_unique<Raw>(port(), false));
  size_t established = 0;
  auto until = Clock::now() + std::chrono::seconds(3);
  std::vector<bool> done(burst.size());
  while (established < burst.size() && Clock::now() < until) {
    for (size_t i = 0; i < burst.size(); ++i) {
      if (done[i]) continue;
      pollfd p{burst[i]->fd(), POLLOUT, 0};
      if (poll(&p, 1, 0) == 1 && (p.revents & POLLOUT)) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(burst[i]->fd(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0) {
          done[i] = true;
          ++established;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(std::stoi(pid()), SIGCONT);
  EXPECT_EQ(established, burst.size());
  burst.clear();
  answers();
}

}  // namespace

// ---- Replays ----

namespace {

std::string base64(const std::string &bytes) {
  gchar *b = g_base64_encode(reinterpret_cast<const guchar *>(bytes.data()), bytes.size());
  std::string out = b;
  g_free(b);
  return out;
}

// A UsernameToken with PasswordDigest for user "admin", password "secret".
std::string token(const std::string &nonce, const std::string &created) {
  GChecksum *sha = g_checksum_new(G_CHECKSUM_SHA1);
  g_checksum_update(sha, reinterpret_cast<const guchar *>(nonce.data()), nonce.size());
  g_checksum_update(sha, reinterpret_cast<const guchar *>(created.data()), created.size());
  g_checksum_update(sha, reinterpret_cast<const guchar *>("secret"), 6);
  guint8 d[20];
  gsize dn = sizeof d;
  g_checksum_get_digest(sha, d, &dn);
  g_checksum_free(sha);
  return "<Security xmlns=\"" + std::string(kWsse) + "\"><UsernameToken><Username>admin</Username><Password Type=\"" +
         kDigestType + "\">" + base64(std::string(reinterpret_cast<char *>(d), dn)) + "</Password><Nonce>" +
         base64(nonce) + "</Nonce><Created xmlns=\"" + kWsu + "\">" + created + "</Created></UsernameToken></Security>";
}

}  // namespace

// The nonce cache holds 4096; a captured request came back after 4096
// others, and 600 kB nonces filled memory.
TEST_F(Bounds, AUsernameTokenIsNeverAcceptedTwiceAndItsNonceIsBounded) {
  start({"--user", "admin", "--password", "secret"});
  // GetEventProperties needs credentials (GetServiceCapabilities is PRE_AUTH).
  const std::string caps = "<tev:GetEventProperties/>";
  const std::string captured = envelope(caps, token("captured-nonce-0", created_at(-5)));
  ASSERT_EQ(soap("/onvif/event_service", captured).status, 200u);
  std::string created = created_at(0);
  for (int i = 0; i < 4096; ++i) {
    Reply r = soap("/onvif/event_service", envelope(caps, token("nonce-" + std::to_string(i), created)));
    ASSERT_EQ(r.status, 200u) << i << ": " << r.body;
  }
  Reply replay = soap("/onvif/event_service", captured);
  EXPECT_EQ(replay.status, 400u);
  EXPECT_TRUE(replay.has("ter:NotAuthorized")) << replay.body;
  // Logins signed now still pass.
  EXPECT_EQ(soap("/onvif/event_service", envelope(caps, token("fresh", created_at(1)))).status, 200u);

  Reply big = soap("/onvif/event_service", envelope(caps, token(std::string(600000, 'n'), created_at(0))));
  EXPECT_EQ(big.status, 400u);
  EXPECT_TRUE(big.has("longer than 64 bytes")) << big.body.substr(0, 2000);
  EXPECT_EQ(soap("/onvif/event_service", envelope(caps, token(std::string(64, 'm'), created_at(0)))).status, 200u);
}

// One sniffed Digest request on /kolm allowed unlimited injection, and a
// nonce the client made up was taken.
TEST_F(Bounds, DigestOnKolmRefusesReplayedAndMadeUpNonces) {
  start({"--user", "admin", "--password", "secret"});
  // libsoup's client answers the challenge and counts nc up on each request.
  SoupSession *client = soup_session_new();
  // (It answers the challenge to a GET first: on a challenged POST it
  // sends the body again empty.)
  auto send_authenticated = [&](const char *method, std::string *sent) {
    bool post = std::strcmp(method, "POST") == 0;
    SoupMessage *msg = soup_message_new(method, (base_ + (post ? "/kolm/events" : "/kolm/subscriptions")).c_str());
    if (post) {
      GBytes *body = g_bytes_new_static("{\"topic\":\"tns1:A\"}", 18);
      soup_message_set_request_body_from_bytes(msg, "application/json", body);
      g_bytes_unref(body);
    }
    g_signal_connect(msg, "authenticate", G_CALLBACK(+[](SoupMessage *, SoupAuth *auth, gboolean retrying, gpointer) {
                       if (!retrying) soup_auth_authenticate(auth, "admin", "secret");
                       return FALSE;
                     }),
                     nullptr);
    GBytes *reply = soup_session_send_and_read(client, msg, nullptr, nullptr);
    if (reply) g_bytes_unref(reply);
    if (sent) {
      const char *h = soup_message_headers_get_one(soup_message_get_request_headers(msg), "Authorization");
      *sent = h ? h : "";
    }
    guint status = soup_message_get_status(msg);
    g_object_unref(msg);
    return status;
  };
  std::string first, second;
  EXPECT_EQ(send_authenticated("GET", nullptr), 200u);
  EXPECT_EQ(send_authenticated("POST", &first), 200u);
  EXPECT_EQ(send_authenticated("POST", &second), 200u) << "the client's next count on the same nonce";
  ASSERT_NE(first.find("nc="), std::string::npos) << first;
  g_object_unref(client);

  // The captured headers, sent again by someone without the password.
  for (const std::string &captured : {first, second}) {
    Raw c(port());
    std::string body = "{\"topic\":\"tns1:A\"}";
    ASSERT_TRUE(c.send(http_request("POST", "/kolm/events", body, "Authorization: " + captured + "\r\n")));
    std::string reply;
    ASSERT_TRUE(c.read_response(reply));
    EXPECT_EQ(reply.rfind("HTTP/1.1 401", 0), 0u) << reply;
    EXPECT_NE(reply.find("stale=true"), std::string::npos) << reply;
  }
  Raw c(port());
  ASSERT_TRUE(c.send(http_request(
      "POST", "/kolm/events", "{}",
      "Authorization: Digest username=\"admin\", realm=\"kolm-eventd\", nonce=\"made-up\", uri=\"/kolm/events\", "
      "response=\"00000000000000000000000000000000\", qop=auth, nc=00000001, cnonce=\"x\"\r\n")));
  std::string reply;
  ASSERT_TRUE(c.read_response(reply));
  EXPECT_EQ(reply.rfind("HTTP/1.1 401", 0), 0u) << reply;
}

// ---- Delivery on a dead connection ----

// A long-polling client hangs up and an event arrives at once: the event
// must wait for the next pull, not go to the dead connection. The events
// come on a kept-alive connection that went idle before the pull began,
// so that its read is served before the hang-up is noticed.
TEST_F(Bounds, AnEventArrivingJustAfterALongPollHungUpWaitsForTheNextPull) {
  start();
  std::string path = subscribe(topic_expression("tns1:Device/Trigger/Relay"));
  Raw events(port());
  const int rounds = 40;
  size_t pulled = 0;
  for (int i = 0; i < rounds; ++i) {
    Raw poll(port());
    ASSERT_TRUE(poll.send(http_request("POST", path, pull_messages("PT10S"), "Content-Type: application/soap+xml\r\n")));
    // Let the pull start waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    poll.close();
    std::string event = "{\"topic\":\"tns1:Device/Trigger/Relay\",\"data\":{\"N\":\"" + std::to_string(i) + "\"}}";
    ASSERT_TRUE(events.send(http_request("POST", "/kolm/events", event, "Content-Type: application/json\r\n")));
    std::string reply;
    ASSERT_TRUE(events.read_response(reply));
    ASSERT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    pulled += count(soap(path, pull_messages("PT0S")).body, "<wsnt:NotificationMessage>");
  }
  Reply list = get("/kolm/subscriptions");
  EXPECT_EQ(pulled, size_t(rounds)) << list.body;
  EXPECT_TRUE(list.has("\"dropped\" : 0")) << list.body;
}

// ---- Notify consumers ----

TEST_F(Bounds, NotifyFollowsNoRedirectAndMappedLoopbackIsLoopback) {
  Listener consumer("127.0.0.1"), elsewhere("127.0.0.2");
  ASSERT_TRUE(consumer.ok() && elsewhere.ok());
  start();
  auto subscribe_at = [&](const std::string &url, const std::string &topic) {
    return soap("/onvif/event_service",
                envelope("<wsnt:Subscribe><wsnt:ConsumerReference><a:Address "
                         "xmlns:a=\"http://www.w3.org/2005/08/addressing\">" +
                         url + "</a:Address></wsnt:ConsumerReference><wsnt:Filter>" + topic_expression(topic) +
                         "</wsnt:Filter></wsnt:Subscribe>"));
  };
  // (These two never match what is injected below.)
  EXPECT_TRUE(subscribe_at("http://[::ffff:127.0.0.1]:9/notify", kMotion).has("SubscribeResponse"));
  EXPECT_TRUE(subscribe_at("http://[::ffff:192.0.2.1]/notify", kMotion).has("SubscribeCreationFailedFault"));

  ASSERT_TRUE(subscribe_at(consumer.url(), "tns1:Device/Trigger/Relay")
                  .has("SubscribeResponse"));
  inject("{\"topic\":\"tns1:Device/Trigger/Relay\"}");
  int fd = consumer.accept_within(5000);
  ASSERT_GE(fd, 0) << "no Notify came";
  std::string request;
  char buf[65536];
  auto until = Clock::now() + std::chrono::seconds(5);
  while (request.find("</s:Envelope>") == std::string::npos && Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) != 1) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, size_t(n));
  }
  std::string redirect = "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.2:" + std::to_string(elsewhere.port()) +
                         "/notify\r\nContent-Length: 0\r\n\r\n";
  ASSERT_EQ(::send(fd, redirect.data(), redirect.size(), MSG_NOSIGNAL), ssize_t(redirect.size()));
  int followed = elsewhere.accept_within(1500);
  EXPECT_LT(followed, 0) << "the redirect was followed";
  if (followed >= 0) close(followed);
  close(fd);
  // The consumer did not take the message: it counts as dropped.
  auto until_dropped = Clock::now() + std::chrono::seconds(3);
  Reply list = get("/kolm/subscriptions");
  while (!list.has("\"dropped\" : 1") && Clock::now() < until_dropped) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    list = get("/kolm/subscriptions");
  }
  EXPECT_TRUE(list.has("\"dropped\" : 1")) << list.body;
}

// ---- Memory over churn ----

namespace {

size_t rss_kb(const std::string &pid) {
  gchar *text = nullptr;
  size_t kb = 0;
  if (g_file_get_contents(("/proc/" + pid + "/status").c_str(), &text, nullptr, nullptr)) {
    if (const char *at = std::strstr(text, "VmRSS:")) kb = std::strtoul(at + 6, nullptr, 10);
    g_free(text);
  }
  return kb;
}

}  // namespace

// libsoup 3.2 keeps every accepted socket object allocated: memory grew
// with each connection (and so with subscription churn) for as long as the
// service ran. Not a speed or size target: a leak shows as growth in
// proportion to the connections, a megabyte and more here.
TEST_F(Bounds, MemoryStaysFlatOverConnectionAndSubscriptionChurn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator holds freed memory: resident size tells nothing here";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "a sanitizer's allocator holds freed memory: resident size tells nothing here";
#endif
#endif
  start();
  auto churn = [&](int n) {
    for (int i = 0; i < n; ++i) {
      Raw c(port());
      std::string reply;
      ASSERT_TRUE(c.send(http_request("POST", "/onvif/event_service", create_pull_point(),
                                      "Content-Type: application/soap+xml\r\n")));
      ASSERT_TRUE(c.read_response(reply)) << i;
      size_t at = reply.find("/onvif/subscription/");
      ASSERT_NE(at, std::string::npos) << reply;
      std::string path = reply.substr(at, reply.find('<', at) - at);
      ASSERT_TRUE(c.send(http_request("POST", path, envelope("<wsnt:Unsubscribe/>"),
                                      "Content-Type: application/soap+xml\r\nConnection: close\r\n")));
      ASSERT_TRUE(c.read_response(reply)) << i;
    }
  };
  churn(1000);  // allocations that stay (pools, caches) are made by now
  size_t before = rss_kb(pid());
  churn(6000);
  size_t after = rss_kb(pid());
  EXPECT_LT(after, before + 1024) << "RSS grew from " << before << " kB to " << after << " kB";
}

// libsoup before 3.5.2 kept the path of every request whose framing it
// does not know, answering it before the service sees it: 50 kB a request
// here. Under the sanitizers the leak check at exit tells; elsewhere the
// growth does.
TEST_F(Bounds, RequestsOfUnknownFramingKeepNothing) {
  start();
  const std::string path = "/kolm/state?" + std::string(50000, 'a');
  const struct {
    const char *header;
    const char *status;
  } cases[] = {
      {"Transfer-Encoding: xchunked\r\n", " 501 "},
      {"Transfer-Encoding: chunked, identity\r\n", " 501 "},
      {"Content-Length: many\r\n", " 400 "},
  };
  auto send_all = [&](int n) {
    for (const auto &c : cases)
      for (int i = 0; i < n; ++i) {
        Raw raw(port());
        std::string reply;
        ASSERT_TRUE(raw.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.header + "\r\n"));
        ASSERT_TRUE(raw.read_response(reply)) << c.header;
        ASSERT_EQ(reply.substr(8, 5), c.status) << c.header << reply.substr(0, 200);
      }
  };
  send_all(20);
  size_t before = rss_kb(pid());
  send_all(200);
  size_t after = rss_kb(pid());
  bool sanitized = false;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  sanitized = true;
#endif
  if (!sanitized) {
    EXPECT_LT(after, before + 2048) << "RSS grew from " << before << " kB to " << after << " kB";
  }
  answers();
}

// ---- Request framing ----

// What libsoup lets through and a proxy in front could frame otherwise is
// answered 400 and closed; ordinary framing still passes.
TEST_F(Bounds, AmbiguousBodyFramingIsRefused) {
  start();
  const std::string start_line = "POST /kolm/events HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string event = "{\"topic\":\"tns1:A\"}";
  struct {
    const char *name;
    std::string headers;
    const char *status;
  } rows[] = {
      {"two Content-Lengths", "Content-Length: 18\r\nContent-Length: 6\r\n", "HTTP/1.1 400"},
      {"a sign before the length", "Content-Length: +18\r\n", "HTTP/1.1 400"},
      {"Transfer-Encoding beside Content-Length", "Transfer-Encoding: gzip\r\nContent-Length: 18\r\n", "HTTP/1.1 400"},
      {"one Content-Length", "Content-Length: 18\r\n", "HTTP/1.1 200"},
  };
  for (const auto &row : rows) {
    Raw c(port());
    ASSERT_TRUE(c.send(start_line + row.headers + "\r\n" + event)) << row.name;
    std::string reply;
    EXPECT_TRUE(c.read_response(reply)) << row.name;
    EXPECT_EQ(reply.rfind(row.status, 0), 0u) << row.name << ": " << reply;
    if (std::string(row.status) == "HTTP/1.1 400") {
      EXPECT_NE(reply.find("ambiguous body framing"), std::string::npos) << row.name << ": " << reply;
    }
  }
}
