// SPDX-License-Identifier: LGPL-2.1-or-later
// The cost of the bounds that hold before libxml2 and json-glib see a
// request: the widest SOAP document still accepted, the pre-scan refusing
// one far wider, and JSON whose nesting a comment would hide.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "service/event_json.h"
#include "service/soap_reader.h"

namespace {

using namespace kolm::service;

std::string repeat(const std::string &s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string attributes(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += " a" + std::to_string(i) + "=\"v\"";
  return out;
}

const std::string kOpen =
    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\"><s:Body><tev:GetEventProperties>";
const std::string kClose = "</tev:GetEventProperties></s:Body></s:Envelope>";

void read(benchmark::State &state, const std::string &xml, bool accepted = true) {
  ReadResult first = soap_read_request(xml.data(), xml.size());
  if (std::holds_alternative<Fault>(first) == accepted) {
    state.SkipWithError(accepted ? "refused" : "accepted");
    return;
  }
  for (auto _ : state) {
    ReadResult r = soap_read_request(xml.data(), xml.size());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(xml.size()));
}

// About 1 MiB of elements with 64 attributes each: accepted and parsed.
void WidestAccepted(benchmark::State &state) {
  read(state, kOpen + repeat("<x" + attributes(64) + "/>", 1800) + kClose);
}
BENCHMARK(WidestAccepted)->Unit(benchmark::kMillisecond);

// 10000 elements 32 deep in turns: accepted.
void DeepAndManyAccepted(benchmark::State &state) {
  read(state, kOpen + repeat(repeat("<x>", 29) + repeat("</x>", 29), 340) + kClose);
}
BENCHMARK(DeepAndManyAccepted)->Unit(benchmark::kMillisecond);

// One element with 40000 attributes: refused by the pre-scan (libxml2 took
// 4.9 s on it).
void ManyAttributesRefused(benchmark::State &state) {
  read(state, kOpen + "<x" + attributes(40000) + "/>" + kClose, false);
}
BENCHMARK(ManyAttributesRefused)->Unit(benchmark::kMillisecond);

// 100000 brackets between two comments with quotes: refused by the scan.
void HiddenNestingRefused(benchmark::State &state) {
  std::string json = "/* \" */" + repeat("[", 100000) + repeat("]", 100000) + "/* \" */";
  for (auto _ : state) {
    std::vector<EventPtr> events;
    std::string message;
    benchmark::DoNotOptimize(events_from_json(json.data(), json.size(), events, message));
  }
}
BENCHMARK(HiddenNestingRefused)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
