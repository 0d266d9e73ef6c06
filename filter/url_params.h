// SPDX-License-Identifier: LGPL-2.1-or-later
// Steps of writing a filter as URL parameters.
#pragma once

#include "filter/filter.h"

// Appends the topic text of one conjunction of a topic tree.
void topic_tree_to_url_text(GString *text, AndOp *conjunction);
// Parse the record if needed and append its text.
gboolean topic_expression_to_url_params(TopicExpression *record, GString *text, GError **error);
// parenthesize_or: the filter has several content records, so a record
// whose tree is a disjunction is written inside parentheses.
gboolean message_content_to_url_params(MessageContent *record, GString *text,
                                       gboolean parenthesize_or, GError **error);

// Adds the records that the eventtopic and eventcontent values stand for
// (either may be absent): one ConcreteSet topic expression per
// comma-separated piece, written with the namespace names as prefixes, and
// one URL-encoded content filter.
void url_params_add_records(KolmFilter *filter, const gchar *topic, const gchar *content);
