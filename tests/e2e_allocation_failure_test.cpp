// SPDX-License-Identifier: LGPL-2.1-or-later
// When C++ allocation fails inside the library, the process ends there: no
// exception reaches the caller of kolm.h, who may be C and could not catch
// it. operator new is replaced so that it throws once armed; every exported
// call that allocates on behalf of its input must then end the process
// (std::terminate) rather than return or throw. (URL writing, the adding
// calls and the topic strings make no C++ allocation: no row for them.)
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "kolm.h"
#include "standin.h"

namespace {

std::atomic<bool> fail_new{false};

void *allocate(std::size_t size) {
  if (fail_new.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (void *p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void *operator new(std::size_t size) { return allocate(size); }
void *operator new[](std::size_t size) { return allocate(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr char kTopic[] = "tns1:RuleEngine/CellMotionDetector/Motion|tns1:Device//.";
constexpr char kContent[] =
    "boolean(//SimpleItem[@Name=\"IsMotion\" and @Value=\"true\"]) or "
    "not(boolean(//SimpleItem[@Name=\"Rule\"]))";

KolmFilter *motion_filter() {
  KolmFilter *filter = kolm_filter_new();
  kolm_filter_add_topic_expression(filter, "tns1", nullptr, KOLM_DIALECT_CONCRETE_SET, kTopic);
  kolm_filter_add_message_content(filter, KOLM_DIALECT_ITEM_FILTER, kContent);
  return filter;
}

struct Row {
  const char *name;
  std::function<void()> call;  // made ready before arming, called armed
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

// Each row prepares its input, arms the failure and makes one call.
const Row kRows[] = {
    {"to_subscription",
     [] {
       KolmFilter *f = motion_filter();
       SubscribeExpression *x = nullptr;
       fail_new = true;
       kolm_filter_to_subscription(f, &x, nullptr);
     }},
    {"check",
     [] {
       KolmFilter *f = motion_filter();
       fail_new = true;
       kolm_filter_check(f, nullptr);
     }},
    {"url_params_to_subscription",
     [] {
       fail_new = true;
       kolm_url_params_to_subscription("onvif:a|onvif:b,onvif:c", "boolean%28%2F%2FSimpleItem%5B%40Name%3D%22a%22%5D%29",
                                       nullptr, nullptr);
     }},
    {"explain_error",
     [] {
       // Too complex: the hint converts the filter again to be sure.
       KolmFilter *f = motion_filter();
       std::string pairs;
       for (int i = 0; i < 14; ++i)
         pairs += std::string(i ? " and " : "") +
                  "(boolean(//SimpleItem[@Name=\"a\"]) or boolean(//SimpleItem[@Name=\"b\"]))";
       kolm_filter_add_message_content(f, KOLM_DIALECT_ITEM_FILTER, pairs.c_str());
       GError *error = nullptr;
       kolm_filter_check(f, &error);
       fail_new = true;
       kolm_filter_explain_error(f, error);
     }},
    {"get_normal_form",
     [] {
       KolmFilter *f = motion_filter();
       kolm_filter_check(f, nullptr);
       fail_new = true;
       kolm_filter_get_normal_form(f);
     }},
    {"event_serializer_handle_property",
     [] {
       KolmEventSerializer *serializer = kolm_event_serializer_new();
       Event *e = event_new();
       event_add_item(e, "topic0", "Device", "tns1");
       event_add_item(e, "Port", "1", nullptr);
       event_set_property(e, TRUE);
       fail_new = true;
       kolm_event_serializer_handle_property(serializer, e);
     }},
};

class AllocationFailure : public ::testing::TestWithParam<Row> {};

TEST_P(AllocationFailure, EndsTheProcessInsideTheCall) {
  const Row &row = GetParam();
  // An exception leaving the call would be caught by the death test and
  // reported as such; a call that returns fails to die.
  EXPECT_DEATH(row.call(), "terminate called after throwing an instance of 'std::bad_alloc'");
}

INSTANTIATE_TEST_SUITE_P(Exported, AllocationFailure, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
