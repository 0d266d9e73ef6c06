// Test helpers for the inner parts: the printed form of a tree.
#pragma once

#include <string>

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

}  // namespace kolm::test
