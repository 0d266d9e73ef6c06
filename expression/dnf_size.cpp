// SPDX-License-Identifier: LGPL-2.1-or-later
// The size of a tree's disjunctive form, without building it.
//
// expression_to_dnf neither merges nor drops conjuncts, so its result is the
// full expansion of the tree: an OrOp's conjuncts are those of its children
// one after the other, an AndOp's are every choice of one conjunct from each
// child, and a NotOp's are those of its operand's negation. So for every
// node we carry two sizes, of its disjunctive form and of its negation's:
//
//   node      form                  negation
//   leaf      (1, 1)                (1, 1)
//   and(c..)  product of forms      sum of negations
//   or(c..)   sum of forms          product of negations
//   not(x)    negation of x         form of x
//
// where a size is (conjuncts, leaves), (c1, l1) + (c2, l2) = (c1 + c2,
// l1 + l2) and (c1, l1) * (c2, l2) = (c1 c2, l1 c2 + c1 l2), with (0, 0) and
// (1, 0) the empty sum and product. Saturating at G_MAXUINT64 keeps every
// count exact below that value: all operations are monotone, and a product
// with a zero count is zero however large the other factor.
#include <unordered_map>
#include <vector>

#include "expression/normalize.h"

namespace {

constexpr guint64 kMax = G_MAXUINT64;

guint64 sat_add(guint64 a, guint64 b) { return a > kMax - b ? kMax : a + b; }

guint64 sat_mul(guint64 a, guint64 b) {
  if (a == 0 || b == 0) return 0;
  return a > kMax / b ? kMax : a * b;
}

struct Size {
  guint64 conjuncts, leaves;
};

Size sum(Size a, Size b) {
  return {sat_add(a.conjuncts, b.conjuncts), sat_add(a.leaves, b.leaves)};
}

Size product(Size a, Size b) {
  return {sat_mul(a.conjuncts, b.conjuncts),
          sat_add(sat_mul(a.leaves, b.conjuncts), sat_mul(a.conjuncts, b.leaves))};
}

constexpr Size kEmptySum{0, 0};
constexpr Size kEmptyProduct{1, 0};
constexpr Size kLeaf{1, 1};

struct Sizes {
  Size form, negation;
};

enum class Op { kAnd, kOr, kNot, kLeaf };

// The concrete classes have no subclasses: the class is the exact type,
// one comparison each.
Op op_of(Expression *e) {
  static const GType and_op = AND_OP_TYPE, or_op = OR_OP_TYPE, not_op = NOT_OP_TYPE;
  GType type = G_TYPE_FROM_INSTANCE(e);
  if (type == and_op) return Op::kAnd;
  if (type == or_op) return Op::kOr;
  if (type == not_op) return Op::kNot;
  return Op::kLeaf;
}

}  // namespace

namespace {

// The size of a leaf, or of an AndOp of leaves (one conjunct), without the
// walk; false for anything else.
bool conjunct_size(Expression *e, Size *size) {
  Op op = op_of(e);
  if (op == Op::kLeaf) {
    *size = kLeaf;
    return true;
  }
  if (op != Op::kAnd) return false;
  guint64 leaves = 0;
  for (GSList *l = AND_OP(e)->children.head; l; l = l->next, ++leaves)
    if (op_of(static_cast<Expression *>(l->data)) != Op::kLeaf) return false;
  *size = {1, leaves};
  return true;
}

// The same for those and an OrOp of them, the shapes the topic parsers
// make and most content filters have.
bool flat_size(Expression *e, Size *size) {
  if (conjunct_size(e, size)) return true;
  if (op_of(e) != Op::kOr) return false;
  Size total = kEmptySum;
  for (GSList *l = OR_OP(e)->children.head; l; l = l->next) {
    Size one;
    if (!conjunct_size(static_cast<Expression *>(l->data), &one)) return false;
    total = sum(total, one);
  }
  *size = total;
  return true;
}

}  // namespace

ExpressionDnfSize expression_dnf_size(Expression *expression) {
  g_return_val_if_fail(expression != nullptr, (ExpressionDnfSize{0, 0}));
  if (Size flat; flat_size(expression, &flat)) return {flat.conjuncts, flat.leaves};

  // Post-order walk on a heap stack: trees nest thousands deep. A node held
  // only once is reached only once, so only nodes with more than one
  // reference are remembered; that keeps a tree that shares subtrees (a DAG
  // whose expansion is exponential) linear, and costs a plain tree nothing.
  struct Frame {
    Expression *node;
    Op op;
    GSList *next;    // AndOp, OrOp: the next child to size
    bool descended;  // NotOp: the operand has been asked for
    Sizes acc;
  };
  std::unordered_map<Expression *, Sizes> shared;
  std::vector<Frame> stack;
  Sizes result{};  // the sizes of the node finished last

  // Either pushes a frame for e, or sets `result` and returns false.
  auto enter = [&](Expression *e) -> bool {
    Op op = op_of(e);
    if (op == Op::kLeaf) {
      result = {kLeaf, kLeaf};
      return false;
    }
    if (g_atomic_int_get(&G_OBJECT(e)->ref_count) > 1) {
      auto it = shared.find(e);
      if (it != shared.end()) {
        result = it->second;
        return false;
      }
    }
    Frame f{e, op, nullptr, false, {}};
    if (op == Op::kAnd) {
      f.next = AND_OP(e)->children.head;
      f.acc = {kEmptyProduct, kEmptySum};
    } else if (op == Op::kOr) {
      f.next = OR_OP(e)->children.head;
      f.acc = {kEmptySum, kEmptyProduct};
    }
    stack.push_back(f);
    return true;
  };

  bool have_child = !enter(expression);  // `result` is for the top frame to take
  while (!stack.empty()) {
    Frame &top = stack.back();
    if (have_child) {
      switch (top.op) {
        case Op::kAnd:
          top.acc = {product(top.acc.form, result.form), sum(top.acc.negation, result.negation)};
          break;
        case Op::kOr:
          top.acc = {sum(top.acc.form, result.form), product(top.acc.negation, result.negation)};
          break;
        default:
          top.acc = {result.negation, result.form};
          break;
      }
    }
    Expression *child = nullptr;
    if (top.op == Op::kNot) {
      if (!top.descended) {
        top.descended = true;
        child = NOT_OP(top.node)->operand;
      }
    } else if (top.next) {
      child = static_cast<Expression *>(top.next->data);
      top.next = top.next->next;
    }
    if (child) {
      have_child = !enter(child);
      continue;
    }
    result = top.acc;
    if (g_atomic_int_get(&G_OBJECT(top.node)->ref_count) > 1) shared.emplace(top.node, result);
    stack.pop_back();
    have_child = true;
  }
  return ExpressionDnfSize{result.form.conjuncts, result.form.leaves};
}

ExpressionDnfSize expression_dnf_size_of_and(ExpressionDnfSize a, ExpressionDnfSize b) {
  Size s = product({a.conjuncts, a.leaves}, {b.conjuncts, b.leaves});
  return ExpressionDnfSize{s.conjuncts, s.leaves};
}

gboolean expression_dnf_size_exceeds_limits(ExpressionDnfSize size) {
  return size.conjuncts > static_cast<guint64>(KOLM_MAX_CONJUNCTS) ||
         size.leaves > static_cast<guint64>(KOLM_MAX_LEAVES);
}

gboolean expression_dnf_exceeds_limits(Expression *expression) {
  g_return_val_if_fail(expression != nullptr, FALSE);
  return expression_dnf_size_exceeds_limits(expression_dnf_size(expression));
}
