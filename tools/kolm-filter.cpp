// kolm-filter: shows what a client's filter becomes.
//
// It builds a filter from the command line as an event service would from a
// subscription request, converts it, and prints the stored records, the
// normalized form, the subscription calls, the URL form and, for each event
// given, whether the subscription matches it. Errors print their code and
// message, plus a hint when they come from a mistake clients often make.
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "standin.h"
#include "expression/normalize.h"
#include "filter/filter.h"
#include "filter/url_params.h"

namespace {

constexpr int kExitFilterError = 1;
constexpr int kExitUsage = 2;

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

struct Record {
  Kind kind;
  std::string dialect;
  bool has_dialect;
  std::string text;
};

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

const char *show(const gchar *s) { return s ? s : "(none)"; }

void print_records(KolmFilter *filter) {
  int n = 0;
  for (GSList *l = filter->topic_expressions; l; l = l->next) {
    auto *r = static_cast<TopicExpression *>(l->data);
    printf("topic expression %d: %s\n  dialect: %s\n", ++n, r->expression, show(r->dialect));
  }
  n = 0;
  for (GSList *l = filter->message_contents; l; l = l->next) {
    auto *r = static_cast<MessageContent *>(l->data);
    printf("message content %d: %s\n  dialect: %s\n", ++n, r->content, show(r->dialect));
  }
}

// The normal form, from the trees a successful conversion left cached.
void print_normal_form(KolmFilter *filter) {
  kolm::Ref<AndOp> all = kolm::Ref<AndOp>::adopt(and_op_new(nullptr));
  for (GSList *l = filter->topic_expressions; l; l = l->next)
    and_op_add(all.get(), static_cast<TopicExpression *>(l->data)->tree);
  for (GSList *l = filter->message_contents; l; l = l->next)
    and_op_add(all.get(), static_cast<MessageContent *>(l->data)->tree);
  kolm::ExprRef normal = kolm::ExprRef::adopt(expression_normalize(EXPRESSION(all.get())));
  printf("normalized:\n  ");
  expression_println(normal.get(), stdout);
}

Event *parse_event(const std::string &text) {
  Event *event = event_new();
  gchar **items = g_strsplit(text.c_str(), ",", -1);
  for (gchar **item = items; *item; ++item) {
    if (!**item) continue;
    const char *eq = strchr(*item, '=');
    std::string key = eq ? std::string(*item, eq - *item) : std::string(*item);
    const char *value = eq ? eq + 1 : nullptr;
    std::string name_space;
    bool level = g_str_has_prefix(key.c_str(), "topic");
    if (level && value && strchr(value, ':')) {
      const char *colon = strchr(value, ':');
      name_space.assign(value, colon - value);
      value = colon + 1;
    }
    event_add_item(event, key.c_str(), value, name_space.empty() ? nullptr : name_space.c_str());
  }
  g_strfreev(items);
  return event;
}

// The first record that a failed conversion could not parse.
template <typename T>
T *first_unparsed(GSList *list) {
  for (GSList *l = list; l; l = l->next)
    if (!static_cast<T *>(l->data)->tree) return static_cast<T *>(l->data);
  return nullptr;
}

bool differs_only_in_case_or_slash(const char *dialect, const char *uri) {
  if (!dialect) return false;
  std::string d(dialect);
  if (!d.empty() && d.back() == '/') d.pop_back();
  return g_ascii_strcasecmp(d.c_str(), uri) == 0;
}

void hint(const char *text) { printf("hint: %s\n", text); }

void hint_dialect(const gchar *dialect, const char *const *uris, const char *kind) {
  if (!dialect || !*dialect) {
    printf("hint: the %s came without a dialect; give one of:\n", kind);
    for (const char *const *u = uris; *u; ++u) printf("        %s\n", *u);
    return;
  }
  for (const char *const *u = uris; *u; ++u) {
    if (differs_only_in_case_or_slash(dialect, *u)) {
      printf("hint: dialects are compared byte for byte; did you mean %s ?\n", *u);
      return;
    }
  }
}

// Hints for the mistakes clients make again and again.
void explain(GError *error, KolmFilter *filter, const char *onvif_prefix, bool from_query) {
  static const char *const topic_uris[] = {KOLM_DIALECT_CONCRETE_SET, KOLM_DIALECT_CONCRETE, nullptr};
  static const char *const content_uris[] = {KOLM_DIALECT_ITEM_FILTER,
                                             KOLM_DIALECT_ITEM_FILTER_URLENCODED, nullptr};
  switch (error->code) {
    case KOLM_ERROR_TOPIC_DIALECT_NOT_SUPPORTED: {
      auto *r = first_unparsed<TopicExpression>(filter->topic_expressions);
      if (r) hint_dialect(r->dialect, topic_uris, "topic expression");
      break;
    }
    case KOLM_ERROR_CONTENT_DIALECT_NOT_SUPPORTED: {
      auto *r = first_unparsed<MessageContent>(filter->message_contents);
      if (r) hint_dialect(r->dialect, content_uris, "message content filter");
      break;
    }
    case KOLM_ERROR_TOPIC_PARSE_FAILED: {
      auto *r = first_unparsed<TopicExpression>(filter->topic_expressions);
      if (!r) break;
      const char *t = r->expression;
      if (strpbrk(t, " \t\r\n")) {
        hint("the topic expression holds white space (at its ends, around '|' or in a line "
             "break); topic expressions take none");
        break;
      }
      gchar **alternatives = g_strsplit(t, "|", -1);
      for (gchar **alt = alternatives; *alt; ++alt) {
        gchar **levels = g_strsplit(*alt, "/", -1);
        for (gchar **level = levels; *level; ++level) {
          if (!**level || strcmp(*level, ".") == 0) continue;
          const char *colon = strchr(*level, ':');
          bool first = level == levels;
          if (!colon && first) {
            printf("hint: the first level '%s' needs the client's ONVIF prefix, e.g. %s:%s\n",
                   *level, from_query ? KOLM_NS_ONVIF : onvif_prefix, *level);
          } else if (!colon || colon == *level) {
            continue;
          } else if (std::string prefix(*level, colon - *level);
                     prefix != KOLM_NS_ONVIF && prefix != KOLM_NS_VENDOR) {
            if (from_query)
              printf("hint: prefix '%s' is not one of the URL form's prefixes, onvif and velk\n",
                     prefix.c_str());
            else
              printf("hint: prefix '%s' is not the client's declared ONVIF or vendor prefix "
                     "(--onvif-prefix, --vendor-prefix)\n",
                     prefix.c_str());
          } else if (!first && !r->vendor_prefix) {
            hint("without a declared vendor prefix (--vendor-prefix) only the first level "
                 "may carry a prefix");
          } else {
            continue;
          }
          g_strfreev(levels);
          g_strfreev(alternatives);
          return;
        }
        g_strfreev(levels);
      }
      g_strfreev(alternatives);
      if (g_str_has_suffix(t, "/") && !g_str_has_suffix(t, "//."))
        hint("a topic expression may not end in '/'; write //. to match every topic below");
      break;
    }
    case KOLM_ERROR_CONTENT_PARSE_FAILED: {
      auto *r = first_unparsed<MessageContent>(filter->message_contents);
      if (!r) break;
      // The position in "around character N" is 1-based; show a caret.
      int column = 0;
      if (sscanf(error->message, "around character %d", &column) == 1 && column > 0 &&
          !strpbrk(r->content, "\r\n")) {
        printf("  %s\n  %*s^\n", r->content, column - 1, "");
      }
      if (strstr(r->content, "\xe2\x80\x9c") || strstr(r->content, "\xe2\x80\x9d") ||
          strstr(r->content, "\xe2\x80\x98") || strstr(r->content, "\xe2\x80\x99"))
        hint("typographic quotes; the ItemFilter language takes plain double quotes (\")");
      else if (strchr(r->content, '\''))
        hint("single quotes; the ItemFilter language takes double quotes (\") only");
      break;
    }
    case KOLM_ERROR_NO_MATCH:
      hint("no event can match: e.g. two @Name (or two @Value) tests joined by 'and' in one "
           "predicate, or a //ElementItem term, which never matches");
      break;
    case KOLM_ERROR_FILTER_TOO_COMPLEX:
      hint("the alternatives multiply out to too many conjunctions; split the subscription");
      break;
    default:
      break;
  }
}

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
      ok = false;
    }
  }
  g_strfreev(pairs);
  return ok;
}

int parse_options(int argc, char **argv, Options &options) {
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
      {nullptr, 0, nullptr, 0},
  };
  bool override_dialect = false;
  std::string dialect;
  bool has_dialect = true;
  auto add = [&](Kind kind, const char *own, const char *text) {
    Record r{kind, override_dialect ? dialect : own, override_dialect ? has_dialect : true, text};
    options.records.push_back(r);
    override_dialect = false;
  };
  int c;
  while ((c = getopt_long(argc, argv, "t:T:c:u:d:p:v:q:e:h", long_options, nullptr)) != -1) {
    switch (c) {
      case 't': add(Kind::Topic, KOLM_DIALECT_CONCRETE_SET, optarg); break;
      case 'T': add(Kind::Topic, KOLM_DIALECT_CONCRETE, optarg); break;
      case 'c': add(Kind::Content, KOLM_DIALECT_ITEM_FILTER, optarg); break;
      case 'u': add(Kind::Content, KOLM_DIALECT_ITEM_FILTER_URLENCODED, optarg); break;
      case 'd':
        override_dialect = true;
        has_dialect = strcmp(optarg, "none") != 0;
        dialect = has_dialect ? optarg : "";
        break;
      case 'p': options.onvif_prefix = optarg; break;
      case 'v':
        options.vendor_prefix = optarg;
        options.has_vendor_prefix = true;
        break;
      case 'q':
        options.from_query = true;
        if (!split_query(optarg, options)) return kExitUsage;
        break;
      case 'e': options.events.emplace_back(optarg); break;
      case 'h': fputs(kUsage, stdout); return 0;
      default: fputs(kUsage, stderr); return kExitUsage;
    }
  }
  if (optind < argc) {
    fprintf(stderr, "kolm-filter: unexpected argument '%s'\n%s", argv[optind], kUsage);
    return kExitUsage;
  }
  if (options.from_query && !options.records.empty()) {
    fprintf(stderr, "kolm-filter: --query replaces the filter options; give one or the other\n");
    return kExitUsage;
  }
  if (!options.from_query && options.records.empty()) {
    options.records.push_back({Kind::Topic, KOLM_DIALECT_CONCRETE_SET, true,
                               "tns1:RuleEngine/CellMotionDetector/Motion"});
    options.records.push_back({Kind::Content, KOLM_DIALECT_ITEM_FILTER, true,
                               "boolean(//SimpleItem[@Name=\"IsMotion\" and @Value=\"true\"])"});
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

  g_autoptr(KolmFilter) filter = kolm_filter_new();
  if (options.from_query) {
    url_params_add_records(filter, options.has_query_topic ? options.query_topic.c_str() : nullptr,
                           options.has_query_content ? options.query_content.c_str() : nullptr);
  } else {
    const char *vendor = options.has_vendor_prefix ? options.vendor_prefix.c_str() : nullptr;
    for (const Record &r : options.records) {
      const char *dialect = r.has_dialect ? r.dialect.c_str() : nullptr;
      if (r.kind == Kind::Topic)
        kolm_filter_add_topic_expression(filter, options.onvif_prefix.c_str(), vendor, dialect,
                                         r.text.c_str());
      else
        kolm_filter_add_message_content(filter, dialect, r.text.c_str());
    }
  }

  print_records(filter);

  // With --query the filter holds exactly the records that
  // kolm_url_params_to_subscription builds from the two values.
  SubscribeExpression *expression = nullptr;
  GError *error = nullptr;
  gboolean converted = kolm_filter_to_subscription(filter, &expression, &error);
  if (!converted) {
    printf("error %d: %s\n", error ? error->code : -1, error ? error->message : "(none)");
    if (error) explain(error, filter, options.onvif_prefix.c_str(), options.from_query);
    g_clear_error(&error);
    return kExitFilterError;
  }

  print_normal_form(filter);

  gchar *log = subscribe_expression_get_log(expression);
  printf("subscription calls:\n");
  if (!*log) printf("  (none: matches every event)\n");
  gchar **lines = g_strsplit(log, "\n", -1);
  for (gchar **line = lines; *line; ++line)
    if (**line) printf("  %s\n", *line);
  g_strfreev(lines);
  g_free(log);

  gchar *params = nullptr;
  if (kolm_filter_to_url_params(filter, &params, &error)) {
    printf("url parameters:\n  %s\n", params);
    g_free(params);
  } else {
    printf("url parameters: error %d: %s\n", error->code, error->message);
    g_clear_error(&error);
  }

  for (const std::string &text : options.events) {
    Event *event = parse_event(text);
    printf("event %s: %s\n", text.c_str(),
           subscribe_expression_matches(expression, event) ? "matches" : "does not match");
    event_free(event);
  }
  subscribe_expression_free(expression);
  return 0;
}
