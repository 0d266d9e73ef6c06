// Registration of the node classes under their own type names.
#pragma once

#include <glib-object.h>

namespace kolm {

// Registers a class once, safely when first uses race, and returns its
// type. *once is the per-class guard (a static gsize initialised to 0).
GType register_type_once(gsize *once, GType (*parent)(void), const gchar *name,
                         guint class_size, GClassInitFunc class_init, guint instance_size);

}  // namespace kolm

// Defines NAME_get_type() for a node class registered as TYPE_NAME.
#define KOLM_DEFINE_NODE_TYPE(func, TypeName, ClassStruct, InstanceStruct, class_init) \
  GType func(void) {                                                                     \
    static gsize once = 0;                                                               \
    return kolm::register_type_once(&once, expression_get_type, TypeName,               \
                                    sizeof(ClassStruct), class_init,                     \
                                    sizeof(InstanceStruct));                             \
  }
