// SPDX-License-Identifier: LGPL-2.1-or-later
// kolm_url_params_to_subscription on any pair of parameter values, and a
// filter made of them with kolm_filter_add_url_params. The input is
// "TOPIC&CONTENT"; without "&" it is the topic value alone.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/hostile_seeds.h"
#include "kolm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string input(reinterpret_cast<const char *>(data), size);
  input = input.c_str();
  size_t amp = input.find('&');
  std::string topic = input.substr(0, amp);
  std::string content = amp == std::string::npos ? std::string() : input.substr(amp + 1);

  const char *content_value = amp == std::string::npos ? nullptr : content.c_str();
  SubscribeExpression *expression = nullptr;
  GError *error = nullptr;
  bool converts = kolm_url_params_to_subscription(topic.c_str(), content_value, &expression, &error);
  if (converts) subscribe_expression_free(expression);

  // The same values added to a filter, whose records are made as needed:
  // the same verdict, then every other use of the filter.
  KolmFilter *filter = kolm_filter_new();
  kolm_filter_add_url_params(filter, topic.c_str(), content_value);
  GError *own = nullptr;
  bool checks = kolm_filter_check(filter, &own);
  if (checks != converts) abort();
  if (!checks) {
    if (own->code != error->code || strcmp(own->message, error->message) != 0) abort();
    g_free(kolm_filter_explain_error(filter, own));
    g_error_free(own);
  }
  gchar *params = nullptr;
  if (kolm_filter_to_url_params(filter, &params, nullptr)) g_free(params);
  g_free(kolm_filter_get_normal_form(filter));
  for (guint i = 0; kolm_filter_get_record(filter, i, nullptr, nullptr, nullptr, nullptr); ++i) {
  }
  kolm_filter_free(filter);
  if (error) g_error_free(error);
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
