// The ItemFilter message-content language.
#pragma once

#include <glib.h>

#include "expression/expression.h"

// Parses text into a new tree. On a syntax error returns nullptr and stores
// a new message in *message (g_free).
Expression *content_filter_parse(const gchar *text, gchar **message);
