// SPDX-License-Identifier: LGPL-2.1-or-later
// The deepest and largest inputs each language accepts go through the whole
// pipeline (conversion, URL form, reading it back, release) on a thread with
// a 512 KiB stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "support/e2e.h"

namespace {

// Runs fn on a new thread with a small stack.
void on_small_stack(std::function<void()> fn) {
  // The default stack is often several megabytes and would hide deep recursion. With 512 KiB, code
  // that recurses once per nesting level overflows here instead of passing unnoticed.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // ASSERT_EQ leaves the function with a plain return, which is why this helper and the callbacks
  // given to it return void.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024), 0);
  pthread_t thread;
  // pthread_create() takes a plain function pointer. A lambda without captures converts to one,
  // and the callable itself travels through the void pointer.
  auto trampoline = [](void *arg) -> void * {
    (*static_cast<std::function<void()> *>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &fn), 0);
  // The thread works on the address of the parameter fn, so it must have ended before this
  // function returns.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

std::string repeat(const std::string &s, int n) {
  std::string out;
  out.reserve(s.size() * n);
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A code of -1 means that no error was reported, which lets callers test for success through code
// alone.
struct Outcome {
  bool converts = false;
  int code = -1;
};

// The whole pipeline for one filter; returns how the conversion ended.
Outcome run_pipeline(const char *topic_dialect, const std::string &topic, const std::string &content) {
  Outcome outcome;
  KolmFilter *filter = kolm_filter_new();
  if (!topic.empty()) kolm_filter_add_topic_expression(filter, "tns1", "tv", topic_dialect, topic.c_str());
  if (!content.empty()) kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER, content.c_str());
  SubscribeExpression *x = nullptr;
  GError *error = nullptr;
  outcome.converts = kolm_filter_to_subscription(filter, &x, &error);
  // The code is saved first, because the error is cleared before the URL form is tried.
  if (error) outcome.code = error->code;
  g_clear_error(&error);
  gchar *params = nullptr;
  if (kolm_filter_to_url_params(filter, &params, nullptr)) {
    std::string text(params);
    // The URL form has one or both parameters, topic first. The offsets are the lengths of the
    // markers: 11 for "eventtopic=", 13 for "eventcontent=" and 14 with the leading "&". Without
    // an "&" the topic runs to the end of the text.
    size_t amp = text.find("&eventcontent=");
    std::string t = text.rfind("eventtopic=", 0) == 0 ? text.substr(11, amp == std::string::npos ? amp : amp - 11) : "";
    std::string c = amp != std::string::npos ? text.substr(amp + 14)
                    : text.rfind("eventcontent=", 0) == 0 ? text.substr(13) : "";
    SubscribeExpression *back = nullptr;
    GError *back_error = nullptr;
    bool read = kolm_url_params_to_subscription(t.empty() ? nullptr : t.c_str(), c.empty() ? nullptr : c.c_str(),
                                                &back, &back_error);
    // A filter can be refused by the conversion and still have a URL form, so reading that form
    // back has to give the same verdict, not always success.
    EXPECT_EQ(read, outcome.converts);
    if (back) subscribe_expression_free(back);
    g_clear_error(&back_error);
    g_free(params);
  }
  if (x) subscribe_expression_free(x);
  kolm_filter_free(filter);
  return outcome;
}

const std::string kTerm = "boolean(//SimpleItem[@Name=\"a\" and @Value=\"1\"])";

// The largest n for which make(n) parses, searching down from start.
int deepest_accepted(int start, const std::function<std::string(int)> &make) {
  for (int n = start; n > 0; --n) {
    KolmFilter *filter = kolm_filter_new();
    kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER, make(n).c_str());
    GError *error = nullptr;
    gboolean ok = kolm_filter_to_subscription(filter, nullptr, &error);
    // Only the parser's "memory exhausted" error continues the search. Success or another error
    // ends it at the current n.
    bool exhausted = !ok && error->code == KOLM_ERROR_CONTENT_PARSE_FAILED &&
                     std::string(error->message).find("memory exhausted") != std::string::npos;
    g_clear_error(&error);
    kolm_filter_free(filter);
    if (!exhausted) return n;
  }
  return 0;
}

TEST(DeepInput, ContentAtTheParserStackLimit) {
  on_small_stack([] {
    auto parens = [](int n) { return repeat("(", n) + kTerm + repeat(")", n); };
    auto nots = [](int n) { return repeat("not(", n) + kTerm + repeat(")", n); };
    auto brackets = [](int n) {
      return "boolean(//SimpleItem[" + repeat("not(", n) + "@Name=\"a\"" + repeat(")", n) + "])";
    };
    // Each search starts just above the expected limit, and the checks below allow it fewer than a
    // hundred steps down. A limit that dropped a lot shows up as a failed EXPECT_GT.
    int p = deepest_accepted(9999, parens);
    int n = deepest_accepted(5000, nots);
    int b = deepest_accepted(5000, brackets);
    EXPECT_GT(p, 9900);
    EXPECT_GT(n, 4900);
    EXPECT_GT(b, 4900);
    EXPECT_TRUE(run_pipeline(nullptr, "", parens(p)).converts);
    EXPECT_TRUE(run_pipeline(nullptr, "", nots(n)).converts);
    EXPECT_TRUE(run_pipeline(nullptr, "", brackets(b)).converts);
    // One deeper is refused with a message, not a crash.
    EXPECT_EQ(run_pipeline(nullptr, "", parens(p + 1)).code, KOLM_ERROR_CONTENT_PARSE_FAILED);
    // 65536 levels that are never closed: the parser must give up on the nesting itself.
    EXPECT_EQ(run_pipeline(nullptr, "", repeat("not(", 1 << 16)).code, KOLM_ERROR_CONTENT_PARSE_FAILED);
  });
}

TEST(DeepInput, LongTopicsAndMegabyteTexts) {
  on_small_stack([] {
    // 20001 levels convert here, while the path of about 175000 levels further down is too
    // complex. The two cases bracket the limit without naming it.
    std::string levels = "tns1:a" + repeat("/b", 20000);
    EXPECT_TRUE(run_pipeline(KOLM_DIALECT_CONCRETE, levels, "").converts);
    EXPECT_TRUE(run_pipeline(KOLM_DIALECT_CONCRETE_SET, levels + "//.", kTerm).converts);
    std::string alternatives = "tns1:a/b" + repeat("|tns1:a/c", 5000);
    EXPECT_TRUE(run_pipeline(KOLM_DIALECT_CONCRETE_SET, alternatives, kTerm).converts);

    const size_t mib = 1 << 20;
    // Every text grows until it reaches 1 MiB. kTerm has 47 bytes, so wide_or ends up with about
    // 20000 terms, each of them a conjunction of its own.
    std::string wide_and = kTerm, wide_or = kTerm, path = "tns1:x";
    while (wide_and.size() < mib) wide_and += " and " + kTerm;
    while (wide_or.size() < mib) wide_or += " or " + kTerm;
    while (path.size() < mib) path += "/level";
    // Each addition has 9 bytes, which gives about 116000 alternatives, against the 5001 accepted
    // above.
    std::string many_alternatives = "tns1:x";
    while (many_alternatives.size() < mib) many_alternatives += "|tns1:y/z";
    EXPECT_EQ(run_pipeline(nullptr, "", wide_and).code, -1);  // one conjunction
    EXPECT_EQ(run_pipeline(nullptr, "", wide_or).code, KOLM_ERROR_FILTER_TOO_COMPLEX);
    EXPECT_EQ(run_pipeline(KOLM_DIALECT_CONCRETE_SET, path, "").code, KOLM_ERROR_FILTER_TOO_COMPLEX);
    EXPECT_EQ(run_pipeline(KOLM_DIALECT_CONCRETE_SET, many_alternatives, "").code, KOLM_ERROR_FILTER_TOO_COMPLEX);
    // Garbage of the same size is refused quickly.
    EXPECT_EQ(run_pipeline(KOLM_DIALECT_CONCRETE_SET, std::string(mib, '\x80'), "").code,
              KOLM_ERROR_TOPIC_PARSE_FAILED);
    // A megabyte of open parentheses has to end in a parse error, not in a stack overflow.
    EXPECT_EQ(run_pipeline(nullptr, "", std::string(mib, '(')).code, KOLM_ERROR_CONTENT_PARSE_FAILED);
  });
}

}  // namespace
