// SPDX-License-Identifier: LGPL-2.1-or-later
// kolm-filter: shows what a client's filter becomes.
//
// It builds a filter from the command line as an event service would from a
// subscription request, converts it, and prints the stored records, the
// normalized form, the subscription calls, the URL form and, for each event
// given, whether the subscription matches it. Errors print their code and
// message, plus the library's hint when it has one.
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kolm.h"
#include "standin.h"

namespace {

// These values are promised in the last line of kUsage; scripts may depend on them, so change both
// together.
constexpr int kExitFilterError = 1;
constexpr int kExitUsage = 2;

// The default request described here is built separately at the end of parse_options, and the two
// have to stay in step.
const char kUsage[] =
    "Usage: kolm-filter [OPTION]...\n"
    "Shows what an event filter becomes: its stored records, the normalized\n"
    "form, the subscription calls in order, the URL form, and whether it\n"
    "matches each event given. With no filter options it runs a typical\n"
    "request: tns1:RuleEngine/CellMotionDetector/Motion with\n"
    "boolean(//SimpleItem[@Name=\"IsMotion\" and @Value=\"true\"]).\n"
    "\n"
    "Filter (in the order given; each option may repeat):\n"
    "  -t, --topic=EXPR          topic expression, ConcreteSet dialect\n"
    "  -T, --concrete=EXPR       topic expression, Concrete dialect\n"
    "  -c, --content=TEXT        message content, ItemFilter dialect\n"
    "  -u, --content-urlencoded=TEXT\n"
    "                            message content, URL-encoded ItemFilter dialect\n"
    "  -d, --dialect=URI         dialect of the next -t/-T/-c/-u instead of its\n"
    "                            own; 'none' passes no dialect\n"
    "  -p, --onvif-prefix=P      the client's ONVIF topic prefix (default tns1)\n"
    "  -v, --vendor-prefix=V     the client's vendor topic prefix (default none)\n"
    "  -q, --query=QUERY         a URL query: eventtopic=...&eventcontent=...\n"
    "                            (read as the event service reads URL parameters)\n"
    "\n"
    "Events to match (each option may repeat):\n"
    "  -e, --event=ITEMS         comma-separated KEY=VALUE items; a topic level\n"
    "                            is topicN=PREFIX:Name, e.g.\n"
    "                            topic0=tns1:RuleEngine,topic1=tns1:CellMotionDetector,\n"
    "                            topic2=tns1:Motion,IsMotion=true\n"
    "                            (topic prefixes: tns1 for ONVIF, tnsvelk for the vendor)\n"
    "\n"
    "  -h, --help                show this help\n"
    "      --version             show the version of libkolm\n"
    "\n"
    "Examples:\n"
    "  kolm-filter -t 'tns1:Device/Trigger/Relay' \\\n"
    "      -c 'boolean(//SimpleItem[@Name=\"LogicalState\" and @Value=\"active\"])'\n"
    "  kolm-filter -t 'tns1:RuleEngine//.|tns1:VideoSource/MotionAlarm' \\\n"
    "      -e topic0=tns1:VideoSource,topic1=tns1:MotionAlarm,State=true\n"
    "  kolm-filter -q 'eventtopic=onvif:Device/Trigger/DigitalInput&eventcontent=boolean%28%2F%2FSimpleItem%5B%40Name%3D%22LogicalState%22%5D%29'\n"
    "  kolm-filter -p tt -t 'tns1:RuleEngine/CellMotionDetector/Motion'\n"
    "\n"
    "Exit status: 0 the filter converts, 1 the filter is refused, 2 usage error.\n";

enum class Kind { Topic, Content };

// One filter option as given. has_dialect is kept apart from the text because "no dialect" reaches
// the library as a null pointer, which an empty string could not express.
struct Record {
  Kind kind;
  std::string dialect;
  bool has_dialect;
  std::string text;
};

// What parse_options collects for main. The filter comes either from records or from the query
// fields, not both. The has_ flags tell an empty value from an absent one: "eventtopic=" passes an
// empty string on, while leaving it out passes null.
struct Options {
  std::string onvif_prefix = "tns1";
  std::string vendor_prefix;
  bool has_vendor_prefix = false;
  std::vector<Record> records;
  std::vector<std::string> events;
  bool from_query = false;
  std::string query_topic, query_content;
  bool has_query_topic = false, has_query_content = false;
};

// Passing a null pointer to printf for %s is undefined, so values that may be null go through
// here.
const char *show(const gchar *s) { return s ? s : "(none)"; }

// Walks the index upward until the library reports no such record. Topics and contents are
// numbered separately: a topic, a content and another topic print as topic expression 1, message
// content 1 and topic expression 2.
void print_records(KolmFilter *filter) {
  int topics = 0, contents = 0;
  gboolean topic;
  const gchar *text, *dialect;
  for (guint i = 0; kolm_filter_get_record(filter, i, &topic, &text, &dialect, nullptr); ++i)
    printf("%s %d: %s\n  dialect: %s\n", topic ? "topic expression" : "message content",
           topic ? ++topics : ++contents, show(text), show(dialect));
}

// The normal form, from the trees a successful conversion left cached.
void print_normal_form(KolmFilter *filter) {
  gchar *normal = kolm_filter_get_normal_form(filter);
  printf("normalized:\n  %s\n", show(normal));
  g_free(normal);
}

// Records are joined by "and", so two topic expressions (or two content
// records on one item) make conjunctions that test one key for two values;
// no event has both, and such a conjunction never matches. Read from the
// subscription's key-value tests, which are the normal form's, in order.
void warn_conflicting_values(SubscribeExpression *expression) {
  // Compares each pair of key-value tests within a conjunction. If a filter gives one conjunction
  // testing IsMotion for "true" and for "false", the pair conflicts and the warning says 1 of 1.
  guint total = subscribe_expression_get_n_conjunctions(expression);
  int conflicting = 0;
  std::string key, first, second;
  for (guint c = 0; c < total; ++c) {
    // Ends both inner loops at the first conflict, so a conjunction counts once however many
    // conflicting pairs it has.
    bool found = false;
    const gchar *xk, *xv, *yk, *yv;
    for (guint a = 0; !found && subscribe_expression_get_key_value(expression, c, a, &xk, &xv); ++a) {
      // A test lacking a key or a value cannot contradict another one, so it is passed over; the
      // inner loop does the same for its side.
      if (!xk || !xv) continue;
      // Starting after a visits each pair once and keeps the values in the order of the tests.
      for (guint b = a + 1; !found && subscribe_expression_get_key_value(expression, c, b, &yk, &yv);
           ++b) {
        if (yk && yv && strcmp(xk, yk) == 0 && strcmp(xv, yv) != 0) {
          found = true;
          // Only the first conflict supplies the names for the message; later conjunctions just
          // raise the count.
          if (!conflicting) key = xk, first = xv, second = yv;
        }
      }
    }
    if (found) ++conflicting;
  }
  if (!conflicting) return;
  // Keys beginning with "topic" are topic levels, where the usual cause is two separate topic
  // options, so only then is the advice about '|' added.
  printf("warning: %s is tested for both '%s' and '%s' in %d of %d conjunctions, and no event "
         "has both: the records of a filter are joined by \"and\"%s\n",
         key.c_str(), first.c_str(), second.c_str(), conflicting, total,
         g_str_has_prefix(key.c_str(), "topic")
             ? "; to ask for several topics, join them with '|' in one topic expression"
             : "");
}

// Turns "topic0=tns1:RuleEngine,IsMotion=true" into item topic0 with value RuleEngine and name
// space tns1, and item IsMotion with value true and no name space. The caller releases the result
// with event_free.
Event *parse_event(const std::string &text) {
  Event *event = event_new();
  gchar **items = g_strsplit(text.c_str(), ",", -1);
  for (gchar **item = items; *item; ++item) {
    // Doubled or trailing commas give empty pieces, which add nothing. As the split is on each
    // comma, a value cannot contain one.
    if (!**item) continue;
    // Splits at the first '=', so "Expr=a=b" has the value "a=b". An item without '=' is a key
    // with a null value.
    const char *eq = strchr(*item, '=');
    std::string key = eq ? std::string(*item, eq - *item) : std::string(*item);
    const char *value = eq ? eq + 1 : nullptr;
    std::string name_space;
    // Only topic levels carry a prefix. An ordinary item such as "Time=10:30" keeps its colon in
    // the value.
    bool level = g_str_has_prefix(key.c_str(), "topic");
    if (level && value) {
      if (const char *colon = strchr(value, ':')) {
        name_space.assign(value, colon - value);
        value = colon + 1;
      }
    }
    event_add_item(event, key.c_str(), value, name_space.empty() ? nullptr : name_space.c_str());
  }
  g_strfreev(items);
  return event;
}

// Whether a filter of the one content record `r`, as the tool added it, is
// refused with `error`.
bool refused_alone_with(const Record &r, const GError *error) {
  // A fresh filter holds just this record, so whatever error comes back is due to it and not to
  // its neighbours.
  g_autoptr(KolmFilter) alone = kolm_filter_new();
  kolm_filter_add_message_content(alone, r.has_dialect ? r.dialect.c_str() : nullptr,
                                  r.text.c_str());
  GError *own = nullptr;
  // The code alone would match any other unparsable record; the message carries the details, so
  // both must be equal.
  bool same = !kolm_filter_check(alone, &own) && own && own->code == error->code &&
              strcmp(own->message, error->message) == 0;
  g_clear_error(&own);
  return same;
}

// A caret under the position a content parse message names, in the record
// that failed. A conversion stops at the record that fails, so the records
// before it that got no tree were well formed but too large, and alone they
// are not refused as unparsable: the failed record is the first without a
// tree that is refused alone with the same error. It is checked from the
// text the tool added, since a decoded %00 ends the stored one.
void print_caret(KolmFilter *filter, const std::vector<Record> &contents, const GError *error) {
  if (error->code != KOLM_ERROR_CONTENT_PARSE_FAILED) return;
  gboolean topic, parsed;
  const gchar *text;
  // Counts content records only. contents has no topics in it, so topic records are skipped before
  // the count moves and the two stay aligned.
  size_t content = 0;
  for (guint i = 0; kolm_filter_get_record(filter, i, &topic, &text, nullptr, &parsed); ++i) {
    if (topic) continue;
    const Record *added = content < contents.size() ? &contents[content] : nullptr;
    ++content;
    // A record that got a tree was parsed, so it cannot be the one that failed.
    if (parsed) continue;
    // With no stored text, or no added record to test, a caret could not be placed reliably, so
    // nothing is printed.
    if (!text || !added) return;
    if (!refused_alone_with(*added, error)) continue;
    // The position in "around character N" is 1-based.
    int column = 0;
    // For column 5 the second line gets two spaces of indent and four of padding, which puts the
    // caret under the fifth character. A text with line breaks would not print on one line, so it
    // gets no caret.
    if (sscanf(error->message, "around character %d", &column) == 1 && column > 0 &&
        !strpbrk(text, "\r\n"))
      printf("  %s\n  %*s^\n", text, column - 1, "");
    // The failed record has been found, so the search ends whether or not a caret could be drawn.
    return;
  }
}

// Values are stored as written, still URL-encoded. A repeated parameter keeps its last value, and
// empty pieces from a stray '&' are ignored.
bool split_query(const std::string &query, Options &options) {
  gchar **pairs = g_strsplit(query.c_str(), "&", -1);
  bool ok = true;
  for (gchar **pair = pairs; *pair; ++pair) {
    if (g_str_has_prefix(*pair, "eventtopic=")) {
      options.query_topic = *pair + strlen("eventtopic=");
      options.has_query_topic = true;
    } else if (g_str_has_prefix(*pair, "eventcontent=")) {
      options.query_content = *pair + strlen("eventcontent=");
      options.has_query_content = true;
    } else if (**pair) {
      fprintf(stderr, "kolm-filter: unknown query parameter '%s'\n", *pair);
      // Carries on after an unknown name, so each one is reported before the caller gives up with
      // a usage error.
      ok = false;
    }
  }
  g_strfreev(pairs);
  return ok;
}

// Returns -1 when main should go on; any other value is the exit status, including 0 after --help
// and --version.
int parse_options(int argc, char **argv, Options &options) {
  // Each long option returns its short letter, so one switch handles both. 'V' is missing from the
  // short option string, which leaves --version without a short form.
  static const option long_options[] = {
      {"topic", required_argument, nullptr, 't'},
      {"concrete", required_argument, nullptr, 'T'},
      {"content", required_argument, nullptr, 'c'},
      {"content-urlencoded", required_argument, nullptr, 'u'},
      {"dialect", required_argument, nullptr, 'd'},
      {"onvif-prefix", required_argument, nullptr, 'p'},
      {"vendor-prefix", required_argument, nullptr, 'v'},
      {"query", required_argument, nullptr, 'q'},
      {"event", required_argument, nullptr, 'e'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  // Set by -d and cleared by the next filter option, so an override serves one record only.
  bool override_dialect = false;
  std::string dialect;
  bool has_dialect = true;
  // Adds a record with the pending override or the option's own dialect. With "-d none -t A -t B",
  // A is stored without a dialect and B gets ConcreteSet again.
  auto add = [&](Kind kind, const char *own, const char *text) {
    Record r{kind, override_dialect ? dialect : own, override_dialect ? has_dialect : true, text};
    options.records.push_back(r);
    override_dialect = false;
  };
  int c;
  opterr = 0;  // the messages below name the option in one line
  // The leading ':' makes getopt_long return ':' for a missing argument and '?' for an unknown
  // option, which is how the switch tells them apart.
  while ((c = getopt_long(argc, argv, ":t:T:c:u:d:p:v:q:e:h", long_options, nullptr)) != -1) {
    switch (c) {
      case 't': add(Kind::Topic, KOLM_DIALECT_CONCRETE_SET, optarg); break;
      case 'T': add(Kind::Topic, KOLM_DIALECT_CONCRETE, optarg); break;
      case 'c': add(Kind::Content, KOLM_DIALECT_ITEM_FILTER, optarg); break;
      case 'u': add(Kind::Content, KOLM_DIALECT_ITEM_FILTER_URLENCODED, optarg); break;
      case 'd':
        override_dialect = true;
        // "none" is recognized here and does not reach the library as text; a second -d before a
        // filter option replaces the first.
        has_dialect = strcmp(optarg, "none") != 0;
        dialect = has_dialect ? optarg : "";
        break;
      case 'p': options.onvif_prefix = optarg; break;
      case 'v':
        options.vendor_prefix = optarg;
        options.has_vendor_prefix = true;
        break;
      case 'q':
        // Recorded even if the query turns out to hold no parameter, so the default request below
        // is not used in its place.
        options.from_query = true;
        if (!split_query(optarg, options)) return kExitUsage;
        break;
      case 'e': options.events.emplace_back(optarg); break;
      case 'h': fputs(kUsage, stdout); return 0;
      case 'V':
        // The library that runs, which a fix reaches without rebuilding the tool.
        printf("kolm-filter (libkolm) %u.%u.%u\n", kolm_get_major_version(), kolm_get_minor_version(),
               kolm_get_micro_version());
        return 0;
      case ':':
        // The argument can only be missing when the option is the last word, so the word before
        // optind is the option itself.
        fprintf(stderr, "kolm-filter: option '%s' needs an argument; see kolm-filter --help\n",
                argv[optind - 1]);
        return kExitUsage;
      default:
        // optopt holds the letter of an unknown short option and is 0 for an unknown long one,
        // whose name has to be taken from argv.
        if (optopt)
          fprintf(stderr, "kolm-filter: unknown option '-%c'; see kolm-filter --help\n", optopt);
        else
          fprintf(stderr, "kolm-filter: unknown option '%s'; see kolm-filter --help\n",
                  argv[optind - 1]);
        return kExitUsage;
    }
  }
  if (optind < argc) {
    fprintf(stderr, "kolm-filter: unexpected argument '%s'; see kolm-filter --help\n",
            argv[optind]);
    return kExitUsage;
  }
  // Tested after the loop, so the conflict is found whichever option came first.
  if (options.from_query && !options.records.empty()) {
    fprintf(stderr, "kolm-filter: --query replaces the filter options; give one or the other\n");
    return kExitUsage;
  }
  if (!options.from_query && options.records.empty()) {
    options.records.push_back({Kind::Topic, KOLM_DIALECT_CONCRETE_SET, true,
                               "tns1:RuleEngine/CellMotionDetector/Motion"});
    options.records.push_back({Kind::Content, KOLM_DIALECT_ITEM_FILTER, true,
                               "boolean(//SimpleItem[@Name=\"IsMotion\" and @Value=\"true\"])"});
    // Events given with -e are kept and tried against the default request. Otherwise two samples
    // are added that differ only in IsMotion, one fitting the content test and one not.
    if (options.events.empty()) {
      options.events.emplace_back(
          "topic0=tns1:RuleEngine,topic1=tns1:CellMotionDetector,topic2=tns1:Motion,IsMotion=true");
      options.events.emplace_back(
          "topic0=tns1:RuleEngine,topic1=tns1:CellMotionDetector,topic2=tns1:Motion,IsMotion=false");
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  int status = parse_options(argc, argv, options);
  if (status >= 0) return status;

  // g_autoptr frees the filter on each return from main, so the error path needs no call of its
  // own.
  g_autoptr(KolmFilter) filter = kolm_filter_new();
  // The content records in the order added, for print_caret.
  std::vector<Record> contents;
  if (options.from_query) {
    // Without eventcontent the list stays empty, in step with a filter that has no content record.
    // The dialect is the URL-encoded one because split_query does not decode.
    if (options.has_query_content)
      contents.push_back(
          {Kind::Content, KOLM_DIALECT_ITEM_FILTER_URLENCODED, true, options.query_content});
    kolm_filter_add_url_params(filter, options.has_query_topic ? options.query_topic.c_str() : nullptr,
                           options.has_query_content ? options.query_content.c_str() : nullptr);
  } else {
    // Null when -v was not given; -v with an empty argument passes an empty prefix instead.
    const char *vendor = options.has_vendor_prefix ? options.vendor_prefix.c_str() : nullptr;
    for (const Record &r : options.records) {
      const char *dialect = r.has_dialect ? r.dialect.c_str() : nullptr;
      if (r.kind == Kind::Topic) {
        kolm_filter_add_topic_expression(filter, options.onvif_prefix.c_str(), vendor, dialect,
                                         r.text.c_str());
      } else {
        kolm_filter_add_message_content(filter, dialect, r.text.c_str());
        // Only content records are kept, in the order the filter receives them, because
        // print_caret pairs them by position.
        contents.push_back(r);
      }
    }
  }

  // Printed before converting, so the stored records are shown even when the filter is then
  // refused.
  print_records(filter);

  // With --query the filter holds exactly the records that
  // kolm_url_params_to_subscription builds from the two values.
  SubscribeExpression *expression = nullptr;
  GError *error = nullptr;
  gboolean converted = kolm_filter_to_subscription(filter, &expression, &error);
  if (!converted) {
    printf("error %d: %s\n", error ? error->code : -1, error ? error->message : "(none)");
    if (error) {
      // Needs the filter as the failed conversion left it, since it looks at which records got a
      // tree.
      print_caret(filter, contents, error);
      gchar *hint = kolm_filter_explain_error(filter, error);
      if (hint) printf("hint: %s\n", hint);
      g_free(hint);
    }
    g_clear_error(&error);
    return kExitFilterError;
  }

  print_normal_form(filter);
  warn_conflicting_values(expression);

  gchar *log = subscribe_expression_get_log(expression);
  printf("subscription calls:\n");
  // An empty log means that no calls were made to narrow the subscription.
  if (!*log) printf("  (none: matches every event)\n");
  // Splitting copies the lines. Empty ones, such as the piece after a final newline, are skipped
  // in the loop.
  gchar **lines = g_strsplit(log, "\n", -1);
  for (gchar **line = lines; *line; ++line)
    if (**line) printf("  %s\n", *line);
  g_strfreev(lines);
  g_free(log);

  gchar *params = nullptr;
  // A failure here is shown in the output but leaves the exit status at 0, because the status only
  // tells whether the filter converts to a subscription.
  if (kolm_filter_to_url_params(filter, &params, &error)) {
    printf("url parameters:\n  %s\n", params);
    g_free(params);
  } else {
    printf("url parameters: error %d: %s\n", error->code, error->message);
    g_clear_error(&error);
  }

  // The events are tried against the expression converted above, so it is freed only after this
  // loop.
  for (const std::string &text : options.events) {
    Event *event = parse_event(text);
    printf("event %s: %s\n", text.c_str(),
           subscribe_expression_matches(expression, event) ? "matches" : "does not match");
    event_free(event);
  }
  subscribe_expression_free(expression);
  return 0;
}
