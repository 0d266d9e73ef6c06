// SPDX-License-Identifier: LGPL-2.1-or-later
// The recent events the dashboard shows: each event the store dispatched,
// its items, how many subscriptions it went to and the PropertyOperation
// each one got, and the brokers that published it. Fed by the store's
// on_delivered, on_dispatched (through the brokers) and on_recorded hooks.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "kolm.h"
#include "service/store.h"

namespace kolm::service {

class EventHistory {
 public:
  struct Entry {
    uint64_t seq = 0;
    int64_t utc_us = 0;
    std::string topic;
    bool property = false, deleting = false;
    std::vector<std::array<std::string, 3>> items;  // role, name, value
    int delivered = 0;
    std::vector<std::pair<uint64_t, const char *>> operations;  // subscription, PropertyOperation (static text)
    std::vector<std::pair<std::string, std::string>> published;  // broker Address, MQTT topic
  };
  static constexpr size_t kKept = 50;

  // One subscription the event being dispatched went to.
  void delivered(const Subscription &s, KolmProperty v);
  // The brokers the event being dispatched went to, with their topics.
  void published(std::vector<std::pair<std::string, std::string>> brokers);
  // The event, once dispatched to every subscription and broker.
  void recorded(Event *e, int delivered, int64_t utc_us);

  // Oldest first.
  const std::deque<Entry> &entries() const { return entries_; }

 private:
  std::deque<Entry> entries_;
  uint64_t seq_ = 0;
  std::vector<std::pair<uint64_t, const char *>> dispatching_;  // operations of the event being dispatched
  std::vector<std::pair<std::string, std::string>> publishing_;  // its brokers
};

}  // namespace kolm::service
