// SPDX-License-Identifier: LGPL-2.1-or-later
#include "service/explain.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "service/event_json.h"
#include "service/json_writer.h"
#include "service/rules.h"
#include "standin.h"

namespace kolm::service {

namespace {

// One item test as the platform holds it: the add_* call and the
// set_name_space calls after it that give its key a namespace.
struct ItemTest {
  std::vector<std::string> calls;
  std::string text;  // readable: topic0 = tns1:RuleEngine, IsMotion = "true", no Rule, ...
};
using Conjunction = std::vector<ItemTest>;

struct ExpressionFree {
  void operator()(SubscribeExpression *e) const { subscribe_expression_free(e); }
};
using ExpressionPtr = std::unique_ptr<SubscribeExpression, ExpressionFree>;

struct Call {
  std::string name;
  std::optional<std::string> a, b;
};

std::optional<std::string> arg(const std::string &s) {
  if (s == "(null)") return std::nullopt;
  return s;
}

const char *c_str(const std::optional<std::string> &s) { return s ? s->c_str() : nullptr; }

bool two_arguments(const std::string &name) {
  return name == "add_key_value" || name == "add_key_not_value" || name == "set_name_space";
}

std::optional<Call> parse_call(const std::string &line) {
  size_t open = line.find('(');
  if (open == std::string::npos || line.back() != ')') return std::nullopt;
  Call c{line.substr(0, open), {}, {}};
  std::string args = line.substr(open + 1, line.size() - open - 2);
  if (c.name == "or") return c;
  if (two_arguments(c.name)) {
    // A second ", " leaves open which argument holds it.
    size_t comma = args.find(", ");
    if (comma == std::string::npos || args.find(", ", comma + 1) != std::string::npos) return std::nullopt;
    c.a = arg(args.substr(0, comma));
    c.b = arg(args.substr(comma + 2));
  } else {
    c.a = arg(args);
  }
  return c;
}

// Makes the call on expression; false for a name the platform does not have.
bool replay(SubscribeExpression *e, const Call &c) {
  if (c.name == "add_key_value") subscribe_expression_add_key_value(e, c_str(c.a), c_str(c.b));
  else if (c.name == "add_key") subscribe_expression_add_key(e, c_str(c.a));
  else if (c.name == "add_value") subscribe_expression_add_value(e, c_str(c.a));
  else if (c.name == "add_key_not_value") subscribe_expression_add_key_not_value(e, c_str(c.a), c_str(c.b));
  else if (c.name == "add_not_key") subscribe_expression_add_not_key(e, c_str(c.a));
  else if (c.name == "add_not_value") subscribe_expression_add_not_value(e, c_str(c.a));
  else if (c.name == "set_name_space") subscribe_expression_set_name_space(e, c_str(c.a), c_str(c.b));
  else if (c.name == "or") subscribe_expression_or(e);
  else return false;
  return true;
}

std::string show(const std::optional<std::string> &s) { return s ? *s : "(absent)"; }

// The value side of a test: topic levels as prefix:Name, other values quoted.
std::string value_text(const std::optional<std::string> &key, const std::optional<std::string> &value,
                       const std::optional<std::string> &ns) {
  if (!value) return "(absent)";
  if (key && is_topic_level_key(*key)) return (ns ? *ns + ":" : "") + *value;
  return "\"" + *value + "\"" + (ns ? " (namespace " + *ns + ")" : "");
}

std::string test_text(const Call &c, const std::optional<std::string> &ns) {
  if (c.name == "add_key_value") return show(c.a) + " = " + value_text(c.a, c.b, ns);
  if (c.name == "add_key") return show(c.a) + " present";
  if (c.name == "add_value") return "some item = " + value_text(std::nullopt, c.a, std::nullopt);
  if (c.name == "add_key_not_value") return "not " + show(c.a) + " = " + value_text(c.a, c.b, ns);
  if (c.name == "add_not_key") return "no " + show(c.a);
  return "no item = " + value_text(std::nullopt, c.a, std::nullopt);
}

std::vector<std::string> log_lines(SubscribeExpression *e) {
  gchar *log = subscribe_expression_get_log(e);
  std::vector<std::string> lines;
  gchar **split = g_strsplit(log, "\n", -1);
  for (gchar **l = split; *l; ++l)
    if (**l) lines.emplace_back(*l);
  g_strfreev(split);
  g_free(log);
  return lines;
}

// The conjunctions of an expression, read back from its log so that each
// test can be asked of the platform alone. nullopt when the log does not
// read back to itself.
std::optional<std::vector<Conjunction>> expression_conjunctions(SubscribeExpression *expression) {
  std::vector<std::string> lines = log_lines(expression);
  std::vector<Conjunction> out(1);
  ExpressionPtr check(subscribe_expression_new());
  for (const auto &line : lines) {
    auto call = parse_call(line);
    if (!call || !replay(check.get(), *call)) return std::nullopt;
    if (call->name == "or") {
      out.emplace_back();
    } else if (call->name == "set_name_space") {
      // Applies to the newest test on its key, as the platform does.
      auto &tests = out.back();
      auto it = tests.rbegin();
      for (; it != tests.rend(); ++it) {
        auto own = parse_call(it->calls.front());
        if (own->a && own->a == call->a) break;
      }
      if (it == tests.rend()) return std::nullopt;
      it->calls.push_back(line);
      it->text = test_text(*parse_call(it->calls.front()), call->b);
    } else {
      out.back().push_back(ItemTest{{line}, test_text(*call, std::nullopt)});
    }
  }
  if (log_lines(check.get()) != lines) return std::nullopt;
  return out;
}

// Builds an expression of the given tests alone, through the platform's
// calls, so that matching one test asks the platform itself.
ExpressionPtr expression_of(const std::vector<const ItemTest *> &tests) {
  ExpressionPtr e(subscribe_expression_new());
  for (const ItemTest *t : tests)
    for (const auto &line : t->calls) replay(e.get(), *parse_call(line));
  return e;
}


// Members "matches", "why" and "conjunctions" (each test with whether it
// holds). The tests are read back from the calls only where the records'
// texts leave the log unambiguous (readable), and shown only where their
// verdicts agree with the platform's own.
void add_match(JsonBuilder *b, SubscribeExpression *expression, Event *event, bool readable) {
  bool matches = subscribe_expression_matches(expression, event);
  add_bool(b, "matches", matches);
  auto conjunctions = readable ? expression_conjunctions(expression) : std::nullopt;
  struct Verdict {
    bool holds = false;
    std::vector<bool> tests;
  };
  std::vector<Verdict> verdicts;
  bool any = false;
  if (conjunctions) {
    for (const Conjunction &c : *conjunctions) {
      std::vector<const ItemTest *> all;
      for (const auto &t : c) all.push_back(&t);
      Verdict v{subscribe_expression_matches(expression_of(all).get(), event) != FALSE, {}};
      for (const auto &t : c)
        v.tests.push_back(subscribe_expression_matches(expression_of({&t}).get(), event) != FALSE);
      any = any || v.holds;
      verdicts.push_back(std::move(v));
    }
  }
  std::string why;
  if (!conjunctions || any != matches) {
    why = matches ? "the platform matches it" : "the platform does not match it";
  } else if (conjunctions->size() == 1 && conjunctions->front().empty()) {
    why = "a filter without tests matches every event";
  } else {
    json_builder_set_member_name(b, "conjunctions");
    json_builder_begin_array(b);
    std::string failures;
    for (size_t i = 0; i < conjunctions->size(); ++i) {
      const Conjunction &c = (*conjunctions)[i];
      json_builder_begin_object(b);
      add_bool(b, "holds", verdicts[i].holds);
      json_builder_set_member_name(b, "tests");
      json_builder_begin_array(b);
      std::string failed;
      for (size_t j = 0; j < c.size(); ++j) {
        bool h = verdicts[i].tests[j];
        if (!h && failed.empty()) failed = c[j].text;
        json_builder_begin_object(b);
        add_string(b, "text", c[j].text);
        add_bool(b, "holds", h);
        json_builder_end_object(b);
      }
      json_builder_end_array(b);
      json_builder_end_object(b);
      std::string n = std::to_string(i + 1);
      if (verdicts[i].holds && why.empty()) why = "conjunction " + n + " holds: every test in it holds";
      if (!verdicts[i].holds)
        failures += (failures.empty() ? "" : "; ") + ("conjunction " + n + " fails on " + failed);
    }
    json_builder_end_array(b);
    if (why.empty()) why = "no conjunction holds: " + failures;
  }
  add_string(b, "why", why);
}

// A refusal's members: the library's code, the fault a device answers, the
// message (under message_member), the hint and the place in the text the
// error names. failed is the first record not parsed, failed_text its text
// as stored.
void add_refusal(JsonBuilder *b, KolmFilter *filter, const GError *error, const char *topic,
                 std::optional<guint> failed, const std::string &failed_text, const char *message_member) {
  json_builder_set_member_name(b, "code");
  json_builder_add_int_value(b, error->code);
  const char *fault = error->domain == KOLM_ERROR ? kolm_error_get_fault(error->code) : nullptr;
  add_string(b, "fault", fault ? fault : "InvalidFilterFault");
  add_string(b, message_member, error->message);
  gchar *hint = kolm_filter_explain_error(filter, error);
  add_string_or_null(b, "hint", hint ? std::optional<std::string>(hint) : std::nullopt);
  g_free(hint);
  // The place the error names: a character of the decoded content, or
  // of the topic expression in the eventtopic value.
  std::optional<std::string> marked;
  size_t start = 0, end = 0;
  unsigned long position = 0;
  if (error->code == KOLM_ERROR_CONTENT_PARSE_FAILED && failed &&
      std::sscanf(error->message, "around character %lu", &position) == 1 && position > 0 &&
      position - 1 <= failed_text.size() && g_utf8_validate(failed_text.c_str(), -1, nullptr)) {
    marked = failed_text;
    start = position - 1;
    end = start < failed_text.size() ? start + 1 : start;
  } else if (error->code == KOLM_ERROR_TOPIC_PARSE_FAILED && failed && topic) {
    // The failed record is the failed-th comma-separated piece, stored
    // trimmed of XML white space.
    std::string value = topic;
    size_t offset = 0;
    for (guint i = 0; i < *failed && offset != std::string::npos; ++i) {
      offset = value.find(',', offset);
      if (offset != std::string::npos) ++offset;
    }
    size_t at = offset == std::string::npos ? offset : value.find(failed_text, offset);
    if (at != std::string::npos && at < value.find(',', offset)) {
      marked = value;
      // The first character a topic expression cannot hold, or all of it.
      size_t bad = failed_text.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-/|:");
      start = at;
      end = start + failed_text.size();
      if (bad != std::string::npos) {
        start += bad;
        end = start + 1;
      }
    }
  }
  json_builder_set_member_name(b, "mark");
  if (marked) {
    json_builder_begin_object(b);
    add_string(b, "text", *marked);
    // Character offsets, as a page counts them.
    json_builder_set_member_name(b, "start");
    json_builder_add_int_value(b, g_utf8_pointer_to_offset(marked->c_str(), marked->c_str() + start));
    json_builder_set_member_name(b, "end");
    json_builder_add_int_value(b, g_utf8_pointer_to_offset(marked->c_str(), marked->c_str() + end));
    json_builder_end_object(b);
  } else {
    json_builder_add_null_value(b);
  }
}

}  // namespace

void add_calls(JsonBuilder *b, SubscribeExpression *expression) {
  json_builder_set_member_name(b, "calls");
  json_builder_begin_array(b);
  for (const auto &line : log_lines(expression)) add_text(b, line);
  json_builder_end_array(b);
}

std::string explain_url_filter(const char *topic, const char *content, const char *sample_event) {
  // The records the values stand for, as /kolm/stream reads them: the
  // errors and hints are the URL form's own.
  g_autoptr(KolmFilter) filter = kolm_filter_new();
  kolm_filter_add_url_params(filter, topic, content);
  SubscribeExpression *raw = nullptr;
  GError *error = nullptr;
  bool ok = kolm_filter_to_subscription(filter, &raw, &error);
  ExpressionPtr expression(raw);
  // Topic expressions come first, so a topic's error leaves the content
  // record as it came: not decoded.
  bool content_reached = ok || (error->code != KOLM_ERROR_TOPIC_DIALECT_NOT_SUPPORTED &&
                                error->code != KOLM_ERROR_TOPIC_PARSE_FAILED);

  g_autoptr(JsonBuilder) b = json_builder_new();
  json_builder_begin_object(b);
  auto add_or_null = [b](const char *name, const char *v) {
    if (v) return add_string(b, name, v);
    json_builder_set_member_name(b, name);
    json_builder_add_null_value(b);
  };
  add_or_null("eventtopic", topic);
  add_or_null("eventcontent", content);

  // The records as the library stores them; the first one not parsed is
  // the one a refusal names.
  gboolean is_topic = FALSE, parsed = FALSE;
  const gchar *text = nullptr, *dialect = nullptr;
  std::optional<guint> failed;
  std::string failed_text;
  bool readable = true;  // no text that makes the calls read back ambiguously
  json_builder_set_member_name(b, "records");
  json_builder_begin_array(b);
  for (guint i = 0; kolm_filter_get_record(filter, i, &is_topic, &text, &dialect, &parsed); ++i) {
    std::string stored = text ? text : "";
    if (!parsed && !failed) {
      failed = i;
      failed_text = stored;
    }
    if (stored.find_first_of("\r\n") != std::string::npos || stored.find("(null)") != std::string::npos)
      readable = false;
    json_builder_begin_object(b);
    add_string(b, "kind", is_topic ? "topic expression" : "message content");
    add_or_null("dialect", dialect);
    if (is_topic) {
      add_string(b, "text", stored);
    } else {
      add_string(b, "text", content ? content : "");
      // Shown only: hostile bytes stay text, and a page escapes it.
      if (content_reached) add_string(b, "decoded", stored);
    }
    json_builder_end_object(b);
  }
  json_builder_end_array(b);

  add_bool(b, "ok", ok);
  if (ok) {
    add_calls(b, expression.get());
    gchar *normal = kolm_filter_get_normal_form(filter);
    add_or_null("normal_form", normal);
    g_free(normal);
    gchar *params = nullptr;
    GError *url_error = nullptr;
    json_builder_set_member_name(b, "url");
    if (kolm_filter_to_url_params(filter, &params, &url_error)) {
      json_builder_add_string_value(b, params);
      g_free(params);
    } else {
      json_builder_add_null_value(b);
      g_error_free(url_error);
    }
  } else {
    json_builder_set_member_name(b, "error");
    json_builder_begin_object(b);
    add_refusal(b, filter, error, topic, failed, failed_text, "message");
    json_builder_end_object(b);
    g_error_free(error);
  }

  if (sample_event) {
    json_builder_set_member_name(b, "sample");
    json_builder_begin_object(b);
    std::vector<EventPtr> events;
    std::string message;
    if (!events_from_json(sample_event, std::strlen(sample_event), events, message)) {
      add_string(b, "error", message);
    } else if (events.size() != 1) {
      add_string(b, "error", "give one event object");
    } else if (!ok) {
      add_string(b, "error", "the filter is refused, so no event is tested");
    } else {
      add_match(b, expression.get(), events.front().get(), readable);
    }
    json_builder_end_object(b);
  }
  json_builder_end_object(b);
  return json_text(b);
}

std::optional<std::string> url_filter_refusal(const char *topic, const char *content) {
  g_autoptr(KolmFilter) filter = kolm_filter_new();
  kolm_filter_add_url_params(filter, topic, content);
  SubscribeExpression *raw = nullptr;
  GError *error = nullptr;
  if (kolm_filter_to_subscription(filter, &raw, &error)) {
    subscribe_expression_free(raw);
    return std::nullopt;
  }
  gboolean is_topic = FALSE, parsed = FALSE;
  const gchar *text = nullptr, *dialect = nullptr;
  std::optional<guint> failed;
  std::string failed_text;
  for (guint i = 0; !failed && kolm_filter_get_record(filter, i, &is_topic, &text, &dialect, &parsed); ++i)
    if (!parsed) {
      failed = i;
      failed_text = text ? text : "";
    }
  g_autoptr(JsonBuilder) b = json_builder_new();
  json_builder_begin_object(b);
  add_refusal(b, filter, error, topic, failed, failed_text, "error");
  json_builder_end_object(b);
  g_error_free(error);
  return json_text(b);
}

}  // namespace kolm::service
