// SPDX-License-Identifier: LGPL-2.1-or-later
// Test helpers for the inner parts: the printed form of a tree.
#pragma once

#include <string>
#include <vector>

#include "expression/expression.h"

namespace kolm::test {

inline std::string printed(Expression *e) {
  if (!e) return "(none)";
  gchar *text = expression_to_string(e);
  std::string s(text);
  g_free(text);
  return s;
}

// Builds a std::string from a g_malloc'ed string and frees it.
inline std::string take_string(gchar *s) {
  std::string out = s ? s : "(null)";
  g_free(s);
  return out;
}

inline guint ref_count(gpointer object) { return G_OBJECT(object)->ref_count; }

// Counts the nodes of a tree without recursion (some trees are too deep to
// print); a node reached twice counts twice.
inline size_t count_nodes(Expression *root) {
  size_t count = 0;
  std::vector<Expression *> todo{root};
  while (!todo.empty()) {
    Expression *e = todo.back();
    todo.pop_back();
    ++count;
    if (IS_AND_OP(e))
      for (GSList *l = and_op_get_children(AND_OP(e)); l; l = l->next)
        todo.push_back(static_cast<Expression *>(l->data));
    else if (IS_OR_OP(e))
      for (GSList *l = or_op_get_children(OR_OP(e)); l; l = l->next)
        todo.push_back(static_cast<Expression *>(l->data));
    else if (IS_NOT_OP(e))
      todo.push_back(not_op_get_operand(NOT_OP(e)));
  }
  return count;
}

// Watches a node and tells whether it has been finalized.
struct Watch {
  bool gone = false;
  explicit Watch(gpointer node) {
    g_object_weak_ref(G_OBJECT(node), [](gpointer data, GObject *) { *static_cast<bool *>(data) = true; },
                      &gone);
  }
};

// The printed form of an EqualOp that the content grammar builds: its
// name_space is always absent.
inline std::string T(const char *key, const char *value) {
  return std::string("'") + (key ? key : "(null)") + "' == '" + (value ? value : "(null)") +
         "' == '(null)'";
}

}  // namespace kolm::test
