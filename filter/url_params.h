// SPDX-License-Identifier: LGPL-2.1-or-later
// The URL parameter form read back into filter records.
#pragma once

#include "filter/filter.h"

// Adds the records that the eventtopic and eventcontent values stand for
// (either may be absent): one ConcreteSet topic expression per
// comma-separated piece, written with the namespace names as prefixes, and
// one URL-encoded content filter.
void url_params_add_records(KolmFilter *filter, const gchar *topic, const gchar *content);

// Whether the tree of a content text that parses (within a budget or not)
// has an OrOp at its root, found from the text's tokens alone, building
// nothing: the root is the operator at the shallowest parenthesis level,
// "or" before "and" before a term, and the root of a lone //SimpleItem term
// is that of its bound predicate, an OrOp exactly when the predicate's own
// root is an "or".
bool content_filter_root_is_or(const gchar *text, gsize length);
