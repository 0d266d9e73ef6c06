// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/store.h"

#include <algorithm>
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "standin.h"
#include "service/soap_writer.h"
#include "service/rules.h"

namespace kolm::service {

namespace {

// Turns a failed conversion into the fault sent to the client. An error outside KOLM_ERROR, or a
// code with no fault name, becomes InvalidFilterFault. The explanation is a string this function
// owns and frees. The GError is only read here, so the caller still has to free it.
Fault filter_fault(KolmFilter *filter, GError *error) {
  const char *name = error->domain == KOLM_ERROR ? kolm_error_get_fault(error->code) : nullptr;
  gchar *hint = kolm_filter_explain_error(filter, error);
  Fault f = notify_fault(name ? name : "InvalidFilterFault", error->message, hint ? hint : "");
  g_free(hint);
  return f;
}

// 128 bits from the kernel's random source, in hex.
std::string random_reference() {
  unsigned char bytes[16];
  // getrandom may return fewer bytes than asked for, so the loop continues from what it has. EINTR
  // is retried. Any other failure ends the process through g_error, so no reference is ever made
  // from a partly filled buffer.
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) g_error("getrandom: %s", g_strerror(errno));
    got += static_cast<size_t>(n);
  }
  static const char hex[] = "0123456789abcdef";
  std::string out;
  // Two digits for each byte, high half first: 0xa7 gives "a7", and 16 bytes give 32 characters.
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}


// The records as the library stored them and the normal form of a filter
// that converted.
void describe(Subscription &s, KolmFilter *filter) {
  const gchar *text = nullptr;
  // The library reports no count. The index runs until kolm_filter_get_record returns false, and a
  // record without text still gets an entry, so positions in stored match the library's.
  for (guint i = 0; kolm_filter_get_record(filter, i, nullptr, &text, nullptr, nullptr); ++i)
    s.stored.emplace_back(text ? text : "");
  gchar *normal = kolm_filter_get_normal_form(filter);
  if (normal) s.normal_form = normal;
  g_free(normal);
}

}  // namespace

// An absent prefix or dialect is passed as a null pointer rather than "", which keeps "not given"
// distinct from "given but empty". Nothing is checked here; a refusal shows up when the filter is
// converted.
FilterPtr filter_from_records(const std::vector<TopicRecord> &topics, const std::vector<ContentRecord> &contents) {
  FilterPtr filter(kolm_filter_new());
  for (const auto &t : topics)
    kolm_filter_add_topic_expression(filter.get(), t.onvif_prefix ? t.onvif_prefix->c_str() : nullptr,
                                     t.vendor_prefix ? t.vendor_prefix->c_str() : nullptr,
                                     t.dialect ? t.dialect->c_str() : nullptr, t.expression.c_str());
  for (const auto &c : contents)
    kolm_filter_add_message_content(filter.get(), c.dialect ? c.dialect->c_str() : nullptr, c.content.c_str());
  return filter;
}

Subscription::~Subscription() {
  if (expression) subscribe_expression_free(expression);
}

// Builds one part per item, then sorts the parts, so two events with the same items in another
// order give the same key. Values enter the key for Source, Key and topic-level items only. A data
// item changing from true to false therefore stays in the same instance, while another source
// token starts a new one.
std::string property_instance_key(Event *e) {
  std::vector<std::string> parts;
  guint n = event_get_key_count(e);
  parts.reserve(n);
  for (guint i = 0; i < n; ++i) {
    const char *key = event_get_key_at(e, i);
    const char *ns = event_get_name_space_at(e, i);
    bool source = event_has_tag_at(e, i, KOLM_ITEM_TAG_SOURCE);
    bool k = event_has_tag_at(e, i, KOLM_ITEM_TAG_KEY);
    bool data = event_has_tag_at(e, i, KOLM_ITEM_TAG_DATA);
    std::string p = key ? key : "";
    p += '\x1f';
    // The sign tells a missing namespace from an empty one, and the value below is marked the same
    // way. A Source item Token=1 without a namespace becomes "Token\x1f-\x1fS..+1", closed by \x1e
    // once sorted.
    p += ns ? "+" : "-";
    p += ns ? ns : "";
    p += '\x1f';
    p += source ? 'S' : '.';
    p += k ? 'K' : '.';
    p += data ? 'D' : '.';
    if (source || k || (key && is_topic_level_key(key))) {
      const char *v = event_get_value_at(e, i);
      p += v ? "+" : "-";
      p += v ? v : "";
    }
    parts.push_back(std::move(p));
  }
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (const auto &p : parts) {
    out += p;
    out += '\x1e';
  }
  return out;
}

std::string notification_for_event(Event *e, const char *property_operation, int64_t utc_us,
                                   const std::string &producer_reference) {
  NotificationFields f;
  gchar *topic = kolm_event_get_topic(e);
  f.topic = topic;
  g_free(topic);
  f.producer_reference = producer_reference;
  f.utc_time_us = utc_us;
  f.property_operation = property_operation;
  guint n = event_get_key_count(e);
  for (guint i = 0; i < n; ++i) {
    const char *key = event_get_key_at(e, i);
    // Topic levels are left out of the item lists because the topic string already carries them.
    if (!key || is_topic_level_key(key)) continue;
    const char *value = event_get_value_at(e, i);
    auto item = std::make_pair(std::string(key), std::string(value ? value : ""));
    // Source is tested first, so an item tagged both Source and Key is written once, under Source.
    // An item with neither tag goes to data.
    if (event_has_tag_at(e, i, KOLM_ITEM_TAG_SOURCE)) f.source.push_back(std::move(item));
    else if (event_has_tag_at(e, i, KOLM_ITEM_TAG_KEY)) f.key.push_back(std::move(item));
    else f.data.push_back(std::move(item));
  }
  return notification_message(f);
}

std::string termination_fault_detail(int64_t now_us, int64_t max_termination_us) {
  // Rounds up to the next whole second, strictly after now: 1500000 gives 2000000, and exactly
  // 2000000 gives 3000000. Adding the second even on an exact boundary keeps the advertised
  // minimum in the future.
  int64_t earliest = now_us - now_us % 1000000 + 1000000;
  return "<wsnt:MinimumTime>" + format_utc(earliest) + "</wsnt:MinimumTime><wsnt:MaximumTime>" +
         format_utc(now_us + max_termination_us) + "</wsnt:MaximumTime>";
}

Store::Store(StoreLimits limits)
    : limits_(limits), scratch_(kolm_event_serializer_new()) {
  gchar *ref = kolm_event_get_producer_reference();
  if (ref) producer_reference_ = ref;
  g_free(ref);
}

// live_ holds bare pointers into subs_, so it is emptied first. Instance has no destructor of its
// own, hence the explicit event_free for each current state. on_removed is not called for
// subscriptions that go this way.
Store::~Store() {
  live_.clear();
  subs_.clear();
  for (auto &[id, inst] : instances_) event_free(inst.current);
  kolm_event_serializer_free(scratch_);
}

// With no time given the default counts from now; a relative time also counts from now, an
// absolute one is taken as it is. A time at or before now is a fault and leaves out untouched. A
// time too far ahead is shortened, not refused: with the default limits, a request for 48 hours
// gets 24.
std::optional<Fault> Store::check_termination(const std::optional<TerminationTime> &t, int64_t now_us,
                                              const char *fault, int64_t &out) const {
  int64_t when = now_us + limits_.default_termination_us;
  if (t) when = t->absolute ? t->microseconds : now_us + t->microseconds;
  if (when <= now_us) {
    Fault f = notify_fault(fault, "the termination time is not in the future");
    f.detail = termination_fault_detail(now_us, limits_.max_termination_us);
    return f;
  }
  out = std::min(when, now_us + limits_.max_termination_us);
  return std::nullopt;
}

// Takes ownership and enters the subscription in every table: by id, by reference and in dispatch
// order. The expression must be set before the call, because live_ copies the pointer.
Subscription *Store::add(std::unique_ptr<Subscription> s) {
  s->id = next_id_++;
  do s->reference = random_reference();
  while (references_.count(s->reference));
  references_.emplace(s->reference, s->id);
  // Freed slots are used again before new ones are made, so the told bitmaps grow with the highest
  // number of subscriptions alive at once, not with all ever created.
  if (!free_slots_.empty()) {
    s->slot = free_slots_.back();
    free_slots_.pop_back();
  } else {
    s->slot = next_slot_++;
  }
  Subscription *raw = s.get();
  subs_.emplace(raw->id, std::move(s));
  live_.push_back(Live{raw->expression, raw});  // ids only grow: still in order
  return raw;
}

std::variant<Subscription *, Fault> Store::create(DeliveryMode delivery, std::vector<TopicRecord> topics,
                                                  std::vector<ContentRecord> contents,
                                                  const std::optional<TerminationTime> &termination,
                                                  int64_t now_us, bool changed_only) {
  // The bound counts only subscriptions of the same delivery mode, and it is tested before any
  // filter work is done.
  if (count(delivery) >= limits_.bound(delivery))
    return notify_fault("SubscribeCreationFailedFault",
                        std::string(delivery == DeliveryMode::Pull ? "too many pull points" : "too many subscriptions") +
                            " (at most " + std::to_string(limits_.bound(delivery)) + ")");
  int64_t until = 0;
  const char *fault = "UnacceptableInitialTerminationTimeFault";
  if (auto f = check_termination(termination, now_us, fault, until)) return *f;

  FilterPtr filter = filter_from_records(topics, contents);
  SubscribeExpression *expression = nullptr;
  GError *error = nullptr;
  if (!kolm_filter_to_subscription(filter.get(), &expression, &error)) {
    Fault f = filter_fault(filter.get(), error);
    g_error_free(error);
    return f;
  }
  auto s = std::make_unique<Subscription>();
  // From here the subscription owns the expression, and its destructor frees it.
  s->expression = expression;
  s->delivery = delivery;
  s->changed_only = changed_only;
  s->created_us = now_us;
  s->termination_us = until;
  gchar *params = nullptr;
  // Not every filter need have a URL form. When there is none, url_form stays empty and creation
  // goes on.
  if (kolm_filter_to_url_params(filter.get(), &params, nullptr)) s->url_form = params ? params : "";
  g_free(params);
  describe(*s, filter.get());
  s->topics = std::move(topics);
  s->contents = std::move(contents);
  Subscription *raw = add(std::move(s));
  // Must follow add, since telling an instance needs the slot assigned there. on_queued can
  // therefore run before the caller has received the subscription.
  send_current_state(*raw);
  return raw;
}

std::variant<Subscription *, GError *> Store::create_from_url(const char *topic, const char *content,
                                                              int64_t now_us) {
  // Streams share --max-subscriptions with the others, as before; pull
  // points and Subscribe have bounds of their own, which is what
  // GetServiceCapabilities advertises.
  if (subs_.size() >= limits_.max_subscriptions)
    return g_error_new(g_quark_from_static_string("kolm-eventd"), 0, "too many subscriptions (at most %zu)",
                       limits_.max_subscriptions);
  FilterPtr filter(kolm_filter_new());
  kolm_filter_add_url_params(filter.get(), topic, content);
  SubscribeExpression *expression = nullptr;
  GError *error = nullptr;
  // The GError passes to the caller, who frees it. Its domain tells the two failures apart: the
  // bound above uses the service's own quark, while Server::Impl::stream answers KOLM_ERROR as a
  // bad filter.
  if (!kolm_filter_to_subscription(filter.get(), &expression, &error)) return error;
  auto s = std::make_unique<Subscription>();
  describe(*s, filter.get());
  s->expression = expression;
  s->delivery = DeliveryMode::Stream;
  s->created_us = now_us;
  // A stream has no termination time and ends when it is removed, as when its client leaves.
  s->termination_us = INT64_MAX;
  std::string form;
  if (topic) form = std::string("eventtopic=") + topic;
  if (content) form += (form.empty() ? "" : "&") + std::string("eventcontent=") + content;
  s->url_form = form;
  Subscription *raw = add(std::move(s));
  send_current_state(*raw);
  return raw;
}

Subscription *Store::find(uint64_t id) {
  auto it = subs_.find(id);
  return it == subs_.end() ? nullptr : it->second.get();
}

Subscription *Store::find_reference(const std::string &reference) {
  auto it = references_.find(reference);
  return it == references_.end() ? nullptr : find(it->second);
}

size_t Store::count(DeliveryMode d) const {
  size_t n = 0;
  for (const auto &[id, s] : subs_) n += s->delivery == d;
  return n;
}

// Takes the subscription out of every table before on_removed runs, so a callback that looks it up
// finds nothing, and a second remove of the same id does nothing.
void Store::remove(uint64_t id) {
  auto it = subs_.find(id);
  if (it == subs_.end()) return;
  // Held here until the function returns: the search in live_ reads the id through the bare
  // pointer, and on_removed still gets a live object.
  std::unique_ptr<Subscription> s = std::move(it->second);
  subs_.erase(it);
  auto live = std::lower_bound(live_.begin(), live_.end(), id,
                               [](const Live &l, uint64_t id) { return l.sub->id < id; });
  live_.erase(live);
  // The bit must be cleared in every instance before the slot is reused. Otherwise the next
  // subscription in that slot would count as told about states it never received, and its first
  // message would not read Initialized.
  for (auto &[iid, inst] : instances_) inst.forget(s->slot);
  free_slots_.push_back(s->slot);
  references_.erase(s->reference);
  if (on_removed) on_removed(*s);
}

// Without a time the default counts again from now. On a fault the old termination time stays in
// force.
std::optional<Fault> Store::renew(Subscription &s, const std::optional<TerminationTime> &t, int64_t now_us) {
  int64_t until = 0;
  if (auto f = check_termination(t, now_us, "UnacceptableTerminationTimeFault", until)) return f;
  s.termination_us = until;
  return std::nullopt;
}

size_t Store::expire(int64_t now_us) {
  // Ids are collected first because remove erases from subs_, which would invalidate the iterator
  // of a loop over it.
  std::vector<uint64_t> gone;
  for (const auto &[id, s] : subs_)
    if (s->termination_us <= now_us && !s->waiting) gone.push_back(id);
  for (uint64_t id : gone) remove(id);
  return gone.size();
}

void Store::enqueue(Subscription &s, MessagePtr m) {
  if (s.queue.size() >= limits_.queue) {
    s.queue.pop_front();
    ++s.dropped;
  }
  if (limits_.queue > 0) s.queue.push_back(std::move(m));
  else ++s.dropped;
}

void Store::send_current_state(Subscription &s) {
  bool queued = false;
  for (auto &[iid, inst] : instances_) {
    // A current state is never a deletion: to one not told, Initialized.
    if (!subscribe_expression_matches(s.expression, inst.current)) continue;
    KolmProperty v = KOLM_PROPERTY_INITIALIZED;
    inst.tell(s.slot);
    // A ChangedOnly subscription is marked as told but sent nothing, so its next message about
    // this instance is judged against the state kept here.
    if (s.changed_only) continue;
    enqueue(s, MessagePtr(notification_for_event(inst.current, kolm_property_to_string(v), inst.utc_us,
                                                 producer_reference_)));
    // A Notify consumer's messages count once it took them.
    if (s.delivery != DeliveryMode::Push) ++s.delivered;
    queued = true;
  }
  // Called once after the whole batch, not for each message, and not at all when nothing was
  // queued.
  if (queued && on_queued) on_queued(s);
}

// Messages already queued stay in place, and the fresh states follow them. For a ChangedOnly
// subscription this only renews the marks.
void Store::synchronize(Subscription &s) {
  for (auto &[iid, inst] : instances_) inst.forget(s.slot);
  send_current_state(s);
}

std::vector<MessagePtr> Store::take(Subscription &s, size_t limit) {
  std::vector<MessagePtr> out;
  while (!s.queue.empty() && out.size() < limit) {
    out.push_back(std::move(s.queue.front()));
    s.queue.pop_front();
  }
  return out;
}

void Store::put_back(Subscription &s, std::vector<MessagePtr> messages) {
  // Walks from newest to oldest so that pushing to the front restores the order. With a limit of
  // 3, a queue of d, e and a, b, c put back, c fits in front of d, then b and a are dropped.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (s.queue.size() >= limits_.queue) {
      ++s.dropped;  // the oldest of all: this one
      continue;
    }
    s.queue.push_front(std::move(*it));
  }
}

// Finds the event's property instance, gives each matching subscription its verdict against the
// state kept so far, and only then replaces that state.
int Store::dispatch(Event *event, int64_t utc_us) {
  event_set_global_id(event, next_event_id_++);
  bool property = event_is_property(event) && !event_is_internal(event);
  bool deleting = property && event_has_tag(event, KOLM_EVENT_TAG_DELETE);
  // inst stays null for an event that is not a property, and for a deletion of an instance the
  // store does not know. Both still go through the loop below, judged as untold.
  uint64_t iid = 0;
  Instance *inst = nullptr;
  if (property) {
    std::string key = property_instance_key(event);
    auto it = instance_ids_.find(key);
    if (it != instance_ids_.end()) {
      iid = it->second;
      inst = &instances_[iid];
    } else if (!deleting) {
      // Refused before either table is changed, so no half-made instance remains. The global id is
      // used up all the same, and none of the callbacks run.
      if (instances_.size() >= limits_.max_instances) return -1;
      iid = next_instance_++;
      instance_ids_.emplace(std::move(key), iid);
      inst = &instances_[iid];
    }
  }

  // Every subscription told about the instance knows the state the store
  // keeps (each was given every event of it since), so all of them get the
  // verdict of a serializer that knows only that state, and one never told
  // gets what an empty serializer says. Each is worked out once, and only
  // when a subscription matches.
  std::optional<KolmProperty> told_verdict, untold_verdict;
  auto verdict = [&](bool told) {
    std::optional<KolmProperty> &v = told ? told_verdict : untold_verdict;
    if (!v) {
      // Feeding the kept state first makes the serializer compare the event with it. The reset
      // afterwards leaves it empty for the next verdict, which the untold case relies on.
      if (told) kolm_event_serializer_handle_property(scratch_, inst->current);
      v = kolm_event_serializer_handle_property(scratch_, event);
      kolm_event_serializer_reset_properties(scratch_);
    }
    return *v;
  };

  // One message text per verdict, shared by every queue it goes to.
  MessagePtr text[KOLM_PROPERTY_NOT_PROPERTY + 1];
  int delivered = 0;
  // The callbacks may not add or remove subscriptions: live_ stays put.
  for (const Live &l : live_) {
    if (!subscribe_expression_matches(l.expression, event)) continue;
    Subscription &s = *l.sub;
    // A new instance has no current state until the loop is over, so each subscription is judged
    // as untold on its first event.
    KolmProperty v = verdict(inst && inst->current && inst->is_told(s.slot));
    // An ignored event leaves the told bit as it was and is neither queued nor counted.
    if (v == KOLM_PROPERTY_IGNORE) continue;
    if (inst) {
      if (v == KOLM_PROPERTY_DELETED) inst->forget(s.slot);
      else inst->tell(s.slot);
    }
    // Told either way (so the next message reads right); a ChangedOnly
    // subscription is sent changes only.
    if (s.changed_only && (v == KOLM_PROPERTY_INITIALIZED || v == KOLM_PROPERTY_DELETED)) continue;
    if (!text[v])
      text[v] = MessagePtr(notification_for_event(event, kolm_property_to_string(v), utc_us, producer_reference_));
    enqueue(s, text[v]);
    if (s.delivery != DeliveryMode::Push) ++s.delivered;
    ++delivered;
    if (on_delivered) on_delivered(s, v);
    if (on_queued) on_queued(s);
  }

  // Runs after the loop because the verdicts read the previous state. The store keeps its own
  // copy, so the caller's event is still the caller's. A deletion drops the instance from both
  // tables, and if it appears again it gets a new number and a place at the end.
  if (inst) {
    if (deleting) {
      event_free(inst->current);
      instances_.erase(iid);
      instance_ids_.erase(property_instance_key(event));
    } else {
      if (inst->current) event_free(inst->current);
      inst->current = event_copy(event);
      inst->utc_us = utc_us;
    }
  }
  if (on_dispatched) on_dispatched(event, utc_us);
  if (on_recorded) on_recorded(event, delivered);
  return delivered;
}

// The callback sees the store's own events, not copies, so it must not free them.
void Store::for_each_current(const std::function<void(Event *, int64_t)> &f) const {
  for (const auto &[iid, inst] : instances_) f(inst.current, inst.utc_us);
}

}  // namespace kolm::service
