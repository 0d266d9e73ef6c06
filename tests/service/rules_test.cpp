// SPDX-License-Identifier: LGPL-2.1-or-later
// The rules the endpoints share: topic level keys, loopback hosts and the
// filter of a URL query.
#include <gtest/gtest.h>

#include "service/rules.h"

namespace kolm::service {
namespace {

// The whole key has to match, case included: "topic99" passes, while a third digit, a trailing
// letter, a space or a capital T turns it down.
TEST(Rules, TopicLevelKeysAreTopicAndOneOrTwoDigits) {
  struct Case {
    const char *key;
    bool level;
  } cases[] = {
      {"topic0", true}, {"topic9", true},    {"topic10", true},  {"topic99", true},
      {"topic", false}, {"topic100", false}, {"topic1x", false}, {"topicx1", false},
      {"Topic1", false}, {"xtopic1", false}, {"topic 1", false}, {"", false},
  };
  for (const Case &c : cases) EXPECT_EQ(is_topic_level_key(c.key), c.level) << c.key;
}

TEST(Rules, LoopbackHosts) {
  struct Case {
    const char *host;
    bool loopback;
  } cases[] = {
      {"localhost", true},       {"LocalHost", true},         {"127.0.0.1", true},
      {"127.255.0.9", true},     {"::1", true},               {"::ffff:127.0.0.1", true},
      {"::ffff:127.3.2.1", true}, {"::ffff:192.0.2.1", false}, {"192.0.2.1", false},
      {"::", false},             {"0.0.0.0", false},          {"localhost.example", false},
      {"", false},
  };
  for (const Case &c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}

TEST(Rules, FilterQueryKeepsValuesEncodedAndTheRestInOrder) {
  // The empty piece between the two ampersands is dropped, the second eventtopic replaces the
  // first, and "event" is no filter key although it begins like one.
  FilterQuery q = split_filter_query("eventtopic=tns1%3AA&&x=1&eventcontent=a%3Db&eventtopic=B&event=e");
  EXPECT_EQ(q.topic, "B");
  EXPECT_EQ(q.content, "a%3Db");
  EXPECT_EQ(q.others, (std::vector<std::string>{"x=1", "event=e"}));
  FilterQuery none = split_filter_query(nullptr);
  EXPECT_FALSE(none.topic || none.content);
  EXPECT_TRUE(none.others.empty());
  // An empty value still counts as given, unlike the null query above, which leaves the topic
  // unset.
  EXPECT_EQ(split_filter_query("eventtopic=").topic, "");
}

}  // namespace
}  // namespace kolm::service
