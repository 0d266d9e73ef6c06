// SPDX-License-Identifier: LGPL-2.1-or-later
// A whole filter through kolm.h. The input is a list of records separated by
// the byte 0x1E; the first byte of a record picks what it is:
//   bit 0      topic expression (0) or message content (1)
//   bits 1-2   dialect: the two of its kind, none, or an unknown one
//   bits 3-4   ONVIF prefix: tns1, none, empty, onvif
//   bits 5-6   vendor prefix: tv, none, tns1, velk
// and the rest is its text. Checked on every input:
//   - converting and writing URL parameters agree on which record fails;
//   - a filter that converts, written as URL parameters and read back,
//     converts too;
//   - a hint for a refused filter is one line;
//   - nothing leaks (under the leak checker).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/hostile_seeds.h"
#include "kolm.h"

namespace {

struct Record {
  uint8_t selector;
  std::string text;
};

std::vector<Record> split(const uint8_t *data, size_t size) {
  std::vector<Record> records;
  std::string input(reinterpret_cast<const char *>(data), size);
  size_t start = 0;
  while (start < input.size() && records.size() < 64) {
    size_t end = input.find('\x1e', start);
    if (end == std::string::npos) end = input.size();
    if (end > start) {
      std::string piece = input.substr(start, end - start);
      records.push_back({static_cast<uint8_t>(piece[0]), std::string(piece.c_str() + 1)});
    }
    start = end + 1;
  }
  return records;
}

KolmFilter *build(const std::vector<Record> &records) {
  static const char *const topic_dialects[] = {KOLM_DIALECT_CONCRETE_SET, KOLM_DIALECT_CONCRETE, nullptr,
                                               "http://www.onvif.org/ver10/tev/topicExpression/concreteset"};
  static const char *const content_dialects[] = {KOLM_DIALECT_ITEM_FILTER, KOLM_DIALECT_ITEM_FILTER_URLENCODED,
                                                 nullptr, ""};
  static const char *const onvif_prefixes[] = {"tns1", nullptr, "", "onvif"};
  static const char *const vendor_prefixes[] = {"tv", nullptr, "tns1", "velk"};
  KolmFilter *filter = kolm_filter_new();
  for (const Record &r : records) {
    int dialect = (r.selector >> 1) & 3;
    if (r.selector & 1)
      kolm_filter_add_message_content(filter, content_dialects[dialect], r.text.c_str());
    else
      kolm_filter_add_topic_expression(filter, onvif_prefixes[(r.selector >> 3) & 3],
                                       vendor_prefixes[(r.selector >> 5) & 3], topic_dialects[dialect],
                                       r.text.c_str());
  }
  return filter;
}

bool is_parse_error(const GError *e) { return e && e->code <= KOLM_ERROR_CONTENT_PARSE_FAILED; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<Record> records = split(data, size);

  KolmFilter *converted = build(records);
  SubscribeExpression *expression = nullptr;
  GError *convert_error = nullptr;
  bool converts = kolm_filter_to_subscription(converted, &expression, &convert_error);

  KolmFilter *written = build(records);
  gchar *params = nullptr;
  GError *write_error = nullptr;
  bool writes = kolm_filter_to_url_params(written, &params, &write_error);

  // Writing tests no match and no complexity: it fails exactly when a
  // record fails to parse, and then with the same error as converting.
  if (writes == is_parse_error(convert_error)) abort();
  if (!writes && (write_error->code != convert_error->code ||
                  strcmp(write_error->message, convert_error->message) != 0))
    abort();

  // A hint, when there is one, is one line about the error given.
  for (auto [filter, error] : {std::pair{converted, convert_error}, std::pair{written, write_error}}) {
    if (!error) continue;
    gchar *hint = kolm_filter_explain_error(filter, error);
    if (hint && strchr(hint, '\n')) abort();
    g_free(hint);
  }

  if (converts) {
    std::string text(params);
    std::string topic, content;
    bool has_topic = false, has_content = false;
    size_t amp = text.find('&');
    for (const std::string &pair : {text.substr(0, amp), amp == std::string::npos ? "" : text.substr(amp + 1)}) {
      if (pair.rfind("eventtopic=", 0) == 0) {
        topic = pair.substr(11);
        has_topic = true;
      } else if (pair.rfind("eventcontent=", 0) == 0) {
        content = pair.substr(13);
        has_content = true;
      }
    }
    SubscribeExpression *read_back = nullptr;
    GError *read_error = nullptr;
    if (!kolm_url_params_to_subscription(has_topic ? topic.c_str() : nullptr, has_content ? content.c_str() : nullptr,
                                         &read_back, &read_error)) {
      fprintf(stderr, "converted filter does not read back from %s: %s\n", params, read_error->message);
      abort();
    }
    subscribe_expression_free(read_back);
    subscribe_expression_free(expression);
  }

  g_clear_error(&convert_error);
  g_clear_error(&write_error);
  g_free(params);
  kolm_filter_free(converted);
  kolm_filter_free(written);
  return 0;
}

extern "C" void kolm_fuzz_replay_generated(int (*run)(const uint8_t *, size_t)) {
  using namespace kolm::fuzz;
  // Records: 0x00 a ConcreteSet topic (prefix tns1, vendor tv), 0x02 a
  // Concrete one, 0x01 an ItemFilter content. Past the limits, with a
  // record that does not parse after it, and at the limits.
  const std::string sep = "\x1e";
  std::string alternatives = std::string(1, '\0') + fill("tns1:a", "|", kHostileSize);
  std::string path = "\x02tns1:a/" + fill("b", "/", kHostileSize);
  std::string terms = "\x01" + fill(term(), " and ", kHostileSize);
  run_text(run, alternatives);
  run_text(run, alternatives + sep + std::string(1, '\0') + "tns1:a/");
  run_text(run, path + sep + "\x01boolean(");
  run_text(run, terms + sep + "\x01x");
  run_text(run, "\x02tns1:a/" + repeat("b", "/", 99998));
  run_text(run, std::string(1, '\0') + repeat("tns1:a", "|", 100) + sep + std::string(1, '\0') +
                    repeat("tns1:a", "|", 50) + sep + "\x01" + repeat(term(), " or ", 2));
}
