// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/scenario.h"

#include <json-glib/json-glib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "service/json_scan.h"
#include "standin.h"

namespace kolm::service {

namespace {

constexpr double kMaxSeconds = 366.0 * 24 * 3600;
constexpr double kMaxStorm = 100000;  // events a second
constexpr int64_t kMinSpacingUs = 10;  // the same bound on every timeline: 1 s / kMaxStorm
constexpr int kMaxDepth = 12;
constexpr uint64_t kMaxPerTick = 2000;  // then the loop serves others first

// Where each object starts and each member stands in the text, recorded
// while json-glib parses, so that a fault found later can name its line.
struct Lines {
  // Works as a stack of start lines for the objects still open. It is needed because the start
  // signal does not yet supply the object that the other two maps use as key.
  std::vector<int> open;
  std::map<JsonObject *, int> object;
  std::map<std::pair<JsonObject *, std::string>, int> member;
};

void object_start(JsonParser *p, gpointer data) {
  static_cast<Lines *>(data)->open.push_back(static_cast<int>(json_parser_get_current_line(p)));
}

// Stores the parser's line at the moment the member is reported. If a name occurs twice in one
// object, the later line replaces the earlier one.
void object_member(JsonParser *p, JsonObject *o, gchar *name, gpointer data) {
  static_cast<Lines *>(data)->member[{o, name}] = static_cast<int>(json_parser_get_current_line(p));
}

void object_end(JsonParser *, JsonObject *o, gpointer data) {
  auto *l = static_cast<Lines *>(data);
  if (l->open.empty()) return;
  // Inner objects end before the ones around them, so the last start line on the stack belongs to
  // the object ending now.
  l->object[o] = l->open.back();
  l->open.pop_back();
}

struct Fail {
  int line;
  std::string message;
};

// Accepts JSON integers and decimals only; strings, booleans, null and a missing member (null
// node) give false. Use out only when the result is true, as it may have been written before the
// finite check.
bool number(JsonNode *node, double &out) {
  if (!node || !JSON_NODE_HOLDS_VALUE(node)) return false;
  GType t = json_node_get_value_type(node);
  if (t == G_TYPE_INT64) out = static_cast<double>(json_node_get_int(node));
  else if (t == G_TYPE_DOUBLE) out = json_node_get_double(node);
  else return false;
  return std::isfinite(out);
}

}  // namespace

std::unique_ptr<Scenario> Scenario::parse(const char *text, size_t size, std::string &message) {
  if (!text || size == 0) {
    message = "line 1: a scenario is an object: {\"timeline\": [steps], \"repeat\": N}";
    return nullptr;
  }
  JsonScanFault fault;
  if (!json_scan(text, size, kMaxDepth, fault)) {
    message = "line " + std::to_string(fault.line) + ": " + fault.message;
    return nullptr;
  }
  Lines lines;
  JsonParser *parser = json_parser_new();
  g_signal_connect(parser, "object-start", G_CALLBACK(object_start), &lines);
  g_signal_connect(parser, "object-member", G_CALLBACK(object_member), &lines);
  g_signal_connect(parser, "object-end", G_CALLBACK(object_end), &lines);
  GError *error = nullptr;
  if (!json_parser_load_from_data(parser, text, static_cast<gssize>(size), &error)) {
    // json-glib writes "<data>:LINE:COLUMN: Parse error: ..."
    int line = 0, column = 0, used = 0;
    const char *m = error->message;
    if (std::sscanf(m, "<data>:%d:%d: %n", &line, &column, &used) == 2 && used > 0)
      message = "line " + std::to_string(line) + ": " + (m + used);
    else
      message = std::string("not JSON: ") + m;
    g_error_free(error);
    g_object_unref(parser);
    return nullptr;
  }

  std::unique_ptr<Scenario> s(new Scenario());
  auto line_of = [&lines](JsonObject *o, const char *member = nullptr) {
    if (member) {
      auto it = lines.member.find({o, member});
      if (it != lines.member.end()) return it->second;
    }
    auto it = lines.object.find(o);
    return it == lines.object.end() ? 1 : it->second;
  };
  auto known = [&](JsonObject *o, std::initializer_list<const char *> names) -> std::optional<Fail> {
    GList *members = json_object_get_members(o);
    std::optional<Fail> fail;
    for (GList *l = members; l && !fail; l = l->next) {
      auto *name = static_cast<const char *>(l->data);
      bool found = false;
      for (const char *n : names) found = found || std::strcmp(n, name) == 0;
      if (!found) fail = Fail{line_of(o, name), std::string("unknown member \"") + name + "\""};
    }
    g_list_free(members);
    return fail;
  };
  // A number of seconds from 0 (or above 0) to a year.
  auto seconds = [&](JsonObject *o, const char *name, bool positive, int64_t &out) -> std::optional<Fail> {
    double v = 0;
    if (!number(json_object_get_member(o, name), v) || v < 0 || (positive && v <= 0) || v > kMaxSeconds)
      return Fail{line_of(o, name), std::string("\"") + name + "\" must be a number of seconds" +
                                        (positive ? " above 0" : ", 0 or more") + " (at most a year)"};
    out = static_cast<int64_t>(std::llround(v * 1e6));
    return std::nullopt;
  };
  auto count = [&](JsonObject *o, const char *name, int64_t least, uint64_t &out) -> std::optional<Fail> {
    JsonNode *n = json_object_get_member(o, name);
    if (!n || !JSON_NODE_HOLDS_VALUE(n) || json_node_get_value_type(n) != G_TYPE_INT64 ||
        json_node_get_int(n) < least)
      return Fail{line_of(o, name), std::string("\"") + name + "\" must be a whole number, " +
                                        std::to_string(least) + " or more"};
    out = static_cast<uint64_t>(json_node_get_int(n));
    return std::nullopt;
  };
  auto event_of = [&](JsonObject *o, JsonNode *node, std::vector<EventPtr> &out) -> std::optional<Fail> {
    if (!JSON_NODE_HOLDS_OBJECT(node)) return Fail{line_of(o, "event"), "\"event\" must hold event objects"};
    gchar *one = json_to_string(node, FALSE);
    std::vector<EventPtr> events;
    std::string why;
    bool ok = events_from_json(one, std::strlen(one), events, why);
    g_free(one);
    if (!ok) return Fail{line_of(json_node_get_object(node)), "event: " + why};
    out.push_back(std::move(events.front()));
    return std::nullopt;
  };

  auto read = [&]() -> std::optional<Fail> {
    JsonNode *root = json_parser_get_root(parser);
    if (!root || !JSON_NODE_HOLDS_OBJECT(root))
      return Fail{1, "a scenario is an object: {\"timeline\": [steps], \"repeat\": N}"};
    JsonObject *top = json_node_get_object(root);
    if (auto f = known(top, {"timeline", "repeat"})) return f;
    if (json_object_has_member(top, "repeat"))
      if (auto f = count(top, "repeat", 0, s->rounds_)) return f;
    JsonNode *timeline = json_object_get_member(top, "timeline");
    if (!timeline || !JSON_NODE_HOLDS_ARRAY(timeline) || json_array_get_length(json_node_get_array(timeline)) == 0)
      return Fail{line_of(top, "timeline"), "\"timeline\" must be an array of one step or more"};
    JsonArray *a = json_node_get_array(timeline);
    int64_t total_us = 0;
    for (guint i = 0, n = json_array_get_length(a); i < n; ++i) {
      JsonNode *node = json_array_get_element(a, i);
      if (!JSON_NODE_HOLDS_OBJECT(node))
        return Fail{line_of(top, "timeline"), "step " + std::to_string(i + 1) + " is not an object"};
      JsonObject *o = json_node_get_object(node);
      if (auto f = known(o, {"delay", "event", "repeat", "period", "storm", "duration"})) return f;
      Step step;
      if (json_object_has_member(o, "delay"))
        if (auto f = seconds(o, "delay", false, step.delay_us)) return f;
      JsonNode *ev = json_object_get_member(o, "event");
      if (!ev) return Fail{line_of(o), "a step needs \"event\": an event object or an array of them"};
      if (JSON_NODE_HOLDS_ARRAY(ev)) {
        JsonArray *evs = json_node_get_array(ev);
        if (json_array_get_length(evs) == 0) return Fail{line_of(o, "event"), "\"event\" is an empty array"};
        for (guint k = 0; k < json_array_get_length(evs); ++k)
          if (auto f = event_of(o, json_array_get_element(evs, k), step.events)) return f;
      } else if (auto f = event_of(o, ev, step.events)) {
        return f;
      }
      bool storm = json_object_has_member(o, "storm");
      bool repeat = json_object_has_member(o, "repeat"), period = json_object_has_member(o, "period");
      if (storm) {
        if (repeat || period)
          return Fail{line_of(o, "storm"), "a storm step takes \"duration\", not \"repeat\" or \"period\""};
        if (!number(json_object_get_member(o, "storm"), step.storm) || step.storm <= 0 || step.storm > kMaxStorm)
          return Fail{line_of(o, "storm"), "\"storm\" must be a number of events a second, above 0 and at most " +
                                               std::to_string(static_cast<int>(kMaxStorm))};
        if (!json_object_has_member(o, "duration"))
          return Fail{line_of(o), "a storm step needs \"duration\", in seconds"};
        if (auto f = seconds(o, "duration", true, step.duration_us)) return f;
      } else {
        if (json_object_has_member(o, "duration"))
          return Fail{line_of(o, "duration"), "\"duration\" belongs to a storm step"};
        if (repeat)
          if (auto f = count(o, "repeat", 1, step.count)) return f;
        if (period) {
          if (auto f = seconds(o, "period", true, step.period_us)) return f;
          if (step.period_us < kMinSpacingUs)
            return Fail{line_of(o, "period"), "\"period\" must be at least 0.00001 seconds (100000 events a second)"};
        }
        if (step.count > 1 && !period)
          return Fail{line_of(o, "repeat"), "a step fired more than once needs \"period\""};
        if (period && !repeat) {
          // A period alone fires until stopped: nothing after it would run.
          if (i + 1 != n) return Fail{line_of(o, "period"), "a step with \"period\" and no \"repeat\" fires until "
                                                                "stopped, so it must be the last"};
          step.count = 0;
        }
      }
      total_us += step.delay_us + (storm ? step.duration_us : static_cast<int64_t>(step.count) * step.period_us);
      s->steps_.push_back(std::move(step));
    }
    if (s->rounds_ == 0 && total_us == 0)
      return Fail{line_of(top, "repeat"), "a timeline played until stopped needs a delay or period in it"};
    return std::nullopt;
  };
  std::optional<Fail> fail = read();
  g_object_unref(parser);
  if (fail) {
    message = "line " + std::to_string(fail->line) + ": " + fail->message;
    return nullptr;
  }
  return s;
}

// The pending timer holds a raw pointer to this object, so it has to be removed before the object
// goes.
Scenario::~Scenario() { stop(); }

int64_t Scenario::due(const Step &s, uint64_t k, int64_t begin) const {
  // Counting from the start of the step, not from the previous firing, keeps rounding from adding
  // up. At 3 events a second, firings 0, 1 and 2 fall at 0, 333333 and 666666 microseconds.
  if (s.storm > 0) return begin + static_cast<int64_t>(static_cast<double>(k) * 1e6 / s.storm);
  return begin + static_cast<int64_t>(k) * s.period_us;
}

uint64_t Scenario::firings(const Step &s) const {
  // 500 a second for 3 seconds gives 1500 firings. The floor of 1 matters for slow storms: 0.1 a
  // second for 1 second rounds to 0, which would otherwise mean no limit.
  if (s.storm > 0) return std::max<uint64_t>(1, std::llround(s.storm * static_cast<double>(s.duration_us) / 1e6));
  return s.count;
}

void Scenario::start(std::function<void(Event *)> dispatch) {
  stop();
  dispatch_ = std::move(dispatch);
  round_ = 0;
  step_ = 0;
  firing_ = 0;
  fired_ = 0;
  step_begin_ = g_get_monotonic_time() + steps_[0].delay_us;
  next_slot_ = 0;
  schedule();
}

void Scenario::stop() {
  // Zero is not a valid source id, so it is never passed to GLib. The position and the fired count
  // stay as they were; start resets them.
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
}

bool Scenario::advance() {
  const Step &done = steps_[step_];
  // A storm lasts its full duration, while other steps end at their last firing with no period
  // after it. Four firings 2 s apart from second 10 end at 16, so a next step with delay 1.5
  // begins at 17.5. This needs firing_ to be at least 1 and must be read before the position
  // changes.
  int64_t end = done.storm > 0 ? step_begin_ + done.duration_us : due(done, firing_ - 1, step_begin_);
  firing_ = 0;
  if (++step_ == steps_.size()) {
    step_ = 0;
    // With rounds_ at 2, the first wrap makes round_ 1 and play goes on; the second makes it 2 and
    // ends it. Zero skips the count and plays on.
    if (rounds_ && ++round_ >= rounds_) return false;
  }
  // Builds on the planned end, not the current time, so a late tick does not shift the rest of the
  // timeline.
  step_begin_ = end + steps_[step_].delay_us;
  return true;
}

void Scenario::tick() {
  int64_t now = g_get_monotonic_time();
  for (uint64_t n = 0; n < kMaxPerTick; ++n) {
    const Step &s = steps_[step_];
    int64_t at = std::max(due(s, firing_, step_begin_), next_slot_);
    if (at > now) break;
    next_slot_ = at + kMinSpacingUs;
    Event *e = event_copy(s.events[firing_ % s.events.size()].get());
    ++firing_;
    ++fired_;
    dispatch_(e);
    if (firings(s) && firing_ >= firings(s) && !advance()) return;
  }
  schedule();
}

void Scenario::schedule() {
  int64_t wait = std::max(due(steps_[step_], firing_, step_begin_), next_slot_) - g_get_monotonic_time();
  // A long wait is taken an hour at a time; a tick before the time fires nothing.
  guint ms = wait <= 0 ? 0 : static_cast<guint>(std::min<int64_t>((wait + 999) / 1000, 3600 * 1000));
  timer_ = g_timeout_add(
      ms,
      [](gpointer p) -> gboolean {
        auto *self = static_cast<Scenario *>(p);
        self->timer_ = 0;
        self->tick();
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace kolm::service
