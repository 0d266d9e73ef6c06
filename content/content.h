// SPDX-License-Identifier: LGPL-2.1-or-later
// The ItemFilter message-content language, as the filter records use it:
// a text in, a tree or a message out. The lexer, the grammar and the binder
// share content/internal.h.
#pragma once

#include <glib.h>

#include "expression/expression.h"

// Parses text into a new tree. On a syntax error returns nullptr and stores
// a new message in *message (g_free); on success *message is left as it was.
Expression *content_filter_parse(const gchar *text, gchar **message);
// The same for the length bytes at text (text[length] is a NUL): a NUL
// before that end is a character the language does not have.
Expression *content_filter_parse_length(const gchar *text, gsize length, gchar **message);
// The same, building at most max_leaves leaves. A text that parses but would
// need more gives nullptr, no message and *too_large set; once that is
// certain, the rest is only checked, and nothing more is built. A syntax
// error gives its message with *too_large cleared.
Expression *content_filter_parse_within(const gchar *text, gsize length, guint64 max_leaves,
                                        gboolean *too_large, gchar **message);

// Whether the tree of a content text that parses (within a budget or not)
// has an OrOp at its root, found from the text's tokens alone, building
// nothing: the root is the operator at the shallowest parenthesis level,
// "or" before "and" before a term, and the root of a lone //SimpleItem term
// is that of its bound predicate, an OrOp exactly when the predicate's own
// root is an "or".
bool content_filter_root_is_or(const gchar *text, gsize length);
// Whether a content text that parses has a single conjunction in its
// disjunctive form for certain: it has no "or" and no "not" (which turns an
// "and" into an "or"). A //ElementItem term, false, makes none at all.
bool content_filter_is_one_conjunction(const gchar *text, gsize length);
