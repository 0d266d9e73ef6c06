// SPDX-License-Identifier: LGPL-2.1-or-later
// What hostile filters cost: peak memory and time of one conversion through
// kolm.h, for 1 MiB and 16 MiB texts of every shape that grows a tree, and
// for filters at and one past each complexity limit; and the same texts
// written as URL parameters (UrlWrite), read from them (UrlRead), and
// explained after their conversion failed (Explain).
//
// Each case runs in a child process of its own, so that peak_MB is the
// child's maximum resident set (getrusage of the waited-for child): the
// text, the filter's stored copy of it and everything the conversion
// builds. The child builds its text after the fork, so the parent's
// memory stays small. The time is that of the conversion alone (adding the
// records included), measured in the child.
//
// Targets: a 16 MiB text refused, converted, written or explained under
// 200 MB and 2 s; a filter at the limits under 100 MB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "fuzz/hostile_seeds.h"
#include "kolm.h"

namespace {

constexpr size_t kMiB = 1024 * 1024;

// Repeats unit after head until the text holds at least size bytes, joining
// with sep, then appends tail.
std::string repeat(const std::string &head, const std::string &unit, const std::string &sep,
                   size_t size, const std::string &tail = "") {
  std::string s = head;
  s.reserve(size + unit.size() + tail.size() + 16);
  bool first = true;
  while (s.size() < size) {
    if (!first) s += sep;
    s += unit;
    first = false;
  }
  s += tail;
  return s;
}

using kolm::fuzz::repeat;

// The outcome of one conversion: the error code, or -1 for success.
// -1 when the filter converts, else the error code.
int convert(KolmFilter *filter) {
  GError *error = nullptr;
  SubscribeExpression *x = nullptr;
  if (kolm_filter_to_subscription(filter, &x, &error)) {
    subscribe_expression_free(x);
    return -1;
  }
  int code = error->code;
  g_error_free(error);
  return code;
}

// -1 when the filter is written as URL parameters, else the error code.
int write_url(KolmFilter *filter) {
  GError *error = nullptr;
  gchar *params = nullptr;
  if (kolm_filter_to_url_params(filter, &params, &error)) {
    g_free(params);
    return -1;
  }
  int code = error->code;
  g_error_free(error);
  return code;
}

// The conversion's error code after its hint is made (-1 if it converts).
int explain(KolmFilter *filter) {
  GError *error = nullptr;
  if (kolm_filter_to_subscription(filter, nullptr, &error)) return -1;
  g_free(kolm_filter_explain_error(filter, error));
  int code = error->code;
  g_error_free(error);
  return code;
}

// What is done with a filter of one record: convert, write, explain.
using Use = int (*)(KolmFilter *);

int use_topic(Use use, const char *dialect, const std::string &text) {
  g_autoptr(KolmFilter) filter = kolm_filter_new();
  kolm_filter_add_topic_expression(filter, "tns1", "tnsv", dialect, text.c_str());
  return use(filter);
}

int use_content(Use use, const std::string &text) {
  g_autoptr(KolmFilter) filter = kolm_filter_new();
  kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER, text.c_str());
  return use(filter);
}

int convert_topic(const char *dialect, const std::string &text) {
  return use_topic(convert, dialect, text);
}

int convert_content(const std::string &text) { return use_content(convert, text); }

int convert_url(const std::string &topic, const char *content) {
  GError *error = nullptr;
  SubscribeExpression *x = nullptr;
  if (kolm_url_params_to_subscription(topic.c_str(), content, &x, &error)) {
    subscribe_expression_free(x);
    return -1;
  }
  int code = error->code;
  g_error_free(error);
  return code;
}

struct Case {
  // Builds the input (not timed).
  std::function<std::string()> make;
  // Converts it; returns the outcome.
  std::function<int(const std::string &)> run;
  int expected;  // -1: converted; else the error code
};

struct Outcome {
  double seconds;
  int code;
};

// Runs c in a child; returns its peak memory in MB and fills out.
double run_in_child(const Case &c, Outcome *out) {
  int fds[2];
  if (pipe(fds) != 0) abort();
  pid_t pid = fork();
  if (pid < 0) abort();
  if (pid == 0) {
    close(fds[0]);
    std::string input = c.make();
    auto start = std::chrono::steady_clock::now();
    int code = c.run(input);
    Outcome o{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              code};
    if (write(fds[1], &o, sizeof o) != static_cast<ssize_t>(sizeof o)) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  Outcome o{0, -2};
  ssize_t n = read(fds[0], &o, sizeof o);
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  if (n != static_cast<ssize_t>(sizeof o) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    o.code = -2;
  *out = o;
  return usage.ru_maxrss / 1024.0;  // kB to MB
}

void BM_Hostile(benchmark::State &state, const Case &c) {
  double peak = 0, seconds = 0;
  for (auto _ : state) {
    Outcome o;
    peak = run_in_child(c, &o);
    seconds = o.seconds;
    state.SetIterationTime(o.seconds);
    if (o.code != c.expected) {
      state.SkipWithError(("unexpected outcome " + std::to_string(o.code)).c_str());
      return;
    }
  }
  state.counters["peak_MB"] = peak;
  state.counters["seconds"] = seconds;
}

std::string nested_not(size_t depth) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += "not(";
  s += "boolean(//SimpleItem[@Name=\"a\"])";
  for (size_t i = 0; i < depth; ++i) s += ")";
  return s;
}

std::string or_predicate(size_t size) {
  return repeat("boolean(//SimpleItem[", "@Name=\"a\"", " or ", size, "])");
}

std::string and_chain(size_t size) {
  return repeat("", "boolean(//SimpleItem[@Name=\"a\"])", " and ", size);
}

// A ConcreteSet expression of `alternatives` paths of `levels` levels
// each: alternatives conjuncts of levels + 1 tests.
std::string grid(size_t alternatives, size_t levels) {
  std::string path = "tns1:a" + repeat("b", "/", levels - 1).insert(0, "/");
  if (levels == 1) path = "tns1:a";
  return repeat(path, "|", alternatives);
}

// A Concrete path of `levels` levels: one conjunct of levels + 1 tests.
std::string single_path(size_t levels) { return "tns1:a/" + repeat("b", "/", levels - 1); }

// `records` comma-separated URL topics of one test each.
std::string one_leaf_records(size_t records) { return repeat("onvif:a//.", ",", records); }

// (a1 or ... or a_m) and (b1 or ... or b_n): m n conjuncts of 2 tests.
std::string product(size_t m, size_t n) {
  auto term = [](char c, size_t k) {
    std::string s = "(";
    for (size_t i = 0; i < k; ++i) {
      if (i) s += " or ";
      s += "boolean(//SimpleItem[@Name=\"";
      s += c;
      s += std::to_string(i) + "\"])";
    }
    return s + ")";
  };
  return term('a', m) + " and " + term('b', n);
}

void register_all() {
  auto topic = [](const char *dialect) {
    return [dialect](const std::string &t) { return convert_topic(dialect, t); };
  };
  auto content = [](const std::string &t) { return convert_content(t); };
  auto url = [](const std::string &t) { return convert_url(t, nullptr); };
  constexpr int kTooComplex = KOLM_ERROR_FILTER_TOO_COMPLEX;

  for (size_t mib : {1, 16}) {
    size_t size = mib * kMiB;
    std::string suffix = "/" + std::to_string(mib) + "MiB";
    auto add = [&](const std::string &name, Case c) {
      benchmark::RegisterBenchmark(("Hostile/" + name + suffix).c_str(),
                                   [c](benchmark::State &s) { BM_Hostile(s, c); })
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    };
    add("ConcreteLevels", {[size] { return repeat("tns1:a", "a", "/", size); },
                           topic(KOLM_DIALECT_CONCRETE), kTooComplex});
    add("ConcreteSetAlternatives", {[size] { return repeat("", "tns1:a", "|", size); },
                                    topic(KOLM_DIALECT_CONCRETE_SET), kTooComplex});
    add("PrefixedLevels", {[size] { return repeat("", "tns1:a", "/", size); },
                           topic(KOLM_DIALECT_CONCRETE_SET), kTooComplex});
    add("OrPredicate", {[size] { return or_predicate(size); }, content, kTooComplex});
    add("AndChain", {[size] { return and_chain(size); }, content, mib == 1 ? -1 : kTooComplex});
    // Binding merges the tests of one conjunction: accepted, matching
    // nothing.
    add("AndPredicate", {[size] { return repeat("boolean(//SimpleItem[", "@Name=\"a\"", " and ", size, "])"); },
                         content, KOLM_ERROR_NO_MATCH});
    // Negations cost nodes that the limits do not count: each term under
    // 2000 of them (which cancel), as deep as the grammar's stack allows.
    add("NestedNegations", {[size] { return repeat("", nested_not(2000), " and ", size); }, content,
                            -1});
    add("UrlTopics", {[size] { return repeat("", "onvif:a", ",", size); }, url, kTooComplex});
    // The same values added to a filter (kolm_filter_add_url_params) and
    // converted: its records are made only as far as the conversion needs.
    auto added = [](const std::string &t) {
      g_autoptr(KolmFilter) filter = kolm_filter_new();
      kolm_filter_add_url_params(filter, t.c_str(), nullptr);
      return convert(filter);
    };
    add("AddUrlParams/Commas", {[size] { return std::string(size, ','); }, added,
                                KOLM_ERROR_TOPIC_PARSE_FAILED});
    add("AddUrlParams/OneLeafTopics", {[size] { return repeat("", "onvif:a//.", ",", size); }, added,
                                       mib == 1 ? -1 : kTooComplex});
    add("AddUrlParams/MatchAllTopics", {[size] { return repeat("", "//.", ",", size); }, added, -1});
    add("UrlRead/MatchAllTopics", {[size] { return repeat("", "//.", ",", size); }, url, -1});
    // A syntax error at the very end must still be found, and reported.
    add("ConcreteSetAlternativesBadEnd",
        {[size] { return repeat("", "tns1:a", "|", size, "|tns1:a/"); },
         topic(KOLM_DIALECT_CONCRETE_SET), KOLM_ERROR_TOPIC_PARSE_FAILED});
    add("OrPredicateBadEnd", {[size] { return or_predicate(size) + " or"; }, content,
                              KOLM_ERROR_CONTENT_PARSE_FAILED});
    add("AndChainBadEnd", {[size] { return and_chain(size) + " and"; }, content,
                           KOLM_ERROR_CONTENT_PARSE_FAILED});

    // The same shapes written as URL parameters, and read back from them.
    auto url_topic = [](const char *dialect) {
      return [dialect](const std::string &t) { return use_topic(write_url, dialect, t); };
    };
    auto url_content = [](const std::string &t) { return use_content(write_url, t); };
    add("UrlWrite/ConcreteLevels", {[size] { return repeat("tns1:a", "b", "/", size); },
                                    url_topic(KOLM_DIALECT_CONCRETE), -1});
    add("UrlWrite/ConcreteSetAlternatives", {[size] { return repeat("", "tns1:a", "|", size); },
                                             url_topic(KOLM_DIALECT_CONCRETE_SET), -1});
    add("UrlWrite/PrefixedLevels", {[size] { return repeat("", "tns1:a", "/", size); },
                                    url_topic(KOLM_DIALECT_CONCRETE_SET), -1});
    add("UrlWrite/OrPredicate", {[size] { return or_predicate(size); }, url_content, -1});
    add("UrlWrite/AndChain", {[size] { return and_chain(size); }, url_content, -1});
    add("UrlWrite/NestedNegations",
        {[size] { return repeat("", nested_not(2000), " and ", size); }, url_content, -1});
    add("UrlWrite/ConcreteSetAlternativesBadEnd",
        {[size] { return repeat("", "tns1:a", "|", size, "|tns1:a/"); },
         url_topic(KOLM_DIALECT_CONCRETE_SET), KOLM_ERROR_TOPIC_PARSE_FAILED});
    add("UrlWrite/OrPredicateBadEnd", {[size] { return or_predicate(size) + " or"; },
                                       url_content, KOLM_ERROR_CONTENT_PARSE_FAILED});
    add("UrlRead/OneTopicLevels", {[size] { return repeat("onvif:a", "b", "/", size); }, url,
                                   kTooComplex});
    add("UrlRead/OrPredicateContent",
        {[size] { return repeat("boolean(//SimpleItem[", "@Name=%22a%22", "%20or%20", size, "])"); },
         [](const std::string &t) {
           GError *error = nullptr;
           if (kolm_url_params_to_subscription(nullptr, t.c_str(), nullptr, &error)) return -1;
           int code = error->code;
           g_error_free(error);
           return code;
         },
         kTooComplex});

    // Hints for the mistakes at the very end, and after a record too large.
    auto explain_topic = [](const char *dialect) {
      return [dialect](const std::string &t) { return use_topic(explain, dialect, t); };
    };
    auto explain_content = [](const std::string &t) { return use_content(explain, t); };
    add("Explain/ConcreteSetAlternativesBadEnd",
        {[size] { return repeat("", "tns1:a", "|", size, "|tns1:a b"); },
         explain_topic(KOLM_DIALECT_CONCRETE_SET), KOLM_ERROR_TOPIC_PARSE_FAILED});
    add("Explain/OrPredicateBadEnd", {[size] { return or_predicate(size) + " or @Name='a'"; },
                                      explain_content, KOLM_ERROR_CONTENT_PARSE_FAILED});
    add("Explain/AndChainBadEnd", {[size] { return and_chain(size) + " and"; }, explain_content,
                                   KOLM_ERROR_CONTENT_PARSE_FAILED});
    add("Explain/TooComplexThenBadContent",
        {[size] { return or_predicate(size); },
         [](const std::string &t) {
           g_autoptr(KolmFilter) filter = kolm_filter_new();
           kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER, t.c_str());
           kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER,
                                           "boolean(//SimpleItem[@Name='a'])");
           return explain(filter);
         },
         KOLM_ERROR_CONTENT_PARSE_FAILED});
  }

  // Reading every record back (kolm_filter_get_record) of a filter of
  // 100000 and 300000 URL topics.
  for (size_t records : {100000, 300000}) {
    benchmark::RegisterBenchmark(
        ("ReadBack/" + std::to_string(records) + "Records").c_str(),
        [records](benchmark::State &s) {
          BM_Hostile(s, {[records] { return repeat("onvif:a", ",", records); },
                         [](const std::string &t) {
                           g_autoptr(KolmFilter) filter = kolm_filter_new();
                           kolm_filter_add_url_params(filter, t.c_str(), nullptr);
                           guint n = 0;
                           while (kolm_filter_get_record(filter, n, nullptr, nullptr, nullptr, nullptr)) ++n;
                           return n == 0 ? 0 : -1;
                         },
                         -1});
        })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }

  auto limit = [](const std::string &name, Case c) {
    benchmark::RegisterBenchmark(("Limit/" + name).c_str(),
                                 [c](benchmark::State &s) { BM_Hostile(s, c); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  };
  const size_t kConjuncts = KOLM_MAX_CONJUNCTS, kLeaves = KOLM_MAX_LEAVES;
  size_t grid_levels = kLeaves / kConjuncts - 1;  // one more test closes each path
  limit("Grid/at", {[=] { return grid(kConjuncts, grid_levels); }, topic(KOLM_DIALECT_CONCRETE_SET), -1});
  limit("Grid/past", {[=] { return grid(kConjuncts + 1, grid_levels); },
                      topic(KOLM_DIALECT_CONCRETE_SET), kTooComplex});
  limit("SinglePath/at", {[=] { return single_path(kLeaves - 1); }, topic(KOLM_DIALECT_CONCRETE), -1});
  limit("SinglePath/past", {[=] { return single_path(kLeaves); }, topic(KOLM_DIALECT_CONCRETE),
                            kTooComplex});
  limit("OneLeafRecords/at", {[=] { return one_leaf_records(kLeaves); }, url, -1});
  limit("OneLeafRecords/past", {[=] { return one_leaf_records(kLeaves + 1); }, url, kTooComplex});
  std::string term = "boolean(//SimpleItem[@Name=\"a\"])";
  limit("AndTerms/at", {[=] { return repeat(term, " and ", kLeaves); }, content, -1});
  limit("AndTerms/past", {[=] { return repeat(term, " and ", kLeaves + 1); }, content, kTooComplex});
  limit("OrTerms/at", {[=] { return repeat(term, " or ", kConjuncts); }, content, -1});
  limit("OrTerms/past", {[=] { return repeat(term, " or ", kConjuncts + 1); }, content, kTooComplex});
  // (a0 or b0) and (a1 or b1) and ...: 2^k conjuncts of k tests.
  auto pairs = [](int k) {
    std::string s;
    for (int i = 0; i < k; ++i) {
      if (i) s += " and ";
      s += "(boolean(//SimpleItem[@Name=\"a" + std::to_string(i) + "\"]) or boolean(//SimpleItem[@Name=\"b" +
           std::to_string(i) + "\"]))";
    }
    return s;
  };
  limit("Pairs/at", {[=] { return pairs(12); }, content, -1});
  limit("Pairs/past", {[=] { return pairs(13); }, content, kTooComplex});
  limit("Product/at", {[] { return product(100, 100); }, content, -1});
  limit("Product/past", {[] { return product(100, 101); }, content, kTooComplex});
}

}  // namespace

int main(int argc, char **argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
