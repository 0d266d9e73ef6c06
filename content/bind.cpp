// SPDX-License-Identifier: LGPL-2.1-or-later
// Binding of the attribute tests of one bracketed predicate.
//
// One rewrite serves two kinds of input: Expression trees (attr_expr_bind)
// and the light predicate nodes the grammar reads (content_attr_bind_within), so
// that a parse allocates only the nodes of the bound tree. The walk keeps
// its own stack of frames: a predicate such as @Name="a" or @Name="b" or ...
// nests one operator per "or", and input that deep must not exhaust the
// thread's stack.
#include <utility>

#include "content/internal.h"

namespace {

// The key, value and name_space fixed so far; borrowed from the input,
// which outlives the call.
struct Binding {
  const gchar *key;
  const gchar *value;
  const gchar *name_space;
};

// Merges a test's fields into binding. A field present on both sides is a
// conflict, even when the two strings are equal.
bool merge(Binding &binding, const Binding &test) {
  if ((binding.key && test.key) || (binding.value && test.value) ||
      (binding.name_space && test.name_space))
    return false;
  if (test.key) binding.key = test.key;
  if (test.value) binding.value = test.value;
  if (test.name_space) binding.name_space = test.name_space;
  return true;
}

// While content_attr_bind_within runs on this thread: how many more units
// of work it may spend, and whether it needed more than that. A unit is a
// leaf, an AndOp or OrOp, or an And or Or frame: at most four per leaf of
// the result (its AndOp and OrOp nodes have two children or more, and each
// frame makes a node of the result), so running out means the result has
// more than a quarter as many leaves.
// The leaves themselves are counted apart as well.
thread_local guint64 *units_left = nullptr;
thread_local guint64 *leaves_left = nullptr;
thread_local bool units_exceeded = false;

void take(guint64 *left, guint64 n) {
  if (!left) return;
  if (*left < n) {
    units_exceeded = true;
    *left = 0;
  } else {
    *left -= n;
  }
}

void charge(guint64 units) { take(units_left, units); }

Expression *new_leaf(Expression *leaf) {
  charge(1);
  take(leaves_left, 1);
  return leaf;
}

Expression *new_test(const Binding &binding) {
  return new_leaf(equal_op_new_expression(binding.key, binding.value, binding.name_space));
}

Expression *new_false() { return new_leaf(false_const_new_expression()); }

enum class Kind { Or, And, Not, Test, Other };

// Expression trees. A leaf comes back as itself with one more reference.
struct ExpressionView {
  using Node = Expression;
  using Cursor = GSList *;

  static Kind kind(Expression *node) {
    if (IS_OR_OP(node)) return Kind::Or;
    if (IS_AND_OP(node)) return Kind::And;
    if (IS_NOT_OP(node)) return Kind::Not;
    if (IS_EQUAL_OP(node)) return Kind::Test;
    return Kind::Other;
  }
  static Cursor children(Expression *node) {
    return IS_OR_OP(node) ? or_op_get_children(OR_OP(node)) : and_op_get_children(AND_OP(node));
  }
  static Expression *next(Cursor &cursor) {
    if (!cursor) return nullptr;
    auto *child = static_cast<Expression *>(cursor->data);
    cursor = cursor->next;
    return child;
  }
  static Expression *operand(Expression *node) { return not_op_get_operand(NOT_OP(node)); }
  static Binding fields(Expression *node) {
    EqualOp *test = EQUAL_OP(node);
    return {equal_op_get_key(test), equal_op_get_value(test), equal_op_get_name_space(test)};
  }
  static Expression *leaf(Expression *node) { return expression_ref(node); }
};

// Predicates as the grammar reads them: binary operators, and tests that
// become a new EqualOp of their own fields when reached as a leaf. Reaching
// a TOO_LARGE operand spends more than the budget.
struct AttrView {
  using Node = const AttrNode;
  struct Cursor {
    const AttrNode *node;
    int index;
  };

  static Kind kind(const AttrNode *node) {
    switch (node->kind) {
      case AttrNode::OR:
        return Kind::Or;
      case AttrNode::AND:
        return Kind::And;
      case AttrNode::NOT:
        return Kind::Not;
      case AttrNode::TOO_LARGE:
        return Kind::Other;
      case AttrNode::TEST:
        break;
    }
    return Kind::Test;
  }
  static Cursor children(const AttrNode *node) { return {node, 0}; }
  static const AttrNode *next(Cursor &cursor) {
    switch (cursor.index++) {
      case 0:
        return cursor.node->left;
      case 1:
        return cursor.node->right;
    }
    return nullptr;
  }
  static const AttrNode *operand(const AttrNode *node) { return node->left; }
  static Binding fields(const AttrNode *node) { return {node->key, node->value, nullptr}; }
  static Expression *leaf(const AttrNode *node) {
    if (node->kind == AttrNode::TOO_LARGE) {
      units_exceeded = true;
      return nullptr;
    }
    return new_test(fields(node));
  }
};

// One AndOp, OrOp or NotOp being rewritten.
template <typename View>
struct Frame {
  using Node = typename View::Node;
  Kind kind;
  // Or, Not: the inherited binding. And: the conjunction's final binding,
  // which its other children inherit.
  Binding binding;
  typename View::Cursor next;  // Or, And: the next input child to look at
  Node *operand;               // Not: the operand, until it has been visited
  // Or: the new OrOp. And: the only element of the result so far, or the
  // new AndOp once there are two. Not: the new NotOp.
  Expression *built;
  guint elements;  // And: elements of the result so far
};

template <typename View>
using FrameStack = kolm::InlineList<Frame<View>, 16>;

// Starts rewriting node. Leaves and conflicting conjunctions are done at
// once and returned; otherwise a frame is pushed and nullptr returned.
template <typename View>
Expression *begin(typename View::Node *node, const Binding &inherited,
                  FrameStack<View> &stack) {
  switch (View::kind(node)) {
    case Kind::Or: {
      charge(2);
      Expression *r = EXPRESSION(or_op_new(nullptr));
      stack.push({Kind::Or, inherited, View::children(node), nullptr, r, 0});
      return nullptr;
    }
    case Kind::And: {
      Binding running = inherited;
      auto cursor = View::children(node);
      while (auto *child = View::next(cursor))
        if (View::kind(child) == Kind::Test && !merge(running, View::fields(child)))
          return new_false();
      charge(1);
      stack.push({Kind::And, running, View::children(node), nullptr, nullptr, 0});
      return nullptr;
    }
    case Kind::Not:
      stack.push({Kind::Not, inherited, {}, View::operand(node), nullptr, 0});
      return nullptr;
    case Kind::Test:
    case Kind::Other:
      break;
  }
  // A test reached here (the whole predicate, or under a NotOp) keeps its
  // own fields: only tests directly inside AndOp and OrOp are merged.
  return View::leaf(node);
}

template <typename View>
void or_append(Frame<View> &frame, Expression *child) {
  or_op_add(OR_OP(frame.built), child);
  kolm::object_unref(child);
}

// Adds one element to the result of an And frame, taking over the reference.
template <typename View>
void and_append(Frame<View> &frame, Expression *element) {
  if (frame.elements == 0) {
    frame.built = element;
  } else {
    if (frame.elements == 1) {
      charge(1);
      Expression *first = frame.built;
      frame.built = EXPRESSION(and_op_new(nullptr));
      and_op_add(AND_OP(frame.built), first);
      kolm::object_unref(first);
    }
    and_op_add(AND_OP(frame.built), element);
    kolm::object_unref(element);
  }
  ++frame.elements;
}

// Takes the rewritten child that the frame asked for.
template <typename View>
void accept(Frame<View> &frame, Expression *child) {
  switch (frame.kind) {
    case Kind::Or:
      or_append(frame, child);
      break;
    case Kind::And:
      and_append(frame, child);
      break;
    default:
      frame.built = not_op_new_take(child);
      break;
  }
}

// The next child that needs a rewrite of its own, or nullptr when the frame
// has none left. An Or frame merges its test children on the way.
template <typename View>
typename View::Node *next_child(Frame<View> &frame) {
  switch (frame.kind) {
    case Kind::Or:
      while (auto *child = View::next(frame.next)) {
        if (View::kind(child) != Kind::Test) return child;
        Binding merged = frame.binding;
        or_append(frame, merge(merged, View::fields(child)) ? new_test(merged) : new_false());
      }
      return nullptr;
    case Kind::And:
      while (auto *child = View::next(frame.next))
        if (View::kind(child) != Kind::Test) return child;
      return nullptr;
    default:
      return std::exchange(frame.operand, nullptr);
  }
}

// The frame's result, once every child is done.
template <typename View>
Expression *finish(Frame<View> &frame) {
  if (frame.kind == Kind::And) {
    if (frame.binding.key || frame.binding.value) and_append(frame, new_test(frame.binding));
    // Only a hand-built AndOp without tests or other children gets here
    // empty; its rewrite is the empty conjunction.
    if (frame.elements == 0) return EXPRESSION(and_op_new(nullptr));
  }
  return frame.built;
}

// Drops what the frames and done hold, once the leaves ran out.
template <typename View>
kolm::ExprRef abandon(FrameStack<View> &stack, Expression *done) {
  if (done) kolm::object_unref(done);
  for (; !stack.empty(); stack.pop())
    if (stack.back().built) kolm::object_unref(stack.back().built);
  return nullptr;
}

template <typename View>
kolm::ExprRef bind(typename View::Node *node, const Binding &inherited) {
  FrameStack<View> stack;
  Expression *done = begin<View>(node, inherited, stack);
  while (!stack.empty()) {
    if (units_exceeded) return abandon(stack, done);
    if (done) accept(stack.back(), std::exchange(done, nullptr));
    Frame<View> &frame = stack.back();
    if (auto *child = next_child(frame)) {
      Binding binding = frame.binding;  // frame may move when begin pushes
      done = begin<View>(child, binding, stack);
      continue;
    }
    done = finish(frame);
    stack.pop();
  }
  if (units_exceeded) return abandon(stack, done);
  return kolm::ExprRef::adopt(done);
}

}  // namespace

Expression *attr_expr_bind(Expression *node, const gchar *key, const gchar *value,
                           const gchar *name_space) {
  g_return_val_if_fail(node != nullptr, nullptr);
  return bind<ExpressionView>(node, Binding{key, value, name_space}).release();
}

kolm::ExprRef content_attr_bind_within(const AttrNode *node, guint64 *leaves, guint64 *units) {
  g_return_val_if_fail(node != nullptr && leaves != nullptr && units != nullptr, nullptr);
  leaves_left = leaves;
  units_left = units;
  units_exceeded = false;
  kolm::ExprRef bound = bind<AttrView>(node, Binding{nullptr, nullptr, nullptr});
  leaves_left = units_left = nullptr;
  units_exceeded = false;
  return bound;
}
