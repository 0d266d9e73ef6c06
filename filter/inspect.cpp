// SPDX-License-Identifier: LGPL-2.1-or-later
// What a filter holds, for tools that show it.
#include "expression/normalize.h"
#include "filter/filter.h"

kolm::ExprRef filter_normal_form(KolmFilter *filter) {
  if (filter->url_topics) return nullptr;  // records not made are not parsed
  kolm::Ref<AndOp> all = kolm::Ref<AndOp>::adopt(and_op_new(nullptr));
  for (GSList *l = filter->topic_expressions; l; l = l->next) {
    Expression *tree = static_cast<TopicExpression *>(l->data)->tree;
    if (!tree) return nullptr;
    and_op_add(all.get(), tree);
  }
  for (GSList *l = filter->message_contents; l; l = l->next) {
    Expression *tree = static_cast<MessageContent *>(l->data)->tree;
    if (!tree) return nullptr;
    and_op_add(all.get(), tree);
  }
  return kolm::ExprRef::adopt(expression_normalize(EXPRESSION(all.get())));
}
