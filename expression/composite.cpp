// SPDX-License-Identifier: LGPL-2.1-or-later
#include "expression/composite.h"

#include "base/slist.h"

namespace kolm {

void children_append_take(ExpressionChildren *children, Expression *child) {
  slist_append(&children->head, &children->tail, child);
}

void children_clear(ExpressionChildren *children) {
  GSList *list = children->head;
  // The list is detached before any child is released, so code that runs during an unref finds the
  // node already empty.
  children->head = nullptr;
  children->tail = nullptr;
  for (GSList *l = list; l; l = l->next) object_unref(l->data);
  g_slist_free(list);
}

void children_print(const ExpressionChildren *children, const char *name, FILE *out) {
  fputs(name, out);
  fputc('(', out);
  for (GSList *l = children->head; l; l = l->next) {
    expression_print(static_cast<Expression *>(l->data), out);
    // Separators go only between children, so an empty list prints as the name followed by "()".
    if (l->next) fputs(", ", out);
  }
  fputc(')', out);
}

void children_take_va(ExpressionChildren *children, Expression *first, va_list rest) {
  // Only a null pointer ends the loop; without one, va_arg would read past the arguments.
  for (Expression *e = first; e; e = va_arg(rest, Expression *)) children_append_take(children, e);
}

}  // namespace kolm
