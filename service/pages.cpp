// SPDX-License-Identifier: LGPL-2.1-or-later
// The service's own pages: the dashboard at / (for clients that ask for
// HTML), the filter page at /filter, their files under /pages/, and the
// JSON they read: /kolm/state (device, subscriptions, recent events),
// /kolm/explain (what a URL-form filter becomes) and /kolm/catalogue.
// The pages are compiled in (service/pages/); they load nothing from
// elsewhere and put every text from clients into the page as text.
#include <cstring>

#include "service/catalogue.h"
#include "service/event_history.h"
#include "service/explain.h"
#include "service/json_writer.h"
#include "service/rules.h"
#include "service/server_impl.h"
#include "service/soap_writer.h"

namespace kolm::service {

// Answers browser requests with compiled-in files and the pages' own requests with JSON built
// afresh each time. page() turns a path into a file name, looks it up in the table and sends the
// file with fixed headers, or hands the request to state(). state(), explain() and
// catalogue_json() each fill a document and finish in respond_json(). Everything goes out through
// respond(), so each request is answered in full before its method returns.
struct PageFile {
  const char *name;
  // Read up to its first NUL, because respond() takes it as a std::string; a file holding zero
  // bytes would be cut short.
  const char *text;
};
extern const PageFile kPageFiles[];
// Kept beside the table because the array's length is unknown where it is only declared, so sizeof
// cannot give it.
extern const unsigned kPageFileCount;

namespace {

// The pages run their own scripts and styles only; a filter or value that
// got into the markup could still not run.
constexpr char kPagePolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

// Names are compared whole against the table and no file system is touched, so a path such as
// /pages/../x just matches no row. The result points into the table and must not be freed.
const PageFile *page_file(const std::string &name) {
  for (unsigned i = 0; i < kPageFileCount; ++i)
    if (name == kPageFiles[i].name) return &kPageFiles[i];
  return nullptr;
}

const char *type_of(const std::string &name) {
  if (g_str_has_suffix(name.c_str(), ".html")) return "text/html; charset=utf-8";
  if (g_str_has_suffix(name.c_str(), ".css")) return "text/css; charset=utf-8";
  if (g_str_has_suffix(name.c_str(), ".js")) return "text/javascript; charset=utf-8";
  // With nosniff set in serve_file(), a browser will not guess a better type, so a page file with
  // a new suffix needs its own line above.
  return "application/octet-stream";
}

void serve_file(SoupServerMessage *msg, const PageFile &f) {
  SoupMessageHeaders *h = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(h, "Content-Security-Policy", kPagePolicy);
  soup_message_headers_replace(h, "X-Content-Type-Options", "nosniff");
  // A browser may keep a copy but must ask again before using it, so pages from an earlier build
  // do not linger.
  soup_message_headers_replace(h, "Cache-Control", "no-cache");
  respond(msg, SOUP_STATUS_OK, type_of(f.name), f.text);
}

void respond_json(SoupServerMessage *msg, const std::string &body) {
  // Stricter than the no-cache of the files: the state is a snapshot and is out of date as soon as
  // it is sent.
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
  respond(msg, SOUP_STATUS_OK, kJsonType, body);
}

bool wants_html(SoupServerMessage *msg) {
  const char *accept = soup_message_headers_get_list(soup_server_message_get_request_headers(msg), "Accept");
  return accept && std::strstr(accept, "text/html");
}

}  // namespace

void Server::Impl::page(SoupServerMessage *msg, const std::string &path) {
  if (path == "/" && !wants_html(msg)) return state(msg);
  // 7 is the length of "/pages/", so "/pages/app.js" becomes "app.js". The caller must pass only
  // /, /filter or a path under /pages/: substr throws on a path shorter than 7 characters.
  std::string name = path == "/" ? "dashboard.html" : path == "/filter" ? "filter.html" : path.substr(7);
  const PageFile *f = page_file(name);
  if (!f) {
    respond(msg, SOUP_STATUS_NOT_FOUND, "text/plain", "not found\n");
    return;
  }
  serve_file(msg, *f);
}

void Server::Impl::state(SoupServerMessage *msg) {
  ServiceAddress where = service_address(msg);
  int64_t now = now_us();
  // Freed when the method returns, after json_text() has made the text from it.
  g_autoptr(JsonBuilder) b = json_builder_new();
  json_builder_begin_object(b);

  json_builder_set_member_name(b, "device");
  json_builder_begin_object(b);
  add_string(b, "version", KOLM_SERVICE_VERSION);
  add_string(b, "now", format_utc(now));
  add_string(b, "device_service", where.device());
  add_string(b, "event_service", where.events());
  add_string(b, "subscriptions", where.base + kSubscriptionPath);
  add_string(b, "stream", where.base + "/kolm/stream");
  add_string(b, "inject", where.base + "/kolm/events");
  add_bool(b, "authentication", auth.has_value());
  // Nested inside "device": the first of the two end_object calls below closes the bounds, the
  // second the device.
  json_builder_set_member_name(b, "bounds");
  json_builder_begin_object(b);
  add_int(b, "max_subscriptions", static_cast<int64_t>(options.max_subscriptions));
  add_int(b, "queue", static_cast<int64_t>(options.queue));
  add_int(b, "max_body", static_cast<int64_t>(options.max_body));
  // Microseconds become whole seconds by integer division, so 1500000 is shown as 1.
  add_int(b, "max_pull_timeout_s", options.max_pull_timeout_us / 1000000);
  add_int(b, "max_message_limit", static_cast<int64_t>(options.max_message_limit));
  add_int(b, "max_instances", static_cast<int64_t>(store.limits().max_instances));
  add_int(b, "default_termination_s", store.limits().default_termination_us / 1000000);
  add_int(b, "max_termination_s", store.limits().max_termination_us / 1000000);
  add_bool(b, "allow_remote_consumers", options.allow_remote_consumers);
  // Without a broker object the limit is reported as 0, whatever the option says.
  add_int(b, "max_event_brokers", static_cast<int64_t>(brokers ? options.max_event_brokers : 0));
  json_builder_end_object(b);
  json_builder_end_object(b);

  // A member name must be followed by a value, so a missing scenario is written as null and the
  // key is still there for the page.
  json_builder_set_member_name(b, "scenario");
  if (scenario)
    add_scenario(b, scenario.get());
  else
    json_builder_add_null_value(b);

  json_builder_set_member_name(b, "subscriptions");
  json_builder_begin_array(b);
  for (const auto &[id, s] : store.subscriptions()) add_subscription(b, *s, where);
  json_builder_end_array(b);

  json_builder_set_member_name(b, "brokers");
  add_brokers(b, brokers.get());

  json_builder_set_member_name(b, "events");
  add_events(b, *history);
  json_builder_end_object(b);
  respond_json(msg, json_text(b));
}

void Server::Impl::explain(SoupServerMessage *msg) {
  // The filter's values as they stand in the query, as /kolm/stream reads
  // them; the sample event is an ordinary encoded value.
  FilterQuery q = split_filter_query(g_uri_get_query(soup_server_message_get_uri(msg)));
  // References into q, whose strings must outlive the c_str() pointers passed on below.
  const std::optional<std::string> &topic = q.topic, &content = q.content;
  gchar *event = nullptr;
  for (const std::string &pair : q.others) {
    if (!pair.starts_with("event=")) continue;
    // The last event parameter wins: the text of an earlier one is freed here, and g_free accepts
    // the initial null.
    g_free(event);
    std::string value = pair.substr(std::strlen("event="));
    // Plus signs turn into spaces before the percent escapes are decoded, so an escaped plus
    // survives: "a+b%2Bc" gives "a b+c".
    for (char &c : value)
      if (c == '+') c = ' ';
    event = g_uri_unescape_string(value.c_str(), nullptr);
  }
  // An absent topic or content is passed as null, distinct from an empty one. An event with a
  // broken escape (null from the decoder) or invalid UTF-8 counts as not given.
  respond_json(msg, explain_url_filter(topic ? topic->c_str() : nullptr, content ? content->c_str() : nullptr,
                                       event && g_utf8_validate(event, -1, nullptr) ? event : nullptr));
  g_free(event);
}

void Server::Impl::catalogue_json(SoupServerMessage *msg) {
  g_autoptr(JsonBuilder) b = json_builder_new();
  json_builder_begin_array(b);
  for (const auto &t : catalogue_builtin()) {
    json_builder_begin_object(b);
    std::string topic;
    // The first level gets the namespace prefix and a colon, later ones a slash: levels A, B and C
    // end as the prefix followed by ":A/B/C".
    for (const auto &l : t.levels) topic += (topic.empty() ? KOLM_TOPIC_PREFIX_ONVIF ":" : "/") + l;
    add_string(b, "topic", topic);
    add_bool(b, "property", t.property);
    // Writes one array per role, empty when nothing qualifies, so each topic has all three
    // members. The lambda copies only the pointer; b still owns the builder.
    auto items = [b](const char *role, const std::vector<CatalogueItem> &list) {
      json_builder_set_member_name(b, role);
      json_builder_begin_array(b);
      // Element items carry XML, which injected events do not.
      for (const auto &i : list)
        if (!i.element) json_builder_add_string_value(b, i.name.c_str());
      json_builder_end_array(b);
    };
    items("source", t.source);
    items("key", t.key);
    items("data", t.data);
    json_builder_end_object(b);
  }
  json_builder_end_array(b);
  respond_json(msg, json_text(b));
}

}  // namespace kolm::service
