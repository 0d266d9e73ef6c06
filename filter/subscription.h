// SPDX-License-Identifier: LGPL-2.1-or-later
// Steps of the conversion of a filter, shared with the URL form.
#pragma once

#include "filter/filter.h"

// Parse the record if needed and append its tree to the conjunction.
gboolean topic_expression_to_subscription(TopicExpression *record, AndOp *conjunction,
                                          GError **error);
gboolean message_content_to_subscription(MessageContent *record, AndOp *conjunction,
                                         GError **error);
