// SPDX-License-Identifier: LGPL-2.1-or-later
// The SOAP reader and writer of the event service's HTTP path, beside
// libxml2 alone in the same run.
//
//   Read/clock, Read/pull_point:  soap_read_request on GetSystemDateAndTime
//                       (what bench/eventd-speed sends) and on a
//                       CreatePullPointSubscription with a topic filter.
//   LibxmlRead/...:     the floor: xmlReadMemory and xmlFreeDoc of the same
//                       bytes, a fresh parser each time, as the bare libsoup
//                       server of bench/eventd-speed --parse does.
//   WriteClock:         the GetSystemDateAndTime answer, envelope included.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <string>

#include "service/names.h"
#include "service/operations.h"
#include "service/reply.h"
#include "service/responses.h"
#include "service/soap_reader.h"
#include "service/soap_writer.h"

using namespace kolm::service;

namespace {

std::string envelope(const std::string &body) {
  return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
         "xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\" "
         "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><s:Body>" +
         body + "</s:Body></s:Envelope>";
}

const std::string &request(int which) {
  static const std::string clock = envelope("<tds:GetSystemDateAndTime/>");
  static const std::string pull_point = envelope(
      "<tev:CreatePullPointSubscription><tev:Filter>"
      "<wsnt:TopicExpression Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\" "
      "xmlns:tns1=\"http://www.onvif.org/ver10/topics\">tns1:RuleEngine//.</wsnt:TopicExpression>"
      "</tev:Filter><tev:InitialTerminationTime>PT600S</tev:InitialTerminationTime>"
      "</tev:CreatePullPointSubscription>");
  return which == 0 ? clock : pull_point;
}

void label(benchmark::State &state) { state.SetLabel(state.range(0) == 0 ? "clock" : "pull_point"); }

void Read(benchmark::State &state) {
  const std::string &xml = request(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ReadResult r = soap_read_request(xml.data(), xml.size());
    if (!std::holds_alternative<Request>(r)) state.SkipWithError("the request was refused");
    benchmark::DoNotOptimize(r);
  }
  label(state);
}
BENCHMARK(Read)->Arg(0)->Arg(1);

void LibxmlRead(benchmark::State &state) {
  const std::string &xml = request(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    xmlDoc *doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOCDATA);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
  label(state);
}
BENCHMARK(LibxmlRead)->Arg(0)->Arg(1);

void WriteClock(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(soap_envelope(response_system_date_and_time(now_us()),
                                           response_action(Operation::GetSystemDateAndTime), ""));
}
BENCHMARK(WriteClock);

}  // namespace

BENCHMARK_MAIN();
