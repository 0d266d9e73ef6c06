// SPDX-License-Identifier: LGPL-2.1-or-later
// What a filter becomes, for the service's pages: the subscription calls a
// converted filter made (read from the event platform's log), the normal
// form they spell (an "or" of conjunctions of item tests), whether an event
// matches and which test decides it; and for a URL-form filter the whole
// explanation, refusals with the library's message and hint included.
#pragma once

#include <json-glib/json-glib.h>

#include <optional>
#include <string>
#include <vector>

#include "kolm.h"

namespace kolm::service {

// One item test as the platform holds it: the add_* call and the
// set_name_space calls after it that give its key a namespace.
struct ItemTest {
  std::vector<std::string> calls;
  std::string text;  // readable: topic0 = tns1:RuleEngine, IsMotion = "true", no Rule, ...
};
using Conjunction = std::vector<ItemTest>;

// The conjunctions of an expression, read back from its log. nullopt when
// the log does not read back to itself (an item name or value holding
// ", " or a line break makes the log ambiguous).
std::optional<std::vector<Conjunction>> expression_conjunctions(SubscribeExpression *expression);

// "(a and b) or (c)"; "every event" for an expression without tests.
std::string normal_form_text(const std::vector<Conjunction> &conjunctions);

// Members "calls" (array of lines) and "normal_form" (text or null).
void add_expression_members(JsonBuilder *b, SubscribeExpression *expression);

// The explanation of a filter given in URL form (values as they stand in a
// query, not decoded), as a JSON document; sample_event, when given, is
// one event in the /kolm/events form, tested against the filter.
std::string explain_url_filter(const char *topic, const char *content, const char *sample_event);

}  // namespace kolm::service
