// SPDX-License-Identifier: LGPL-2.1-or-later
// What a filter becomes, for the service's pages: the subscription calls a
// converted filter made (read from the event platform's log, which is what
// a device's platform sees); and for a URL-form filter the whole
// explanation through the library's own calls: its records as stored, the
// normal form, the URL form, refusals with the library's message and hint,
// and whether a sample event matches and which test decides it.
#pragma once

#include <json-glib/json-glib.h>

#include <optional>
#include <string>

#include "kolm.h"

namespace kolm::service {

// Member "calls": the calls made on expression, one line each.
void add_calls(JsonBuilder *b, SubscribeExpression *expression);

// The explanation of a filter given in URL form (values as they stand in a
// query, not decoded), as a JSON document; sample_event, when given, is
// one event in the /kolm/events form, tested against the filter.
std::string explain_url_filter(const char *topic, const char *content, const char *sample_event);

// The refusal of a URL-form filter as /kolm/stream answers it, with what
// /kolm/explain gives in its "error": code, fault, hint and mark, and the
// message as "error"; nullopt when the library takes the filter.
std::optional<std::string> url_filter_refusal(const char *topic, const char *content);

}  // namespace kolm::service
