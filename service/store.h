// SPDX-License-Identifier: LGPL-2.1-or-later
// The subscription store: live subscriptions with their filters, serializers
// and bounded queues, the current state of every property instance, and the
// dispatch of events to them. No server in here: the store tells its owner
// through callbacks when a queue gains messages or a subscription goes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "kolm.h"
#include "service/fault.h"
#include "service/records.h"

namespace kolm::service {

// A NotificationMessage's text, shared by every queue it goes to. A queue
// entry is this one pointer, half a shared_ptr: with 10 000 pull points
// and full queues, 80 MB less on a 64-bit machine. Counted without
// atomics: messages stay on the service's one main loop.
class MessagePtr {
 public:
  MessagePtr() = default;
  explicit MessagePtr(std::string text) : p_(new Shared{1, std::move(text)}) {}
  MessagePtr(const MessagePtr &o) noexcept : p_(o.p_) {
    if (p_) ++p_->refs;
  }
  MessagePtr(MessagePtr &&o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  MessagePtr &operator=(MessagePtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~MessagePtr() {
    if (p_ && --p_->refs == 0) delete p_;
  }
  const std::string &operator*() const { return p_->text; }
  const std::string *operator->() const { return &p_->text; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  struct Shared {
    size_t refs;
    const std::string text;
  };
  Shared *p_ = nullptr;
};

struct FilterFree {
  void operator()(KolmFilter *f) const { kolm_filter_free(f); }
};
using FilterPtr = std::unique_ptr<KolmFilter, FilterFree>;
// A filter holding the records as the client sent them, not yet converted.
FilterPtr filter_from_records(const std::vector<TopicRecord> &topics, const std::vector<ContentRecord> &contents);

enum class DeliveryMode { Pull, Push, Stream };

struct Subscription {
  uint64_t id = 0;
  DeliveryMode delivery = DeliveryMode::Pull;
  int64_t created_us = 0;
  int64_t termination_us = 0;  // INT64_MAX for none (event streams)
  // The records as the client sent them, and their URL form.
  std::vector<TopicRecord> topics;
  std::vector<ContentRecord> contents;
  std::string url_form;
  // What the library made of them, taken once at conversion for the pages:
  // each record's text as stored (topic expressions first) and the normal
  // form.
  std::vector<std::string> stored;
  std::optional<std::string> normal_form;
  std::string consumer;  // Push: the ConsumerReference address
  std::deque<MessagePtr> queue;
  uint64_t dropped = 0;
  uint64_t delivered = 0;  // queued; for a Notify consumer, taken by it (2xx)
  // The address's last path segment: 128 random bits in hex, so that no
  // client can guess another's and none repeats after a restart.
  std::string reference;
  // tev:ChangedOnly: properties send neither Initialized nor Deleted.
  bool changed_only = false;
  // A PullMessages waits on it: it does not expire meanwhile.
  bool waiting = false;

  SubscribeExpression *expression = nullptr;
  // Its place in the store's tables of which instances each subscription
  // has been told about; reused once it goes.
  uint32_t slot = 0;

  Subscription() = default;
  Subscription(const Subscription &) = delete;
  Subscription &operator=(const Subscription &) = delete;
  ~Subscription();
};

struct StoreLimits {
  // All live subscriptions, when an event stream is opened; and pull
  // points and Subscribe each, where their own bounds are unset.
  size_t max_subscriptions = 100;
  size_t queue = 1000;
  int64_t default_termination_us = int64_t{600} * 1000000;
  int64_t max_termination_us = int64_t{24} * 3600 * 1000000;
  // Property instances whose current state is kept; every subscription's
  // serializer keeps at most as many.
  size_t max_instances = 10000;
  static constexpr size_t kUnset = SIZE_MAX;
  size_t max_pull_points = kUnset;  // MaxPullPoints; unset: max_subscriptions
  size_t max_push = kUnset;         // MaxNotificationProducers; unset: max_subscriptions

  size_t bound(DeliveryMode d) const {
    size_t own = d == DeliveryMode::Pull ? max_pull_points : d == DeliveryMode::Push ? max_push : kUnset;
    return own != kUnset ? own : max_subscriptions;
  }
};

// The Detail elements of the termination-time faults: the earliest time
// accepted and the latest the service keeps.
std::string termination_fault_detail(int64_t now_us, int64_t max_termination_us);

class Store {
 public:
  explicit Store(StoreLimits limits);
  ~Store();
  Store(const Store &) = delete;
  Store &operator=(const Store &) = delete;

  // Converts the records once; a refused filter gives the fault named for
  // its error code, the library's message as reason.
  std::variant<Subscription *, Fault> create(DeliveryMode delivery, std::vector<TopicRecord> topics,
                                             std::vector<ContentRecord> contents,
                                             const std::optional<TerminationTime> &termination, int64_t now_us,
                                             bool changed_only = false);
  // An event stream from URL parameters (either may be absent); a refused
  // filter gives its GError.
  std::variant<Subscription *, GError *> create_from_url(const char *topic, const char *content, int64_t now_us);

  Subscription *find(uint64_t id);
  // By the reference in its address; nullptr for none.
  Subscription *find_reference(const std::string &reference);
  size_t count(DeliveryMode d) const;
  void remove(uint64_t id);
  // New termination time, or a fault when it lies in the past.
  std::optional<Fault> renew(Subscription &s, const std::optional<TerminationTime> &t, int64_t now_us);
  // Frees the subscriptions whose time is up; returns how many.
  size_t expire(int64_t now_us);
  // Forgets what the subscription was told and queues the current state of
  // every matching property again, as Initialized.
  void synchronize(Subscription &s);
  std::vector<MessagePtr> take(Subscription &s, size_t limit);
  // Messages taken but not delivered go back to the front of the queue, in
  // their order; beyond --queue the oldest are dropped and counted.
  void put_back(Subscription &s, std::vector<MessagePtr> messages);

  // Matches the event against every subscription and queues its
  // NotificationMessage where it belongs. The event's global id is set
  // here. Returns the number of subscriptions it was delivered to, or -1
  // when the event would start a property instance beyond the bound (it is
  // then dropped).
  int dispatch(Event *event, int64_t utc_us);

  const std::map<uint64_t, std::unique_ptr<Subscription>> &subscriptions() const { return subs_; }
  size_t size() const { return subs_.size(); }
  const StoreLimits &limits() const { return limits_; }

  std::function<void(Subscription &)> on_queued;
  std::function<void(Subscription &)> on_removed;
  // Told of every event dispatch() took, after the subscriptions.
  std::function<void(Event *, int64_t utc_us)> on_dispatched;
  // The current state of every property instance kept, in the order of
  // first appearance.
  void for_each_current(const std::function<void(Event *, int64_t utc_us)> &f) const;
  // For the service's history of events: each subscription an event went
  // to with the PropertyOperation it gave, then the event once dispatched.
  std::function<void(Subscription &, KolmProperty)> on_delivered;
  std::function<void(Event *, int delivered)> on_recorded;

 private:
  struct Instance {
    Event *current = nullptr;  // owned copy
    int64_t utc_us = 0;
    // One bit per subscription slot: the subscription has been told about
    // this instance, so its next message of it reads Changed or Deleted.
    std::vector<uint64_t> told;

    bool is_told(uint32_t slot) const {
      return slot / 64 < told.size() && (told[slot / 64] >> (slot % 64) & 1);
    }
    void tell(uint32_t slot) {
      if (slot / 64 >= told.size()) told.resize(slot / 64 + 1);
      told[slot / 64] |= uint64_t{1} << (slot % 64);
    }
    void forget(uint32_t slot) {
      if (slot / 64 < told.size()) told[slot / 64] &= ~(uint64_t{1} << (slot % 64));
    }
  };
  // What dispatch walks: the live subscriptions in the order of their ids,
  // each with the expression it is matched by first.
  struct Live {
    SubscribeExpression *expression;
    Subscription *sub;
  };
  void enqueue(Subscription &s, MessagePtr m);
  void send_current_state(Subscription &s);
  std::optional<Fault> check_termination(const std::optional<TerminationTime> &t, int64_t now_us,
                                         const char *fault, int64_t &out) const;
  Subscription *add(std::unique_ptr<Subscription> s);

  StoreLimits limits_;
  uint64_t next_id_ = 1;
  uint64_t next_event_id_ = 1;
  uint64_t next_instance_ = 1;
  std::string producer_reference_;
  std::map<uint64_t, std::unique_ptr<Subscription>> subs_;
  std::vector<Live> live_;
  std::vector<uint32_t> free_slots_;
  uint32_t next_slot_ = 0;
  // Gives an event's verdicts (dispatch), empty in between.
  KolmEventSerializer *scratch_ = nullptr;
  std::unordered_map<std::string, uint64_t> references_;
  std::unordered_map<std::string, uint64_t> instance_ids_;
  std::map<uint64_t, Instance> instances_;  // in order of first appearance
};

// The message a device would write for this event with this verdict.
std::string notification_for_event(Event *event, const char *property_operation, int64_t utc_us,
                                   const std::string &producer_reference);

// Identity of the property instance an event belongs to: its topic levels,
// Source and Key items with their values, and the names, namespaces and
// roles of the rest (the rule the library's serializer applies).
std::string property_instance_key(Event *event);

}  // namespace kolm::service
