// SPDX-License-Identifier: LGPL-2.1-or-later
// Owner of a g_malloc'ed string.
#pragma once

#include <glib.h>

#include <memory>

namespace kolm {

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};

using GStr = std::unique_ptr<gchar, GFreeDeleter>;

}  // namespace kolm
