// SPDX-License-Identifier: LGPL-2.1-or-later
// Scenarios: a timeline of events played on the GLib main loop, for client
// developers who want motion, tamper or line crossings going on by
// themselves, and event storms for load tests. The text form:
//   {"repeat": 0,                      times the timeline plays; 0 = until stopped (default 1)
//    "timeline": [
//      {"delay": 1.5, "event": {...}},                       seconds after the step before
//      {"event": [{...}, {...}], "repeat": 4, "period": 2},  fired 4 times, 2 s apart, the
//                                                            events taken in turn
//      {"event": {...}, "period": 10},                       every 10 s until stopped (last step)
//      {"event": {...}, "storm": 500, "duration": 3}]}       500 events a second for 3 s
// Each event is one in the /kolm/events form.
#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/event_json.h"

namespace kolm::service {

class Scenario {
 public:
  // Reads a scenario; nullptr with a message that begins "line N: " where
  // the text is at fault at a known place.
  static std::unique_ptr<Scenario> parse(const char *text, size_t size, std::string &message);
  ~Scenario();
  Scenario(const Scenario &) = delete;
  Scenario &operator=(const Scenario &) = delete;

  // Plays from now on, handing each event (a copy to keep or free) to
  // dispatch; the timeline's times are kept from the start, so delays in
  // dispatch do not add up.
  void start(std::function<void(Event *)> dispatch);
  void stop();
  bool playing() const { return timer_ != 0; }
  uint64_t fired() const { return fired_; }
  size_t steps() const { return steps_.size(); }

 private:
  struct Step {
    int64_t delay_us = 0;
    std::vector<EventPtr> events;  // taken in turn
    uint64_t count = 1;            // 0: until stopped
    int64_t period_us = 0;
    double storm = 0;  // events a second; 0: no storm
    int64_t duration_us = 0;
  };
  Scenario() = default;
  // Time of firing k of a step that starts at begin.
  int64_t due(const Step &s, uint64_t k, int64_t begin) const;
  uint64_t firings(const Step &s) const;
  bool advance();  // to the next step (or the next round); false at the end
  void tick();
  void schedule();

  std::vector<Step> steps_;
  uint64_t rounds_ = 1;  // 0: until stopped
  std::function<void(Event *)> dispatch_;
  guint timer_ = 0;
  uint64_t round_ = 0;
  size_t step_ = 0;
  uint64_t firing_ = 0;
  int64_t step_begin_ = 0;  // monotonic time of the current step's first firing
  // No firing before this time: firings stay 10 us apart however the
  // timeline is written (many steps without delay, rounds of no length),
  // so a scenario never fires more than 100000 events a second.
  int64_t next_slot_ = 0;
  uint64_t fired_ = 0;
};

}  // namespace kolm::service
