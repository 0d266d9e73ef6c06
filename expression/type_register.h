// SPDX-License-Identifier: LGPL-2.1-or-later
// Registration of the node classes under their own type names.
#pragma once

#include <glib-object.h>

namespace kolm {

// Registers a class under its own type name and initialises the class at
// once, so that the class is complete before any other thread can see the
// type. Called from the initialiser of a function-local static, which makes
// it run once even when first uses race.
GType register_type(GType parent, const gchar *name, guint class_size, GClassInitFunc class_init,
                    guint instance_size);

}  // namespace kolm

// Defines func(), the get_type function of a node class registered as TypeName.
#define KOLM_DEFINE_NODE_TYPE(func, TypeName, ClassStruct, InstanceStruct, class_init)       \
  GType func(void) {                                                                           \
    static const GType type = kolm::register_type(expression_get_type(), TypeName,             \
                                                  sizeof(ClassStruct), class_init,             \
                                                  sizeof(InstanceStruct));                     \
    return type;                                                                               \
  }
