// SPDX-License-Identifier: LGPL-2.1-or-later
// Helpers shared by the AndOp and OrOp units.
#pragma once

#include <cstdarg>

#include "expression/expression.h"

namespace kolm {

// Appends child, taking over the reference passed.
void children_append_take(ExpressionChildren *children, Expression *child);
// Drops every child reference and empties the list; safe to run twice.
void children_clear(ExpressionChildren *children);
// Writes "name(" child ", " child ... ")".
void children_print(const ExpressionChildren *children, const char *name, FILE *out);
// Appends first and the rest of a nullptr-terminated argument list, taking
// over each reference.
void children_take_va(ExpressionChildren *children, Expression *first, va_list rest);

}  // namespace kolm
