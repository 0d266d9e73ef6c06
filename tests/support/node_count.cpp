// SPDX-License-Identifier: LGPL-2.1-or-later
// Counts node construction from outside the library: the constructed step
// of every node class is wrapped by one that counts, then chains to the
// class's own.
#include "support/node_count.h"

#include <glib-object.h>

#include "expression/expression.h"

namespace {

thread_local guint64 built;

template <int I>
struct Counting {
  static inline void (*chained)(GObject *) = nullptr;
  static void constructed(GObject *object) {
    ++built;
    if (chained) chained(object);
  }
};

template <int I>
void wrap(GType type) {
  // The class reference is kept for the life of the program.
  auto *klass = G_OBJECT_CLASS(g_type_class_ref(type));
  Counting<I>::chained = klass->constructed;
  klass->constructed = Counting<I>::constructed;
}

bool wrap_all() {
  wrap<0>(AND_OP_TYPE);
  wrap<1>(OR_OP_TYPE);
  wrap<2>(NOT_OP_TYPE);
  wrap<3>(EQUAL_OP_TYPE);
  wrap<4>(NOT_EQUAL_OP_TYPE);
  wrap<5>(TRUE_CONST_TYPE);
  wrap<6>(FALSE_CONST_TYPE);
  return true;
}

// Before main, so that no other thread reads a class while it is changed.
const bool wrapped = wrap_all();

}  // namespace

namespace kolm::test {

guint64 nodes_built() {
  (void)wrapped;
  return built;
}

}  // namespace kolm::test
