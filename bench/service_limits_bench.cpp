// SPDX-License-Identifier: LGPL-2.1-or-later
// The cost of the bounds that hold before libxml2 and json-glib see a
// request: the widest SOAP document still accepted, the pre-scan refusing
// one far wider, JSON whose nesting a comment would hide, and the heap
// after requests full of names never seen before.
#include <benchmark/benchmark.h>
#include <malloc.h>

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

// Requests of names never seen before, one after another: the reader's
// parser keeps a dictionary of names between documents and is replaced
// once it holds 64 KiB, so the heap stays where one request leaves it.
// heap_growth_KiB: the heap after 2000 such requests (7 KiB of fresh
// names each, 14 MiB in all) minus the heap after the first.
void FreshNamesEachRequest(benchmark::State &state) {
  auto document = [](int n) {
    std::string names;
    for (int i = 0; i < 150; ++i)
      names += "<n" + std::to_string(n) + "x" + std::to_string(i) + std::string(40, 'a') + "/>";
    return kOpen + names + kClose;
  };
  size_t after_first = 0, after_all = 0;
  for (auto _ : state) {
    for (int n = 0; n < 2000; ++n) {
      std::string xml = document(n);
      ReadResult r = soap_read_request(xml.data(), xml.size());
      if (std::holds_alternative<Fault>(r)) state.SkipWithError("refused");
      if (n == 0) after_first = mallinfo2().uordblks;
    }
    after_all = mallinfo2().uordblks;
  }
  state.counters["heap_growth_KiB"] = (static_cast<double>(after_all) - static_cast<double>(after_first)) / 1024;
}
BENCHMARK(FreshNamesEachRequest)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
