// SPDX-License-Identifier: LGPL-2.1-or-later
// Read before every source of the library (a -include of the build): the
// guards of g_return_if_fail() name the function as C callers know it, not
// by its C++ signature.
#pragma once

#include <glib.h>

#undef G_STRFUNC
#define G_STRFUNC (__func__)
