// SPDX-License-Identifier: LGPL-2.1-or-later
// Independent filters converted on 8 threads at once. This is the first
// thing the process does with the library, so the one-time work (type
// registration, compiled patterns) races too.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"

namespace {

struct Result {
  std::string log;
  std::string params;
  bool ok = false;
};

Result convert(int n) {
  std::string level = "Level" + std::to_string(n);
  std::string topic = "tns1:RuleEngine/CellMotionDetector/Motion|tv:Custom/" + level + "//.";
  std::string content = "boolean(//SimpleItem[@Name=\"IsMotion\" and @Value=\"true\"]) or "
                        "not(boolean(//SimpleItem[@Value=\"" + level + "\"]))";
  Result r;
  KolmFilter *filter = kolm_filter_new();
  kolm_filter_add_topic_expression(filter, "tns1", "tv", KOLM_DIALECT_CONCRETE_SET, topic.c_str());
  kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER, content.c_str());
  SubscribeExpression *x = nullptr;
  gchar *params = nullptr;
  r.ok = kolm_filter_to_subscription(filter, &x, nullptr) && kolm_filter_to_url_params(filter, &params, nullptr);
  if (x) {
    r.log = kolm::test::call_log(x);
    subscribe_expression_free(x);
  }
  if (params) r.params = params;
  g_free(params);
  kolm_filter_free(filter);
  return r;
}

TEST(Concurrency, EightThreadsConvertAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  std::vector<std::vector<Result>> results(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) results[t].push_back(convert(t * kRounds + i));
    });
  }
  for (auto &thread : threads) thread.join();
  // Every result equals the same conversion made alone afterwards.
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kRounds; ++i) {
      Result alone = convert(t * kRounds + i);
      ASSERT_TRUE(alone.ok);
      EXPECT_TRUE(results[t][i].ok);
      EXPECT_EQ(results[t][i].log, alone.log);
      EXPECT_EQ(results[t][i].params, alone.params);
    }
  }
}

}  // namespace
