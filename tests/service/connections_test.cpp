// SPDX-License-Identifier: LGPL-2.1-or-later
// The server in this process, under keep-alive clients that hang up
// between requests: each way of seeing the hang-up (following libsoup's
// give-up, or the watch on idle connections) must close every such
// connection, whether the client ends with a FIN or a reset. And how an
// answer leaves: whole, except an event stream's pieces.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "service/connections.h"
#include "service/operations.h"
#include "service/server.h"
#include "tests/support/in_process_server.h"
#include "tests/service/eventd_harness.h"

namespace kolm::service {
namespace {

size_t open_fds() {
  size_t n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval t{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until a whole answer to GET /kolm/subscriptions is in (its body is
// a JSON array) or the peer ends; the count of answers read.
int read_answers(int fd, int want) {
  std::string in;
  int got = 0;
  char buf[4096];
  while (got < want) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, size_t(n));
    for (size_t at; (at = in.find("\r\n\r\n")) != std::string::npos && in.find(']', at) != std::string::npos;) {
      in.erase(0, in.find(']', at) + 1);
      ++got;
    }
  }
  return got;
}

// One pass of this thread's main loop, or a short nap when nothing is due.
void turn() {
  if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(200);
}

class HangUps : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { Connections::force_watch(GetParam()); }
  void TearDown() override { Connections::force_watch(false); }
};

TEST_P(HangUps, KeepAliveConnectionsClosedBetweenRequestsAreClosed) {
  InProcessServer running;
  ASSERT_TRUE(running.ok()) << running.error;
  auto &server = running.server;
  const int port = running.port;
  size_t before = open_fds();

  const std::string get = "GET /kolm/subscriptions HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::atomic<bool> done{false};
  std::atomic<int> answered{0}, sent{0}, last_answered{-1};
  std::thread clients([&] {
    for (int i = 0; i < 30; ++i) {
      int fd = connect_to(port);
      if (fd < 0) continue;
      int requests = 1 + i % 3;
      for (int k = 0; k < requests; ++k) {
        sent += send(fd, get.data(), get.size(), MSG_NOSIGNAL) == ssize_t(get.size());
        answered += read_answers(fd, 1);
      }
      if (i % 2) {
        // A reset instead of a FIN.
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      }
      close(fd);
    }
    // One more request sent together with the half-close.
    int fd = connect_to(port);
    if (fd >= 0) {
      sent += send(fd, get.data(), get.size(), MSG_NOSIGNAL) == ssize_t(get.size());
      answered += read_answers(fd, 1);
      send(fd, get.data(), get.size(), MSG_NOSIGNAL);
      shutdown(fd, SHUT_WR);
      last_answered = read_answers(fd, 1);
      close(fd);
    }
    done = true;
  });
  int64_t until = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (!done && g_get_monotonic_time() < until) turn();
  clients.join();
  // The hang-ups are seen within a pass or two.
  until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (open_fds() > before && g_get_monotonic_time() < until) turn();

  EXPECT_EQ(answered.load(), sent.load());
  EXPECT_LE(open_fds(), before);
  // Following libsoup's give-up, the request sent with the half-close is
  // answered before the close.
  if (!GetParam() && Connections::follows_give_up()) {
    EXPECT_EQ(last_answered.load(), 1);
  }
  server.reset();
}

// The server's end of a client's connection in this process.
int server_end(int client) {
  sockaddr_storage mine{}, peer{};
  socklen_t n = sizeof mine;
  getsockname(client, reinterpret_cast<sockaddr *>(&mine), &n);
  for (int fd = 0; fd < 1024; ++fd) {
    socklen_t m = sizeof peer;
    if (fd != client && getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &m) == 0 && m == n &&
        std::memcmp(&peer, &mine, n) == 0)
      return fd;
  }
  return -1;
}

bool corked(int fd) {
  int on = 0;
  socklen_t n = sizeof on;
  return getsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, &n) == 0 && on;
}

// What the server sends within a bounded number of passes of its loop.
std::string take(int fd, size_t at_least) {
  std::string in;
  char buf[4096];
  for (int i = 0; i < 20000 && in.size() < at_least; ++i) {
    turn();
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) in.append(buf, size_t(n));
    if (n == 0) break;
  }
  return in;
}

// While the service is busy (requests read in the same pass of its loop),
// an answer is held until it is whole, so that its head and body leave as
// one segment; an event stream's pieces never wait.
TEST(Answers, AreHeldUntilWholeWhileBusyButAStreamIsNot) {
  InProcessServer running;
  ASSERT_TRUE(running.ok()) << running.error;
  auto &server = running.server;
  const int port = running.port;
  auto made = server->store().create(DeliveryMode::Pull, {}, {}, std::nullopt, g_get_real_time());
  ASSERT_TRUE(std::holds_alternative<Subscription *>(made));
  std::string pull_path = std::string(kSubscriptionPathPrefix) + std::get<Subscription *>(made)->reference;

  int a = connect_to(port), b = connect_to(port), c = connect_to(port);
  ASSERT_TRUE(a >= 0 && b >= 0 && c >= 0);
  for (int i = 0; i < 100; ++i) turn();  // all three accepted
  auto send_all = [](int fd, const std::string &text) {
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
  };
  const std::string get = "GET /kolm/subscriptions HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string pull = eventd_test::pull_messages("PT10S");
  // Both requests are in before the loop's next pass reads them.
  ASSERT_TRUE(send_all(a, get));
  ASSERT_TRUE(send_all(b, "POST " + pull_path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/soap+xml\r\n"
                          "Content-Length: " + std::to_string(pull.size()) + "\r\n\r\n" + pull));
  std::string in = take(a, 1);
  ASSERT_NE(in.find(']'), std::string::npos) << in;
  int b_end = server_end(b);
  ASSERT_GE(b_end, 0);
  // The long poll's answer waits, held.
  EXPECT_TRUE(corked(b_end));

  ASSERT_TRUE(send_all(c, "GET /kolm/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(send_all(a, get));
  in = take(c, 1);
  ASSERT_EQ(in.rfind("HTTP/1.1 200", 0), 0u) << in;
  int c_end = server_end(c);
  ASSERT_GE(c_end, 0);
  EXPECT_FALSE(corked(c_end));

  // An event answers the long poll: written whole, then let go.
  EventPtr event = relay_event();
  ASSERT_TRUE(event);
  server->store().dispatch(event.get(), g_get_real_time());
  in = take(b, 1);
  EXPECT_NE(in.find("PullMessagesResponse"), std::string::npos) << in;
  for (int i = 0; i < 10; ++i) turn();
  EXPECT_FALSE(corked(b_end));
  close(a);
  close(b);
  close(c);
  server.reset();
}

INSTANTIATE_TEST_SUITE_P(Connections, HangUps, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Watch" : "GiveUp"; });

// Debian 12's libsoup is followed without a watch: the service's setter
// stands in front of libsoup's.
TEST(HangUps, LibsoupsGiveUpIsFollowedWhereItIsKnown) {
  if (soup_get_major_version() != 3 || soup_get_minor_version() != 2) GTEST_SKIP() << "another libsoup";
  EXPECT_TRUE(Connections::follows_give_up());
}

}  // namespace
}  // namespace kolm::service
