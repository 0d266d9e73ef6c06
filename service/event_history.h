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

// The subscriptions one event went to, each with its PropertyOperation, in
// the order of delivery. An event may go to thousands of subscriptions and
// the history keeps the last kKept events, so the list is packed: runs of
// consecutive subscription ids with the same operation, each written as
// two varints (the signed distance from where the last run ended with the
// operation, and the run's length). Dispatch walks subscriptions in the
// order of their ids, so an event that went to every subscription is a few
// bytes; at worst a subscription takes two or three.
class OperationList {
 public:
  void add(uint64_t subscription, KolmProperty v);
  // Done adding: the open run is written and spare capacity released.
  void close();
  size_t size() const { return count_; }
  size_t packed_bytes() const { return bytes_.size(); }
  // f(subscription id, operation) for each, in the order added; the list
  // must be closed.
  template <typename F>
  void for_each(F f) const {
    uint64_t next = 0;
    for (size_t at = 0; at < bytes_.size();) {
      uint64_t head = varint(at), length = varint(at) + 1;
      uint64_t zigzag = head >> 3;
      int64_t gap = static_cast<int64_t>(zigzag >> 1) ^ -static_cast<int64_t>(zigzag & 1);
      auto v = static_cast<KolmProperty>(head & 7);
      uint64_t first = next + static_cast<uint64_t>(gap);
      for (uint64_t i = 0; i < length; ++i) f(first + i, v);
      next = first + length;
    }
  }

 private:
  uint64_t varint(size_t &at) const {
    uint64_t out = 0;
    for (int shift = 0; at < bytes_.size() && shift < 64; shift += 7) {
      auto b = static_cast<unsigned char>(bytes_[at++]);
      out |= uint64_t{b & 0x7fu} << shift;
      if (!(b & 0x80)) break;
    }
    return out;
  }
  void put(uint64_t n);
  void flush();

  std::string bytes_;
  size_t count_ = 0;
  uint64_t next_ = 0;  // the id after the last written run
  // The run being added to, written when another starts or at close().
  uint64_t run_first_ = 0, run_length_ = 0;
  KolmProperty run_v_ = KOLM_PROPERTY_NOT_PROPERTY;
};

class EventHistory {
 public:
  struct Entry {
    uint64_t seq = 0;
    int64_t utc_us = 0;
    std::string topic;
    bool property = false, deleting = false;
    std::vector<std::array<std::string, 3>> items;  // role, name, value
    int delivered = 0;
    OperationList operations;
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
  OperationList dispatching_;  // operations of the event being dispatched
  std::vector<std::pair<std::string, std::string>> publishing_;  // its brokers
};

}  // namespace kolm::service
