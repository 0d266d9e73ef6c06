// SPDX-License-Identifier: LGPL-2.1-or-later
// A broker connection's queue, window and retry delay, without a broker.
#include <gtest/gtest.h>

#include "service/broker_outbox.h"

namespace {

using kolm::service::BrokerOutbox;

BrokerOutbox::Message message(const std::string &topic) { return {topic, "", false, 0}; }

// The topics waiting, first to go first.
std::vector<std::string> waiting(BrokerOutbox &o) {
  std::vector<std::string> out;
  BrokerOutbox copy = o;
  while (copy.queued()) {
    auto m = copy.next();
    if (!m) break;
    out.push_back(m->topic);
    copy.handed_over(std::move(*m));
    copy.confirmed(0);
  }
  return out;
}

TEST(BrokerOutbox, WindowQueueAndWhatALostConnectionGivesBack) {
  BrokerOutbox o(3, 2, 1000, 4000);
  // Two in flight fill the window; the rest waits, the oldest dropped.
  for (int mid = 1; mid <= 2; ++mid) {
    ASSERT_TRUE(o.may_send());
    auto m = message("f" + std::to_string(mid));
    m.mid = mid;
    o.handed_over(std::move(m));
  }
  EXPECT_FALSE(o.may_send());
  for (const char *t : {"q1", "q2", "q3", "q4"}) o.enqueue(message(t));
  EXPECT_EQ(o.dropped(), 1u);
  EXPECT_FALSE(o.next()) << "the window is full";
  // Acknowledged out of order, or not at all.
  EXPECT_TRUE(o.confirmed(2));
  EXPECT_FALSE(o.confirmed(2));
  EXPECT_FALSE(o.confirmed(7));
  EXPECT_EQ(o.published(), 1u);
  // The connection goes: f1 goes first again, and the full queue drops
  // what no longer fits.
  o.requeue_in_flight();
  EXPECT_EQ(o.in_flight(), 0u);
  EXPECT_EQ(o.dropped(), 2u);
  EXPECT_EQ(waiting(o), (std::vector<std::string>{"q2", "q3", "q4"}));
}

TEST(BrokerOutbox, InFlightGoesBeforeTheQueueInItsOrder) {
  BrokerOutbox o(10, 5, 1000, 4000);
  for (int mid = 1; mid <= 3; ++mid) {
    auto m = message("f" + std::to_string(mid));
    m.mid = mid;
    o.handed_over(std::move(m));
  }
  o.enqueue(message("q1"));
  o.requeue_in_flight();
  EXPECT_EQ(waiting(o), (std::vector<std::string>{"f1", "f2", "f3", "q1"}));
}

TEST(BrokerOutbox, NoQueueDropsWhatCannotGoAtOnce) {
  BrokerOutbox o(0, 1, 1000, 4000);
  o.enqueue(message("x"));
  EXPECT_EQ(o.queued(), 0u);
  EXPECT_EQ(o.dropped(), 1u);
}

TEST(BrokerOutbox, RetryDelayDoublesToItsMostAndStartsAgainWhenConnected) {
  BrokerOutbox o(10, 1, 1000000, 3500000);
  std::vector<unsigned> delays;
  for (int i = 0; i < 5; ++i) delays.push_back(o.next_retry_ms());
  EXPECT_EQ(delays, (std::vector<unsigned>{1000, 2000, 3500, 3500, 3500}));
  o.connected();
  EXPECT_EQ(o.next_retry_ms(), 1000u);
  // Below a millisecond still waits one.
  BrokerOutbox fast(10, 1, 100, 100);
  EXPECT_EQ(fast.next_retry_ms(), 1u);
}

}  // namespace
