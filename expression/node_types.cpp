// SPDX-License-Identifier: LGPL-2.1-or-later
// Whether all node classes could be registered under their type names.
#include "expression/expression.h"
#include "expression/type_register.h"
#include "kolm.h"

gboolean kolm::node_types_ready(GError **error) {
  struct NodeType {
    GType (*get_type)(void);
    const gchar *class_name;
    const gchar *type_name;
  };
  // The base class first: when it is missing, so are all the others.
  static const NodeType types[] = {
      {expression_get_type, "Expression", "ExpressionType"},
      {and_op_get_type, "AndOp", "AndOpType"},
      {or_op_get_type, "OrOp", "OrOpType"},
      {not_op_get_type, "NotOp", "NotOpType"},
      {equal_op_get_type, "EqualOp", "EqualOpType"},
      {not_equal_op_get_type, "NotEqualOp", "NotEqualOpType"},
      {true_const_get_type, "TrueConst", "TrueConstType"},
      {false_const_get_type, "FalseConst", "FalseConstType"},
  };
  for (const NodeType &t : types) {
    if (t.get_type() != G_TYPE_INVALID) continue;
    g_set_error(error, KOLM_ERROR, KOLM_ERROR_FAILED,
                "cannot register class %s: the type name '%s' is already taken in this process",
                t.class_name, t.type_name);
    return FALSE;
  }
  return TRUE;
}
