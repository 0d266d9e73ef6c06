// SPDX-License-Identifier: LGPL-2.1-or-later
// How many expression nodes this thread has built: read the difference
// around a call to count what it allocates.
#pragma once

#include <glib.h>

namespace kolm::test {

guint64 nodes_built();

}  // namespace kolm::test
