// Binding of the attribute tests of one bracketed predicate.
//
// The walk keeps its own stack of frames: a predicate such as
// @Name="a" and @Name="b" and ... nests one AndOp per operator, and input
// that deep must not exhaust the thread's stack.
#include <utility>

#include "content/content.h"

namespace {

// The key, value and name_space fixed so far; borrowed from the input tree,
// which outlives the call.
struct Binding {
  const gchar *key;
  const gchar *value;
  const gchar *name_space;
};

// Merges test into binding. A field present on both sides is a conflict,
// even when the two strings are equal.
bool merge(Binding &binding, EqualOp *test) {
  const gchar *key = equal_op_get_key(test);
  const gchar *value = equal_op_get_value(test);
  const gchar *name_space = equal_op_get_name_space(test);
  if ((binding.key && key) || (binding.value && value) || (binding.name_space && name_space))
    return false;
  if (key) binding.key = key;
  if (value) binding.value = value;
  if (name_space) binding.name_space = name_space;
  return true;
}

Expression *new_test(const Binding &binding) {
  return kolm::content_count_node(
      equal_op_new_expression(binding.key, binding.value, binding.name_space));
}

Expression *new_false() { return kolm::content_count_node(false_const_new_expression()); }

enum class Kind { Or, And, Not };

// One AndOp, OrOp or NotOp being rewritten.
struct Frame {
  Kind kind;
  // Or, Not: the inherited binding. And: the conjunction's final binding,
  // which its other children inherit.
  Binding binding;
  GSList *next;  // Or, And: the next input child to look at
  Expression *operand;  // Not: the operand, until it has been visited
  // Or: the new OrOp. And: the only element of the result so far, or the
  // new AndOp once there are two. Not: the new NotOp.
  Expression *built;
  guint elements;  // And: elements of the result so far
};

using FrameStack = kolm::InlineList<Frame, 16>;

// Starts rewriting node. Leaves and conflicting conjunctions are done at
// once and returned; otherwise a frame is pushed and nullptr returned.
Expression *begin(Expression *node, const Binding &inherited, FrameStack &stack) {
  if (IS_OR_OP(node)) {
    Expression *r = kolm::content_count_node(EXPRESSION(or_op_new(nullptr)));
    stack.push({Kind::Or, inherited, or_op_get_children(OR_OP(node)), nullptr, r, 0});
    return nullptr;
  }
  if (IS_AND_OP(node)) {
    GSList *children = and_op_get_children(AND_OP(node));
    Binding running = inherited;
    for (GSList *l = children; l; l = l->next) {
      auto *child = static_cast<Expression *>(l->data);
      if (IS_EQUAL_OP(child) && !merge(running, EQUAL_OP(child))) return new_false();
    }
    stack.push({Kind::And, running, children, nullptr, nullptr, 0});
    return nullptr;
  }
  if (IS_NOT_OP(node)) {
    stack.push({Kind::Not, inherited, nullptr, not_op_get_operand(NOT_OP(node)), nullptr, 0});
    return nullptr;
  }
  // An EqualOp reached here (the whole predicate, or under a NotOp) keeps
  // its own fields: only tests directly inside AndOp and OrOp are merged.
  return expression_ref(node);
}

void or_append(Frame &frame, Expression *child) {
  or_op_add(OR_OP(frame.built), child);
  kolm::object_unref(child);
}

// Adds one element to the result of an And frame, taking over the reference.
void and_append(Frame &frame, Expression *element) {
  if (frame.elements == 0) {
    frame.built = element;
  } else {
    if (frame.elements == 1) {
      Expression *first = frame.built;
      frame.built = kolm::content_count_node(EXPRESSION(and_op_new(nullptr)));
      and_op_add(AND_OP(frame.built), first);
      kolm::object_unref(first);
    }
    and_op_add(AND_OP(frame.built), element);
    kolm::object_unref(element);
  }
  ++frame.elements;
}

// Takes the rewritten child that the frame asked for.
void accept(Frame &frame, Expression *child) {
  switch (frame.kind) {
    case Kind::Or:
      or_append(frame, child);
      break;
    case Kind::And:
      and_append(frame, child);
      break;
    case Kind::Not:
      frame.built = kolm::content_count_node(not_op_new_take(child));
      break;
  }
}

// The next child that needs a rewrite of its own, or nullptr when the frame
// has none left. An Or frame merges its EqualOp children on the way.
Expression *next_child(Frame &frame) {
  switch (frame.kind) {
    case Kind::Or:
      while (GSList *l = frame.next) {
        frame.next = l->next;
        auto *child = static_cast<Expression *>(l->data);
        if (!IS_EQUAL_OP(child)) return child;
        Binding merged = frame.binding;
        or_append(frame, merge(merged, EQUAL_OP(child)) ? new_test(merged) : new_false());
      }
      return nullptr;
    case Kind::And:
      while (GSList *l = frame.next) {
        frame.next = l->next;
        auto *child = static_cast<Expression *>(l->data);
        if (!IS_EQUAL_OP(child)) return child;
      }
      return nullptr;
    case Kind::Not:
      return std::exchange(frame.operand, nullptr);
  }
  return nullptr;
}

// The frame's result, once every child is done.
Expression *finish(Frame &frame) {
  if (frame.kind == Kind::And) {
    if (frame.binding.key || frame.binding.value) and_append(frame, new_test(frame.binding));
    // Only a hand-built AndOp without tests or other children gets here
    // empty; its rewrite is the empty conjunction.
    if (frame.elements == 0) return kolm::content_count_node(EXPRESSION(and_op_new(nullptr)));
  }
  return frame.built;
}

}  // namespace

Expression *attr_expr_bind(Expression *node, const gchar *key, const gchar *value,
                           const gchar *name_space) {
  g_return_val_if_fail(node != nullptr, nullptr);
  FrameStack stack;
  Expression *done = begin(node, Binding{key, value, name_space}, stack);
  while (!stack.empty()) {
    if (done) accept(stack.back(), std::exchange(done, nullptr));
    Frame &frame = stack.back();
    if (Expression *child = next_child(frame)) {
      Binding inherited = frame.binding;  // frame may move when begin pushes
      done = begin(child, inherited, stack);
      continue;
    }
    done = finish(frame);
    stack.pop();
  }
  return done;
}
