// SPDX-License-Identifier: LGPL-2.1-or-later
// Normalization of expression trees into an OR of ANDs of tests.
//
// No operation changes its argument; every result is a new reference, which
// may share nodes (or be) the argument.
#pragma once

#include <cstddef>
#include <vector>

#include "expression/expression.h"

// TrueConst, FalseConst, or an OrOp of AndOps of EqualOp/NotEqualOp leaves.
Expression *expression_normalize(Expression *expression);

Expression *expression_to_dnf(Expression *expression);
Expression *or_op_to_dnf(OrOp *op);
Expression *and_op_distribute(AndOp *op);
Expression *expression_negate(Expression *expression);
Expression *and_op_flatten(AndOp *op);
Expression *or_op_flatten(OrOp *op);

gboolean expression_is_leaf(Expression *expression);
gboolean expression_is_leaf_conjunction(Expression *expression);

// The size of what expression_to_dnf would return for a tree: its number of
// conjuncts and the number of leaves in all of them together (TrueConst and
// FalseConst included, a leaf counted once per place it takes). Both counts
// saturate at G_MAXUINT64 instead of wrapping.
struct ExpressionDnfSize {
  guint64 conjuncts;
  guint64 leaves;
};

// Computed from the tree alone, building nothing, in time linear in the
// number of distinct nodes (shared subtrees are sized once), so it can vet a
// hostile tree before anything is normalized.
ExpressionDnfSize expression_dnf_size(Expression *expression);

// Whether that size passes the build-time limits KOLM_MAX_CONJUNCTS or
// KOLM_MAX_LEAVES; such a tree is refused as too complex before normalizing.
gboolean expression_dnf_exceeds_limits(Expression *expression);

// The size of the form of and(a, b), from the sizes of the forms of a and b.
ExpressionDnfSize expression_dnf_size_of_and(ExpressionDnfSize a, ExpressionDnfSize b);
gboolean expression_dnf_size_exceeds_limits(ExpressionDnfSize size);

namespace kolm {

// What expression_normalize gives for and(trees[0], …, trees[count - 1]),
// without building that AndOp or the result's AndOp and OrOp nodes: the
// constant, or the leaves of each conjunct in order, exactly the nodes the
// tree form would hold. The leaves are borrowed from the trees (which must
// outlive the form) or from negations the form owns.
class NormalForm {
 public:
  enum class Kind { kFalse, kTrue, kDisjunction };

  NormalForm(Expression *const *trees, size_t count);
  NormalForm(NormalForm &&other) noexcept;
  NormalForm &operator=(NormalForm &&other) noexcept;
  NormalForm(const NormalForm &) = delete;
  NormalForm &operator=(const NormalForm &) = delete;
  ~NormalForm();

  Kind kind() const { return kind_; }
  size_t conjuncts() const { return single_ ? 1 : ends_.size(); }
  // The leaves of conjunct i are leaves()[begin(i)] up to leaves()[end(i)].
  size_t begin(size_t i) const { return i ? ends_[i - 1] : 0; }
  size_t end(size_t i) const { return single_ ? leaves_.size() : ends_[i]; }
  Expression *leaf(size_t n) const { return leaves_[n]; }

  // The form expression_normalize gives for `tree` itself.
  static NormalForm of_tree(Expression *tree);

  // For the rewriter that fills it in.
  struct Builder;

 private:
  NormalForm() = default;
  // The conjuncts of and(trees…), or of trees[0] alone when `single`.
  void fill(Expression *const *trees, size_t count, bool single);
  bool fill_conjunction(Expression *const *trees, size_t count);
  void release();

  Kind kind_ = Kind::kFalse;
  std::vector<Expression *> leaves_;
  std::vector<size_t> ends_;
  bool single_ = false;  // one conjunct of all the leaves, ends_ unused
  std::vector<Expression *> owned_;  // one reference each
};

}  // namespace kolm
