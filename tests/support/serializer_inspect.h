// SPDX-License-Identifier: LGPL-2.1-or-later
// What tests read of an event serializer and of the instance test.
#pragma once

#include <vector>

#include "kolm.h"

namespace kolm::test {

// True when event and stored describe the same property instance. The test
// is not symmetric: it walks the items of event and looks each key up in
// stored.
bool same_property_instance(Event *event, Event *stored);

// The stored copies, newest first.
std::vector<Event *> event_serializer_stored(KolmEventSerializer *serializer);

// True when the signature and global-id indexes describe exactly the
// stored copies.
bool event_serializer_index_is_consistent(KolmEventSerializer *serializer);

}  // namespace kolm::test
