// SPDX-License-Identifier: LGPL-2.1-or-later
// The server in this process, destroyed with work still in flight: what
// completes afterwards must not reach the destroyed owners (run under
// AddressSanitizer to see a use after free).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/delivery.h"
#include "service/event_json.h"
#include "service/server.h"
#include "tests/support/in_process_server.h"
#include "tests/support/loopback_listener.h"

namespace kolm::service {
namespace {

// A Notify to a consumer that answers a byte at a time is given up by its
// timer; the server goes before the send's callback has run.
TEST(ServerShutdown, ANotifyGivenUpAsTheServerGoes) {
  Listener consumer;
  ASSERT_TRUE(consumer.ok());
  // Each byte well within the session's read timeout, so only the whole
  // delivery's bound gives up; stops by itself.
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    int fd = accept(consumer.fd(), nullptr, nullptr);
    if (fd < 0) return;
    const std::string head = "HTTP/1.1 200 OK\r\nX-Slow: ";
    for (int i = 0; i < 60 && !stop; ++i) {
      char byte = i < int(head.size()) ? head[i] : 'a';
      if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    close(fd);
  });

  InProcessServer running;
  ASSERT_TRUE(running.ok()) << running.error;
  auto &server = running.server;
  Store &store = server->store();
  auto made = store.create(DeliveryMode::Push, {}, {}, std::nullopt, g_get_real_time());
  ASSERT_TRUE(std::holds_alternative<Subscription *>(made));
  std::get<Subscription *>(made)->consumer = consumer.url();

  EventPtr event = relay_event();
  ASSERT_TRUE(event);
  store.dispatch(event.get(), g_get_real_time());
  // Whole-second timers made in the same second fire in the same wakeup,
  // this one after the Notify's own: the server goes in between.
  bool fired = false;
  g_timeout_add_seconds(
      Delivery::kNotifySeconds,
      [](gpointer p) -> gboolean {
        *static_cast<bool *>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &fired);
  while (!fired) g_main_context_iteration(nullptr, TRUE);
  server.reset();
  // Long enough for the cancelled send to come back.
  int64_t until = g_get_monotonic_time() + 500000;
  while (g_get_monotonic_time() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  stop = true;
  trickle.join();
}

}  // namespace
}  // namespace kolm::service
