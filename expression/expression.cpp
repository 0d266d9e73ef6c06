// SPDX-License-Identifier: LGPL-2.1-or-later
// The Expression base class, reference handling and the text form.
#include "expression/expression.h"

#include <vector>

#include "expression/type_register.h"

namespace kolm {

GType register_type(GType parent, const gchar *name, guint class_size, GClassInitFunc class_init,
                    guint instance_size) {
  // A name another component of the process registered first, or a parent
  // that could not be registered, leaves the class unregistered; the
  // conversions then refuse to run (node_types_ready). Asking GLib to
  // register a taken name would only add its own warning.
  if (parent == G_TYPE_INVALID || g_type_from_name(name) != G_TYPE_INVALID) return G_TYPE_INVALID;
  GType type = g_type_register_static_simple(parent, g_intern_static_string(name), class_size,
                                             class_init, instance_size, nullptr,
                                             static_cast<GTypeFlags>(0));
  // The reference is kept for the life of the process, as a static class's is.
  if (type != G_TYPE_INVALID) g_type_class_ref(type);
  return type;
}

namespace {

// While one release runs on this thread, the releases that dispose asks for
// are queued here and run one after the other instead of nesting.
struct ReleaseQueue {
  bool draining = false;
  std::vector<gpointer> pending;
};

thread_local ReleaseQueue release_queue;

}  // namespace

void object_unref(gpointer object) {
  ReleaseQueue &q = release_queue;
  if (q.draining) {
    q.pending.push_back(object);
    return;
  }
  q.draining = true;
  g_object_unref(object);
  while (!q.pending.empty()) {
    gpointer next = q.pending.back();
    q.pending.pop_back();
    g_object_unref(next);
  }
  q.draining = false;
}

}  // namespace kolm

namespace {

void expression_print_nothing(Expression *, FILE *) {}

void expression_class_init(gpointer klass, gpointer) {
  reinterpret_cast<ExpressionClass *>(klass)->print = expression_print_nothing;
}

}  // namespace

GType expression_get_type(void) {
  static const GType type =
      kolm::register_type(G_TYPE_OBJECT, "ExpressionType", sizeof(ExpressionClass),
                          expression_class_init, sizeof(Expression));
  return type;
}

Expression *expression_ref(Expression *expression) {
  g_return_val_if_fail(expression != nullptr, nullptr);
  return static_cast<Expression *>(g_object_ref(expression));
}

void expression_unref(Expression *expression) {
  g_return_if_fail(expression != nullptr);
  kolm::object_unref(expression);
}

void expression_print(Expression *expression, FILE *out) {
  g_return_if_fail(expression != nullptr && out != nullptr);
  reinterpret_cast<ExpressionClass *>(G_OBJECT_GET_CLASS(expression))->print(expression, out);
}

void expression_println(Expression *expression, FILE *out) {
  g_return_if_fail(expression != nullptr && out != nullptr);
  expression_print(expression, out);
  fputc('\n', out);
}

gchar *expression_to_string(Expression *expression) {
  g_return_val_if_fail(expression != nullptr, nullptr);
  char *buffer = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buffer, &size);
  if (!out) g_error("open_memstream failed");
  expression_print(expression, out);
  fclose(out);
  gchar *text = g_strndup(buffer, size);
  free(buffer);
  return text;
}
