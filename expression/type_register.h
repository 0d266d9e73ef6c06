// SPDX-License-Identifier: LGPL-2.1-or-later
// Registration of the node classes under their own type names.
#pragma once

#include <glib-object.h>

namespace kolm {

// Registers a class under its own type name and initialises the class at
// once, so that the class is complete before any other thread can see the
// type. Called from the initialiser of a function-local static, which makes
// it run once even when first uses race.
// Returns G_TYPE_INVALID when the name is already taken in the process.
GType register_type(GType parent, const gchar *name, guint class_size, GClassInitFunc class_init,
                    guint instance_size);

// TRUE once every node class is registered. When another component of the
// process took one of their type names first, no tree can be built:
// FALSE, with a KOLM_ERROR_FAILED error that names the class and the name.
// Every conversion asks first, so such a process refuses every filter
// rather than converting a tree with missing nodes.
gboolean node_types_ready(GError **error);

}  // namespace kolm

// Defines func(), the get_type function of a node class registered as TypeName.
#define KOLM_DEFINE_NODE_TYPE(func, TypeName, ClassStruct, InstanceStruct, class_init)       \
  GType func(void) {                                                                           \
    static const GType type = kolm::register_type(expression_get_type(), TypeName,             \
                                                  sizeof(ClassStruct), class_init,             \
                                                  sizeof(InstanceStruct));                     \
    return type;                                                                               \
  }
