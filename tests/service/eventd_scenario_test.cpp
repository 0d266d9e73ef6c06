// SPDX-License-Identifier: LGPL-2.1-or-later
// Scenarios: a timeline's events reach a pull point in order and on time,
// repeat as told, storms fire as many events as asked, and a malformed
// scenario is refused with the line at fault.
#include "eventd_harness.h"

namespace eventd_test {
namespace {

constexpr char kCrossed[] = "tns1:RuleEngine/LineDetector/Crossed";

// A line crossing carrying its name as ObjectId, so that each message tells
// which event it was.
std::string crossing(const std::string &name) {
  // The name is pasted into the JSON unescaped, so it must hold no quote or backslash.
  return std::string("{\"topic\":\"") + kCrossed + "\",\"data\":{\"ObjectId\":\"" + name + "\"}}";
}

// One pulled message reduced to what the scenarios check: which event it was and when the service
// stamped it.
struct Arrival {
  std::string name;
  int64_t at_ms;  // the message's UtcTime, from the moment the scenario was posted
};

// Reads the reply by text search instead of parsing it. A UtcTime attribute opens a message, and
// the first ObjectId item after it is taken as that message's name. The events must therefore
// carry an ObjectId, and UtcTime must come before it; a message without one would take the name of
// the next.
std::vector<Arrival> arrivals(const std::string &xml, int64_t t0_us) {
  std::vector<Arrival> out;
  const std::string utc = "UtcTime=\"", value = "Name=\"ObjectId\" Value=\"";
  for (size_t at = xml.find(utc); at != std::string::npos; at = xml.find(utc, at + 1)) {
    size_t start = at + utc.size();
    std::string stamp = xml.substr(start, xml.find('"', start) - start);
    // With no default time zone given, GLib returns null for a stamp that has no offset or Z, so
    // such a stamp fails the expectation below and is skipped.
    GDateTime *t = g_date_time_new_from_iso8601(stamp.c_str(), nullptr);
    EXPECT_TRUE(t) << stamp;
    if (!t) continue;
    // The Unix time holds whole seconds, so the microseconds are added back. Without them events
    // at 0.25 s and 0.35 s could not be told apart.
    int64_t us = g_date_time_to_unix(t) * 1000000 + g_date_time_get_microsecond(t);
    g_date_time_unref(t);
    size_t v = xml.find(value, start);
    EXPECT_NE(v, std::string::npos);
    if (v == std::string::npos) continue;
    v += value.size();
    // The division drops what is below a millisecond: 250400 us after t0_us becomes 250.
    out.push_back({xml.substr(v, xml.find('"', v) - v), (us - t0_us) / 1000});
  }
  return out;
}

class Scenario : public Eventd {
 protected:
  // The reply is returned unchecked, because the same call serves scenarios that must play and
  // scenarios that must be refused.
  Reply play(const std::string &json) {
    return send(session_, "POST", base_ + "/kolm/scenario", json, "application/json");
  }

  // Pulls until n messages came or the deadline passed.
  std::vector<Arrival> collect(const std::string &path, size_t n, int64_t t0_us, int seconds = 10) {
    std::vector<Arrival> got;
    // The deadline runs on the monotonic clock, which a change of the system time does not move.
    // t0_us is wall-clock time instead, since it is compared with UtcTime.
    int64_t deadline = g_get_monotonic_time() + int64_t{seconds} * 1000000;
    // The deadline is looked at between pulls, so a last pull that waits its full second can
    // overrun it by about that much.
    while (got.size() < n && g_get_monotonic_time() < deadline) {
      Reply r = soap(path, pull_messages("PT1S", 100));
      EXPECT_EQ(r.status, 200u) << r.body;
      for (auto &a : arrivals(r.body, t0_us)) got.push_back(a);
    }
    // Can hold more than n, since a pulled batch is kept whole, or fewer when time ran out.
    // Callers must check the size.
    return got;
  }
};

TEST_F(Scenario, TimelineArrivesInOrderOnTimeAndRepeatsAsTold) {
  start();
  // Subscribed before the scenario is posted, so that the event at 0.1 s finds a queue to go to.
  std::string path = subscribe();
  // Played twice: A at 0.1 s, B1 at 0.25 s and B2 at 0.35 s (a step fired
  // twice, 0.1 s apart, its events taken in turn); the second round starts
  // where the first ended.
  std::string scenario = "{\"repeat\": 2, \"timeline\": [\n"
                         "  {\"delay\": 0.1, \"event\": " + crossing("A") + "},\n"
                         "  {\"delay\": 0.15, \"event\": [" + crossing("B1") + ", " + crossing("B2") +
                         "], \"repeat\": 2, \"period\": 0.1}]}";
  // Taken before the request goes out, so the time the post itself takes counts as lateness and
  // can't make an event look early.
  int64_t t0 = g_get_real_time();
  Reply r = play(scenario);
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_TRUE(r.has("\"playing\" : true")) << r.body;

  std::vector<Arrival> got = collect(path, 6, t0);
  // A delay counts from the end of the step before: B1 at 100 + 150 = 250, B2 at 250 + 100 = 350.
  // The first round ends there, so the second adds 350 to each: 450, 600, 700.
  const std::vector<std::pair<std::string, int64_t>> expected = {
      {"A", 100}, {"B1", 250}, {"B2", 350}, {"A", 450}, {"B1", 600}, {"B2", 700}};
  // Must stop the test on a mismatch, because the loop indexes got by the size of expected.
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(got[i].name, expected[i].first) << "message " << i;
    // Never early (UtcTime keeps milliseconds); late at most by what a
    // loaded machine or a sanitizer costs.
    EXPECT_GE(got[i].at_ms, expected[i].second - 1) << got[i].name << " " << i;
    EXPECT_LE(got[i].at_ms, expected[i].second + 400) << got[i].name << " " << i;
  }
  // Then it stops by itself: nothing more comes.
  Reply after = soap(path, pull_messages("PT0.5S", 100));
  EXPECT_EQ(count(after.body, "UtcTime="), 0u) << after.body;
  Reply status = get("/kolm/scenario");
  EXPECT_TRUE(status.has("\"playing\" : false")) << status.body;
  // Two rounds of one A and two firings of the B step: 2 * (1 + 2) = 6.
  EXPECT_TRUE(status.has("\"fired\" : 6")) << status.body;
}

TEST_F(Scenario, StormFiresTheRateForItsDurationAndStops) {
  // The storm makes 400 * 0.5 = 200 events while a pull here asks for at most 100. The queue is
  // set well above 200 so that a slow reader does not lose some to the queue bound.
  start({"--queue", "1000"});
  std::string path = subscribe();
  int64_t t0 = g_get_real_time();
  Reply r = play("{\"timeline\": [{\"event\": " + crossing("S") + ", \"storm\": 400, \"duration\": 0.5}]}");
  ASSERT_EQ(r.status, 200u) << r.body;
  std::vector<Arrival> got = collect(path, 200, t0);
  EXPECT_EQ(got.size(), 200u);
  // front() and back() need an element. Evenly spaced at 400 a second, 200 events lie 2.5 ms apart
  // and span 199 * 2.5 = 497.5 ms, so the 450 below leaves some slack.
  ASSERT_FALSE(got.empty());
  // Spread over the half second, not fired at once.
  EXPECT_GE(got.back().at_ms - got.front().at_ms, 450);
  Reply after = soap(path, pull_messages("PT0.3S", 100));
  EXPECT_EQ(count(after.body, "UtcTime="), 0u);
}

// However a timeline is written, it fires at most 100000 events a second:
// here a round of 500 steps without delay lasts a microsecond.
TEST_F(Scenario, NoTimelineFiresFasterThanTheBound) {
  start();
  std::string steps;
  for (int i = 0; i < 500; ++i) steps += "{\"event\": " + crossing("D") + "},";
  ASSERT_EQ(play("{\"repeat\": 0, \"timeline\": [" + steps + "{\"delay\": 0.000001, \"event\": " +
                 crossing("D") + "}]}").status,
            200u);
  auto fired = [this] {
    std::string body = get("/kolm/scenario").body;
    size_t at = body.find("\"fired\" : ");
    return at == std::string::npos ? -1.0 : std::stod(body.substr(at + 10));
  };
  int64_t t0 = g_get_monotonic_time();
  double before = fired();
  g_usleep(500000);
  double after = fired();
  double seconds = static_cast<double>(g_get_monotonic_time() - t0) / 1e6;
  ASSERT_GE(before, 0);
  EXPECT_GT(after, before);
  // One main-loop turn's worth (2000) of slack for events already due.
  EXPECT_LE(after - before, 100000 * seconds + 2000) << "in " << seconds << " s";
}

TEST_F(Scenario, PostingAnotherScenarioReplacesAndDeleteStops) {
  start();
  std::string path = subscribe();
  // A period without a repeat has no end of its own, so "old" would keep arriving if the second
  // post did not replace it.
  ASSERT_EQ(play("{\"timeline\": [{\"event\": " + crossing("old") + ", \"period\": 0.05}]}").status, 200u);
  ASSERT_EQ(play("{\"timeline\": [{\"event\": " + crossing("new") + ", \"period\": 0.05}]}").status, 200u);
  soap(path, pull_messages("PT0S", 1000));  // what came before the second took over
  // The start time passed here just fills at_ms, which this test does not look at.
  std::vector<Arrival> got = collect(path, 3, g_get_real_time());
  ASSERT_GE(got.size(), 3u);
  for (const auto &a : got) EXPECT_EQ(a.name, "new");
  Reply stopped = send(session_, "DELETE", base_ + "/kolm/scenario", "", nullptr);
  EXPECT_TRUE(stopped.has("\"playing\" : false")) << stopped.body;
  // Empties the queue of events fired before the DELETE, so that the next pull can see nothing but
  // events fired after it.
  soap(path, pull_messages("PT0S", 1000));
  Reply after = soap(path, pull_messages("PT0.3S", 100));
  EXPECT_EQ(count(after.body, "UtcTime="), 0u);
}

TEST_F(Scenario, MalformedScenariosAreRefusedNamingTheLine) {
  start();
  const std::string event = "{\"topic\": \"tns1:RuleEngine/LineDetector/Crossed\"}";
  const struct {
    std::string text;
    std::string says;
  } cases[] = {
      {"{\n\"timeline\": [\n  {\"delay\": 1,, \"event\": " + event + "}]}", "line 3: "},
      {"{\n\"timeline\": [\n  {\"delay\": -1, \"event\": " + event + "}]}", "line 3: \\\"delay\\\" must be"},
      {"{\n\"timeline\": [\n  {\"event\": " + event + "},\n  {\"event\": " + event + ",\n   \"wait\": 2}]}",
       "line 5: unknown member \\\"wait\\\""},
      {"{\"timeline\": [\n {\"event\":\n  {\"topic\": \"tns1:A\", \"colour\": 1}}]}", "line 3: event: unknown member"},
      {"{\"timeline\": [\n {\"event\": " + event + ",\n  \"repeat\": 3}]}",
       "line 3: a step fired more than once needs"},
      {"{\"timeline\": [\n {\"event\": " + event + ", \"period\": 1},\n {\"event\": " + event + "}]}",
       "line 2: a step with \\\"period\\\" and no \\\"repeat\\\""},
      {"{\"timeline\": [\n {\"event\": " + event + ",\n  \"storm\": 1e9, \"duration\": 1}]}", "line 3: \\\"storm\\\""},
      {"{\"timeline\": [\n {\"event\": " + event + ",\n  \"period\": 1e-7}]}", "line 3: \\\"period\\\" must be at least"},
      {"{\"repeat\": 0,\n \"timeline\": [{\"event\": " + event + "}]}", "line 1: a timeline played until stopped"},
      {"{\"timeline\": []}", "line 1: \\\"timeline\\\" must be"},
      {"[" + event + "]", "line 1: a scenario is an object"},
      {"", "line 1: a scenario is an object"},
      {std::string(100, '['), "nested more than"},
      // A quote in a comment must not hide the brackets after it.
      {"{\n/* \" */" + std::string(500000, '['), "line 2: not JSON: comments"},
  };
  for (const auto &c : cases) {
    Reply r = play(c.text);
    EXPECT_EQ(r.status, 400u) << c.text;
    EXPECT_TRUE(r.has(c.says)) << c.text << "\n" << r.body;
  }
  // Nothing refused got to play.
  EXPECT_TRUE(get("/kolm/scenario").has("\"fired\" : 0"));
}

// The samples under service/scenarios/ (shown in docs/event-service.md) play.
TEST_F(Scenario, SamplesPlay) {
  start();
  std::string dir = __FILE__;
  // Cuts __FILE__ at the last "/tests/service/" to reach the source root: /src/tests/service/x.cpp
  // gives /src/service/scenarios/. The build must therefore pass a source path with a directory in
  // front of "tests", and the source tree must be present when the test runs.
  dir = dir.substr(0, dir.rfind("/tests/service/")) + "/service/scenarios/";
  // Both samples go to the same service, the second posted without stopping the first.
  for (const char *name : {"motion-tamper-line.json", "storm.json"}) {
    gchar *text = nullptr;
    ASSERT_TRUE(g_file_get_contents((dir + name).c_str(), &text, nullptr, nullptr)) << dir << name;
    Reply r = play(text);
    g_free(text);
    EXPECT_EQ(r.status, 200u) << name << ": " << r.body;
    EXPECT_TRUE(r.has("\"playing\" : true")) << name << ": " << r.body;
  }
}

TEST(ScenarioFile, MalformedFileStopsTheServiceNamingFileAndLine) {
  const struct {
    std::string text;
    std::string says;
  } cases[] = {
      {"{\n  \"timeline\": [\n    {\"delay\": \"soon\", \"event\": {\"topic\": \"tns1:A\"}}\n  ]\n}\n",
       "line 3: \"delay\" must be"},
      {"\n/* \" */" + std::string(500000, '['), "line 2: not JSON: comments"},
  };
  for (const auto &c : cases) {
    gchar *path = nullptr;
    int fd = g_file_open_tmp("eventd-scenario-XXXXXX.json", &path, nullptr);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, c.text.data(), c.text.size()), static_cast<ssize_t>(c.text.size()));
    close(fd);
    const char *argv[] = {KOLM_EVENTD, "--port", "0", "--scenario", path, nullptr};
    GError *error = nullptr;
    auto flags = GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE);
    GSubprocess *p = g_subprocess_newv(argv, flags, &error);
    ASSERT_TRUE(p) << error->message;
    gchar *out = nullptr, *err = nullptr;
    ASSERT_TRUE(g_subprocess_communicate_utf8(p, nullptr, nullptr, &out, &err, nullptr));
    EXPECT_TRUE(g_subprocess_get_if_exited(p)) << c.says;
    EXPECT_EQ(g_subprocess_get_exit_status(p), 2) << c.says;
    std::string message = err ? err : "";
    EXPECT_NE(message.find(std::string(path) + ": " + c.says), std::string::npos) << message;
    EXPECT_EQ(std::string(out ? out : "").find("listening"), std::string::npos);
    g_free(out);
    g_free(err);
    g_object_unref(p);
    g_unlink(path);
    g_free(path);
  }
}

}  // namespace
}  // namespace eventd_test
