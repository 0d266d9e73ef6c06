// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/json_writer.h"
#include "service/redact.h"

#include "service/broker.h"
#include "service/explain.h"
#include "service/soap_writer.h"

namespace kolm::service {

// Turns the service's state into JSON through a json-glib builder that the caller creates and
// passes down. Functions that set a member name work only inside an open object; add_subscription,
// add_scenario, add_brokers and add_events write a complete value instead, to stand as an array
// element or after a name the caller has set. Strings go through add_text, which keeps the output
// valid UTF-8. json_text comes last, once each begin has had its end, because the builder gives up
// a root only for a finished document.
std::string json_text(JsonBuilder *b) {
  // The root arrives with a reference of its own, released on return together with the C string;
  // the returned std::string is a copy that outlives both.
  g_autoptr(JsonNode) root = json_builder_get_root(b);
  g_autofree gchar *s = json_to_string(root, TRUE);
  return std::string(s) + "\n";
}

std::string json_error(const std::string &message, std::optional<int> code) {
  g_autoptr(JsonBuilder) b = json_builder_new();
  json_builder_begin_object(b);
  // The test is for presence, so a code of 0 is still written.
  if (code) add_int(b, "code", *code);
  add_string(b, "error", message);
  json_builder_end_object(b);
  return json_text(b);
}

// Texts from clients may hold any bytes; JSON carries UTF-8 only.
void add_text(JsonBuilder *b, const std::string &v) {
  // The length is passed explicitly, so an embedded NUL counts as invalid and takes the other
  // branch. That is why c_str() below cannot cut a text short.
  if (g_utf8_validate(v.data(), static_cast<gssize>(v.size()), nullptr)) {
    json_builder_add_string_value(b, v.c_str());
  } else {
    // Bytes that are not UTF-8 become U+FFFD: the bytes 61 FF 62 come out as "a", the replacement
    // character, "b".
    g_autofree gchar *valid = g_utf8_make_valid(v.data(), static_cast<gssize>(v.size()));
    json_builder_add_string_value(b, valid);
  }
}

void add_string(JsonBuilder *b, const char *name, const std::string &v) {
  // The name reaches the builder without the UTF-8 repair that values get, so it has to be valid
  // UTF-8 already.
  json_builder_set_member_name(b, name);
  add_text(b, v);
}

// The member is present either way: no value gives null, while an empty string gives "". Readers
// can tell the two apart.
void add_string_or_null(JsonBuilder *b, const char *name, const std::optional<std::string> &v) {
  json_builder_set_member_name(b, name);
  if (v)
    add_text(b, *v);
  else
    json_builder_add_null_value(b);
}

void add_bool(JsonBuilder *b, const char *name, bool v) {
  json_builder_set_member_name(b, name);
  json_builder_add_boolean_value(b, v);
}

void add_int(JsonBuilder *b, const char *name, int64_t v) {
  json_builder_set_member_name(b, name);
  json_builder_add_int_value(b, v);
}

void add_sent_records(JsonBuilder *b, const std::vector<TopicRecord> &topics,
                      const std::vector<ContentRecord> &contents) {
  json_builder_set_member_name(b, "topic_expressions");
  json_builder_begin_array(b);
  for (const auto &t : topics) {
    json_builder_begin_object(b);
    add_string_or_null(b, "dialect", t.dialect);
    // The expression is a plain string, wrapped in an optional only for this call, so an empty one
    // is written as "" and not as null. The content below behaves the same.
    add_string_or_null(b, "expression", t.expression);
    add_string_or_null(b, "onvif_prefix", t.onvif_prefix);
    add_string_or_null(b, "vendor_prefix", t.vendor_prefix);
    json_builder_end_object(b);
  }
  json_builder_end_array(b);
  json_builder_set_member_name(b, "message_contents");
  json_builder_begin_array(b);
  for (const auto &c : contents) {
    json_builder_begin_object(b);
    add_string_or_null(b, "dialect", c.dialect);
    add_string_or_null(b, "content", c.content);
    json_builder_end_object(b);
  }
  json_builder_end_array(b);
}

namespace {

// Writes array elements only; the caller opens and closes the array. This lets add_subscription
// append one more element of its own after these.
void add_records(JsonBuilder *b, const std::vector<TopicRecord> &topics, const std::vector<ContentRecord> &contents,
                 const std::vector<std::string> &stored) {
  // stored runs parallel to the topics followed by the contents. A list that is too short yields
  // null for the records beyond its end instead of reading past it.
  auto stored_at = [&stored](size_t i) {
    return i < stored.size() ? std::optional<std::string>(stored[i]) : std::nullopt;
  };
  for (size_t i = 0; i < topics.size(); ++i) {
    const auto &t = topics[i];
    json_builder_begin_object(b);
    add_string(b, "kind", "topic expression");
    add_string_or_null(b, "dialect", t.dialect);
    add_string(b, "text", t.expression);
    add_string_or_null(b, "stored", stored_at(i));
    add_string_or_null(b, "onvif_prefix", t.onvif_prefix);
    add_string_or_null(b, "vendor_prefix", t.vendor_prefix);
    json_builder_end_object(b);
  }
  for (size_t i = 0; i < contents.size(); ++i) {
    const auto &c = contents[i];
    json_builder_begin_object(b);
    add_string(b, "kind", "message content");
    add_string_or_null(b, "dialect", c.dialect);
    add_string(b, "text", c.content);
    // Contents continue where the topics stop: with two topics, content 0 takes stored[2].
    add_string_or_null(b, "stored", stored_at(topics.size() + i));
    json_builder_end_object(b);
  }
}

const char *kind_of(DeliveryMode d) {
  return d == DeliveryMode::Pull ? "pull-point" : d == DeliveryMode::Push ? "notify" : "stream";
}

}  // namespace

void add_filter_records(JsonBuilder *b, const std::vector<TopicRecord> &topics,
                        const std::vector<ContentRecord> &contents, const std::vector<std::string> &stored) {
  json_builder_set_member_name(b, "records");
  json_builder_begin_array(b);
  add_records(b, topics, contents, stored);
  json_builder_end_array(b);
}

void add_subscription(JsonBuilder *b, const Subscription &s, const ServiceAddress &where) {
  bool stream = s.delivery == DeliveryMode::Stream;
  json_builder_begin_object(b);
  add_string(b, "id", std::to_string(s.id));
  add_string(b, "kind", kind_of(s.delivery));
  // A stream has no address of its own to call, so it gets null; the other kinds get one built
  // from their reference and the address the client used.
  add_string_or_null(b, "address", stream ? std::nullopt : std::optional<std::string>(where.subscription(s.reference)));
  // INT64_MAX marks a subscription that has no end; it becomes null and is never formatted as a
  // date.
  add_string_or_null(b, "termination_time", s.termination_us == INT64_MAX
                                                ? std::nullopt
                                                : std::optional<std::string>(format_utc(s.termination_us)));
  // Written for push delivery only, and passed through without_password first; writing s.consumer
  // directly would skip that step.
  if (s.delivery == DeliveryMode::Push) add_string(b, "consumer", without_password(s.consumer));
  add_sent_records(b, s.topics, s.contents);
  // The array is opened by hand, not with add_filter_records, because it must stay open for the
  // URL parameters element below.
  json_builder_set_member_name(b, "records");
  json_builder_begin_array(b);
  add_records(b, s.topics, s.contents, s.stored);
  // An event stream's filter came as URL parameters, kept as they were.
  if (stream && !s.url_form.empty()) {
    // This element has only kind and text, so code reading the records must not expect dialect or
    // stored in each of them.
    json_builder_begin_object(b);
    add_string(b, "kind", "URL parameters");
    add_string(b, "text", s.url_form);
    json_builder_end_object(b);
  }
  json_builder_end_array(b);
  add_string(b, "url", s.url_form);
  add_calls(b, s.expression);
  add_string_or_null(b, "normal_form", s.normal_form);
  add_int(b, "queued", static_cast<int64_t>(s.queue.size()));
  add_int(b, "delivered", static_cast<int64_t>(s.delivered));
  add_int(b, "dropped", static_cast<int64_t>(s.dropped));
  json_builder_end_object(b);
}

void add_scenario(JsonBuilder *b, const Scenario *s) {
  json_builder_begin_object(b);
  // A null scenario is reported as not playing with zero steps and zero fired, so the members are
  // the same in both cases.
  add_bool(b, "playing", s && s->playing());
  add_int(b, "steps", s ? static_cast<int64_t>(s->steps()) : 0);
  add_int(b, "fired", s ? static_cast<int64_t>(s->fired()) : 0);
  json_builder_end_object(b);
}

// Without KOLM_HAVE_MQTT the loop is left out, the parameter is unused and the result is an empty
// array, the same as for a null pointer.
void add_brokers(JsonBuilder *b, [[maybe_unused]] const Brokers *brokers) {
  json_builder_begin_array(b);
#if KOLM_HAVE_MQTT
  // Both arms of the conditional yield one vector that lives until the loop ends, so the
  // references taken from it hold throughout the body.
  for (const auto &s : brokers ? brokers->list() : std::vector<BrokerState>{}) {
    const BrokerConfig &c = *s.config;
    json_builder_begin_object(b);
    add_string(b, "kind", "broker");
    add_string(b, "address", c.address);
    add_string(b, "topic_prefix", c.topic_prefix);
    add_string_or_null(b, "user_name", c.user_name);
    // Tells only whether a password is there; an empty one that was set still counts as true.
    add_bool(b, "password_set", c.password.has_value());
    add_int(b, "qos", c.qos);
    add_string(b, "status", broker_status_name(s.status));
    add_sent_records(b, c.topics, c.contents);
    // What the library made of the PublishFilter, as the pages show a
    // subscription's filter.
    add_filter_records(b, c.topics, c.contents, c.stored);
    add_string(b, "url", c.url_form);
    add_calls(b, s.expression);
    add_string_or_null(b, "normal_form", c.normal_form);
    add_int(b, "queued", static_cast<int64_t>(s.queued));
    add_int(b, "published", static_cast<int64_t>(s.published));
    add_int(b, "dropped", static_cast<int64_t>(s.dropped));
    add_int(b, "connects", static_cast<int64_t>(s.connects));
    add_string_or_null(b, "last_error", s.last_error.empty() ? std::nullopt : std::optional<std::string>(s.last_error));
    json_builder_end_object(b);
  }
#endif
  json_builder_end_array(b);
}

void add_events(JsonBuilder *b, const EventHistory &history) {
  json_builder_begin_array(b);
  const auto &entries = history.entries();
  // The history appends new events at its end, so walking it backwards puts the newest first.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    json_builder_begin_object(b);
    add_int(b, "seq", static_cast<int64_t>(it->seq));
    add_string(b, "time", format_utc(it->utc_us));
    add_string(b, "topic", it->topic);
    add_bool(b, "property", it->property);
    add_bool(b, "delete", it->deleting);
    json_builder_set_member_name(b, "items");
    json_builder_begin_array(b);
    for (const auto &item : it->items) {
      json_builder_begin_object(b);
      // An item is three texts told apart by position alone: role, name, value.
      add_string(b, "role", item[0]);
      add_string(b, "name", item[1]);
      add_string(b, "value", item[2]);
      json_builder_end_object(b);
    }
    json_builder_end_array(b);
    add_int(b, "delivered", it->delivered);
    json_builder_set_member_name(b, "operations");
    json_builder_begin_array(b);
    it->operations.for_each([b](uint64_t sub, KolmProperty v) {
      const char *op = kolm_property_to_string(v);
      json_builder_begin_object(b);
      // The id is a string here as well, so it can be compared directly with the "id" that
      // add_subscription writes.
      add_string(b, "subscription", std::to_string(sub));
      // A value without a name comes back as a null pointer, which must not reach the std::string
      // parameter; it is written as "".
      add_string(b, "operation", op ? op : "");
      json_builder_end_object(b);
    });
    json_builder_end_array(b);
    json_builder_set_member_name(b, "published");
    json_builder_begin_array(b);
    for (const auto &[broker, topic] : it->published) {
      json_builder_begin_object(b);
      add_string(b, "broker", broker);
      add_string(b, "topic", topic);
      json_builder_end_object(b);
    }
    json_builder_end_array(b);
    json_builder_end_object(b);
  }
  json_builder_end_array(b);
}

}  // namespace kolm::service
