// SPDX-License-Identifier: LGPL-2.1-or-later
// Topic expressions: validation of both dialects and their trees over the
// topic-level keys topic0, topic1, ...
#pragma once

#include <glib.h>

#include "expression/expression.h"

// The text before the first ":" of one topic level, as a new string, or
// nullptr when the level has no ":" or starts with one.
gchar *topic_prefix_of(const gchar *level);

// ConcreteSet dialect: an OrOp with one AndOp per alternative, or nullptr
// when the text is rejected. onvif_ns and vendor_ns are the namespace names
// the client declared ("onvif", "velk"), either may be absent.
Expression *topic_parse_concrete_set(const gchar *text, const gchar *onvif_ns,
                                     const gchar *vendor_ns);
// Concrete dialect: one AndOp, or nullptr when the text is rejected.
Expression *topic_parse_concrete(const gchar *text, const gchar *onvif_ns,
                                 const gchar *vendor_ns);

// The same, building at most max_conjuncts paths of at most max_leaves
// tests in all. A text that is valid but would need more gives nullptr with
// *too_large set; it is checked to its end all the same, building nothing
// more. An invalid text gives nullptr with *too_large cleared.
Expression *topic_parse_concrete_set_within(const gchar *text, const gchar *onvif_ns,
                                            const gchar *vendor_ns, guint64 max_conjuncts,
                                            guint64 max_leaves, gboolean *too_large);
Expression *topic_parse_concrete_within(const gchar *text, const gchar *onvif_ns,
                                        const gchar *vendor_ns, guint64 max_conjuncts,
                                        guint64 max_leaves, gboolean *too_large);

// Checks level number n and removes its prefix in place. TRUE if acceptable.
gboolean topic_strip_prefix(gchar *level, const gchar *onvif_ns, const gchar *vendor_ns, gint n);

// The namespace of each level of one alternative, as a new list of strings.
GSList *topic_level_name_spaces(const gchar *alternative);
void topic_name_space_list_free(GSList *list);
