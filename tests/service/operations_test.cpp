// SPDX-License-Identifier: LGPL-2.1-or-later
// The table of SOAP operations: every row complete, every element read back
// as its row's operation, and the path families.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "service/operations.h"
#include "service/soap_reader.h"

namespace kolm::service {
namespace {

TEST(Operations, EveryRowIsCompleteAndReadBackAsItself) {
  std::set<std::pair<std::string, std::string>> elements;
  for (const OperationRow &row : operation_rows()) {
    SCOPED_TRACE(row.local);
    EXPECT_NE(row.handler, nullptr);
    ASSERT_NE(row.action, nullptr);
    EXPECT_TRUE(std::string(row.action).starts_with("http://")) << row.action;
    EXPECT_TRUE(std::string(row.action).ends_with("Response")) << row.action;
    EXPECT_TRUE(elements.emplace(row.name_space, row.local).second) << "element listed twice";
    EXPECT_EQ(&operation_row(row.op), &row);
    EXPECT_EQ(find_operation(row.name_space, row.local), &row);

    // The reader names the same operation; one that needs parameters may
    // fault for their absence, never as an unknown operation.
    std::string doc = std::string("<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body><o:") +
                      row.local + " xmlns:o=\"" + row.name_space + "\"/></s:Body></s:Envelope>";
    ReadResult r = soap_read_request(doc.data(), doc.size());
    if (auto *req = std::get_if<Request>(&r))
      EXPECT_EQ(req->operation, row.op);
    else
      EXPECT_NE(std::get<Fault>(r).subcode, "ActionNotSupported") << std::get<Fault>(r).reason;
  }
  EXPECT_EQ(find_operation("http://www.onvif.org/ver10/device/wsdl", "Subscribe"), nullptr);
}

TEST(Operations, ServedAtItsFamilysPathOnly) {
  struct Case {
    Family family;
    const char *path;
    bool served;
  } cases[] = {
      {Family::Device, "/onvif/device_service", true},
      {Family::Device, "/onvif/device_service/", false},
      {Family::Device, "/onvif/event_service", false},
      {Family::Event, "/onvif/event_service", true},
      {Family::Media, "/onvif/media_service", true},
      {Family::Media, "/onvif/device_service", false},
      {Family::Subscription, "/onvif/subscription/abc", true},
      {Family::Subscription, "/onvif/subscription", false},
      {Family::Subscription, "/onvif/event_service", false},
  };
  for (const Case &c : cases) EXPECT_EQ(served_at(c.family, c.path), c.served) << c.path;
}

}  // namespace
}  // namespace kolm::service
