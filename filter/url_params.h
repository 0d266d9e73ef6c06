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
