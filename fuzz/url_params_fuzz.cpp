// SPDX-License-Identifier: LGPL-2.1-or-later
// kolm_url_params_to_subscription on any pair of parameter values. The
// input is "TOPIC&CONTENT"; without "&" it is the topic value alone.
#include <cstdint>
#include <string>

#include "fuzz/hostile_seeds.h"
#include "kolm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string input(reinterpret_cast<const char *>(data), size);
  input = input.c_str();
  size_t amp = input.find('&');
  std::string topic = input.substr(0, amp);
  std::string content = amp == std::string::npos ? std::string() : input.substr(amp + 1);

  SubscribeExpression *expression = nullptr;
  GError *error = nullptr;
  if (kolm_url_params_to_subscription(topic.c_str(), amp == std::string::npos ? nullptr : content.c_str(),
                                      &expression, &error))
    subscribe_expression_free(expression);
  else
    g_error_free(error);
  return 0;
}

extern "C" void kolm_fuzz_replay_generated(int (*run)(const uint8_t *, size_t)) {
  using namespace kolm::fuzz;
  // One-test records at and one past the limit of tests, then with a bad
  // last record, and topics with a content filter hiding text behind %00.
  run_text(run, repeat("onvif:a//.", ",", 100000));
  run_text(run, repeat("onvif:a//.", ",", 100001));
  run_text(run, repeat("onvif:a//.", ",", 100001) + ",");
  run_text(run, fill("onvif:a", ",", kHostileSize) + "&" + term() + "%00)))");
  run_text(run, fill("onvif:a|onvif:b", ",", 64) + "&" + term());
}
