// SPDX-License-Identifier: LGPL-2.1-or-later
// Normalization to disjunctive form.
//
// The single steps (expression_negate, the two flattenings,
// and_op_distribute) each build their result in one pass, with explicit
// stacks instead of recursion, since the content grammar nests AndOp, OrOp
// and NotOp nodes thousands deep.
//
// The driver (expression_to_dnf, or_op_to_dnf and the final step of
// expression_normalize) is a sequence of those steps, each applied to the
// result of the last. Run as mutually recursive calls that build a node for
// every intermediate result, it would copy the whole child list at every
// distribution step and re-flatten every conjunct built so far (quadratic in
// the length of a conjunction: and(or(a, b), t1, …, t3000) takes seconds),
// and recurse once per step (as deep as the conjunction is long). The
// Rewriter below performs the same steps, in the same order, on its own
// representation:
//
//  - The AndOp being rewritten is a doubly linked list of items, threaded a
//    second time through the items that are not leaves, so that finding the
//    leftmost OrOp, taking the multiplier off the front, appending the new
//    OrOp and negating the NotOp children each cost O(1) per item touched.
//  - The OrOp R that a distribution step builds is a Product: a shared
//    prefix list (M's contribution, followed by the prefix of O when O was
//    itself a Product) and a base OrOp node of the tree whose children give
//    the rest. R's k-th conjunct is prefix ++ flatten(k-th child of base), so
//    building R is O(|M|), and a conjunct is spelled out once, when it is
//    rewritten in turn.
//  - Nested calls are frames on a heap stack, one per OrOp being expanded.
//  - Negations are made with expression_negate at exactly the points where
//    the steps make them, so every leaf of the result is the node the steps
//    would have put there (the argument's own, or one made by negation, one
//    per negation made).
//
// The driver's rules, as the rewriter applies them to a tree E:
//   1. an OrOp of AndOps of leaves is its own disjunctive form;
//   2. an AndOp of leaves is the one conjunct of a new OrOp;
//   3, 4. an OrOp of leaves, or a leaf, gives one new conjunct per leaf;
//   5. a NotOp gives the disjunctive form of its operand's negation;
//   6. an AndOp is distributed once; if that gives an OrOp, the OrOp is
//      expanded, else each NotOp child is replaced by its operand's
//      negation, the AndOp is flattened, and it goes round again;
//   7. any other OrOp is expanded: or_op_to_dnf, which takes an AndOp child
//      through one distribution step before the driver sees the step's
//      result (which the driver then distributes again, before negating or
//      flattening anything).
//
// tests/normalize_test.cpp checks the rewriter against a transcription of
// the steps as mutually recursive calls, on thousands of random trees, node
// identities included.
#include "expression/normalize.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "expression/composite.h"

namespace {

// Leaves first, so that one comparison tells them. kOther is a node of no
// concrete class, which the preconditions exclude: it is carried along like a
// leaf so that a broken tree gives a strange result rather than a crash.
enum Kind : guint8 { kEqual, kNotEqual, kTrue, kFalse, kOther, kAnd, kOr, kNot, kProduct };

struct NodeTypes {
  GType equal, not_equal, true_const, false_const, and_op, or_op, not_op;
};

const NodeTypes &node_types() {
  static const NodeTypes types{EQUAL_OP_TYPE, NOT_EQUAL_OP_TYPE, TRUE_CONST_TYPE, FALSE_CONST_TYPE,
                               AND_OP_TYPE,   OR_OP_TYPE,        NOT_OP_TYPE};
  return types;
}

// The concrete classes have no subclasses, so the class is the exact type.
Kind kind_of(Expression *e) {
  const NodeTypes &t = node_types();
  GType type = G_TYPE_FROM_INSTANCE(e);
  if (type == t.equal) return kEqual;
  if (type == t.and_op) return kAnd;
  if (type == t.or_op) return kOr;
  if (type == t.not_equal) return kNotEqual;
  if (type == t.not_op) return kNot;
  if (type == t.true_const) return kTrue;
  if (type == t.false_const) return kFalse;
  return kOther;
}

bool is_leaf_kind(Kind k) { return k <= kOther; }

GSList *children_of(Expression *e) {
  return reinterpret_cast<AndOp *>(e)->children.head;  // AndOp and OrOp alike
}

ExpressionChildren *children_field(Expression *e) {
  return &reinterpret_cast<AndOp *>(e)->children;
}

Expression *data(GSList *l) { return static_cast<Expression *>(l->data); }

bool is_leaf_conjunction(Expression *e) {
  if (kind_of(e) != kAnd) return false;
  for (GSList *l = children_of(e); l; l = l->next)
    if (!is_leaf_kind(kind_of(data(l)))) return false;
  return true;
}

Expression *new_and() { return EXPRESSION(and_op_new(nullptr)); }
Expression *new_or() { return EXPRESSION(or_op_new(nullptr)); }

void append_ref(Expression *parent, Expression *child) {
  kolm::children_append_take(children_field(parent), expression_ref(child));
}

// The negation of a leaf: a new leaf of the other class or constant.
Expression *negate_leaf(Expression *e, Kind k) {
  switch (k) {
    case kEqual: {
      const ExpressionTest &t = EQUAL_OP(e)->test;
      return not_equal_op_new_expression(t.key, t.value, t.name_space);
    }
    case kNotEqual: {
      const ExpressionTest &t = NOT_EQUAL_OP(e)->test;
      return equal_op_new_expression(t.key, t.value, t.name_space);
    }
    case kTrue:
      return false_const_new_expression();
    case kFalse:
      return true_const_new_expression();
    default:
      g_critical("expression_negate: not a node of a concrete class");
      return expression_ref(e);
  }
}

// Calls emit(node) for each node reachable from the AndOp (or OrOp) `op`
// through nodes of its own kind alone, left to right, that is not itself of
// that kind: the children of the flattened node.
template <typename Emit>
void for_each_flattened(Expression *op, Kind kind, Emit &&emit) {
  std::vector<GSList *> stack;
  GSList *l = children_of(op);
  for (;;) {
    if (!l) {
      if (stack.empty()) return;
      l = stack.back();
      stack.pop_back();
      continue;
    }
    Expression *child = data(l);
    l = l->next;
    if (kind_of(child) == kind) {
      stack.push_back(l);
      l = children_of(child);
    } else {
      emit(child);
    }
  }
}

Expression *flatten(Expression *op, Kind kind) {
  Expression *result = kind == kAnd ? new_and() : new_or();
  for_each_flattened(op, kind, [result](Expression *child) { append_ref(result, child); });
  return result;
}

// Appends the children that `node` gives a flattened AndOp: its own
// flattened children if it is an AndOp, else itself.
void append_contribution(Expression *result, Expression *node) {
  if (kind_of(node) == kAnd)
    for_each_flattened(node, kAnd, [result](Expression *child) { append_ref(result, child); });
  else
    append_ref(result, node);
}

// ---- The rewriter ----

struct Product;

struct Item {
  Kind kind;
  union {
    Expression *node;  // every kind but kProduct
    Product *product;
  };
};

Item item_of(Expression *e) {
  Item it;
  it.kind = kind_of(e);
  it.node = e;
  return it;
}

bool is_or_item(const Item &it) { return it.kind == kOr || it.kind == kProduct; }

// Persistent list of items, shared by the prefixes of several Products.
// Cells and Products are counted: a cell holds its next cell and the
// Product its item may be; a Product holds its prefix; the work list and
// the frames hold the Products in them. The distribution steps make far
// more of them than ever live at once (n log n for a conjunction of n
// one-conjunct disjunctions), so each is recycled as soon as nothing holds
// it, and the working memory is what is live, not every step taken.
struct Cell {
  Item item;
  const Cell *next;
  mutable guint32 refs;
};

// An OrOp made by a distribution step: conjunct k is the AndOp holding the
// items of prefix and then the flattened contribution of base's child k.
struct Product {
  const Cell *prefix;
  Expression *base;
  guint32 refs;
};

// Stable addresses for cells and products; freed ones are used again.
template <typename T>
class Pool {
 public:
  T *make(const T &value) {
    T *slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
    } else {
      if (used_ == block_) {
        // Small at first: most conversions need a few cells, and a large
        // first block costs more to allocate than the work it serves.
        block_ = blocks_.empty() ? kFirstBlock : std::min(block_ * 2, kLargestBlock);
        blocks_.push_back(std::make_unique<T[]>(block_));
        used_ = 0;
      }
      slot = &blocks_.back()[used_++];
    }
    *slot = value;
    return slot;
  }
  void give(const T *slot) { free_.push_back(const_cast<T *>(slot)); }

 private:
  static constexpr size_t kFirstBlock = 16;
  static constexpr size_t kLargestBlock = 4096;
  std::vector<std::unique_ptr<T[]>> blocks_;
  std::vector<T *> free_;
  size_t block_ = 0;
  size_t used_ = 0;
};

// The children of the AndOp being rewritten.
class WorkList {
 public:
  static constexpr gint32 kNone = -1;

  struct Slot {
    Item item;
    gint32 prev, next;    // all items, in order
    gint32 nprev, nnext;  // the items that are not leaves, in order
    gint32 pending;       // index in pending_ while a NotOp or an AndOp
  };

  void reset() {
    slots_.clear();
    free_.clear();
    pending_.clear();
    head_ = tail_ = nhead_ = ntail_ = kNone;
  }

  bool all_leaves() const { return nhead_ == kNone; }
  bool empty() const { return head_ == kNone; }
  gint32 head() const { return head_; }
  const Slot &slot(gint32 s) const { return slots_[s]; }

  void push_back(const Item &it) { insert_before(kNone, it); }

  // Inserts before slot `at` (kNone: at the end). `at`, when given, is not
  // a leaf, so it also marks the place in the second thread.
  void insert_before(gint32 at, const Item &it) {
    // A removed slot is used again: negations stripped two at a time would
    // otherwise grow the list by one slot per item and round.
    gint32 s;
    if (free_.empty()) {
      s = static_cast<gint32>(slots_.size());
      slots_.push_back(Slot{it, kNone, kNone, kNone, kNone, kNone});
    } else {
      s = free_.back();
      free_.pop_back();
      slots_[s] = Slot{it, kNone, kNone, kNone, kNone, kNone};
    }
    Slot &n = slots_[s];
    n.next = at;
    n.prev = at == kNone ? tail_ : slots_[at].prev;
    (n.prev == kNone ? head_ : slots_[n.prev].next) = s;
    (at == kNone ? tail_ : slots_[at].prev) = s;
    if (is_leaf_kind(it.kind)) return;
    n.nnext = at;
    n.nprev = at == kNone ? ntail_ : slots_[at].nprev;
    (n.nprev == kNone ? nhead_ : slots_[n.nprev].nnext) = s;
    (at == kNone ? ntail_ : slots_[at].nprev) = s;
    if (it.kind == kNot || it.kind == kAnd) {
      n.pending = static_cast<gint32>(pending_.size());
      pending_.push_back(s);
    }
  }

  void remove(gint32 s) {
    Slot &n = slots_[s];
    free_.push_back(s);
    (n.prev == kNone ? head_ : slots_[n.prev].next) = n.next;
    (n.next == kNone ? tail_ : slots_[n.next].prev) = n.prev;
    if (is_leaf_kind(n.item.kind)) return;
    (n.nprev == kNone ? nhead_ : slots_[n.nprev].nnext) = n.nnext;
    (n.nnext == kNone ? ntail_ : slots_[n.nnext].nprev) = n.nprev;
    if (n.pending != kNone) {
      gint32 last = pending_.back();
      pending_[n.pending] = last;
      slots_[last].pending = n.pending;
      pending_.pop_back();
      n.pending = kNone;
    }
  }

  // The leftmost OrOp or Product, or kNone.
  gint32 leftmost_or() const {
    gint32 s = nhead_;
    while (s != kNone && !is_or_item(slots_[s].item)) s = slots_[s].nnext;
    return s;
  }

  // Hands over the NotOp and AndOp items present now; those inserted while
  // they are replaced are collected afresh.
  void take_pending(std::vector<gint32> *out) {
    out->swap(pending_);
    pending_.clear();
    for (gint32 s : *out) slots_[s].pending = kNone;
  }

 private:
  std::vector<Slot> slots_;
  std::vector<gint32> free_;  // removed slots
  std::vector<gint32> pending_;
  gint32 head_ = kNone, tail_ = kNone, nhead_ = kNone, ntail_ = kNone;
};

// How an AndOp reaches the rewriting loop (rule 6).
enum class Entry {
  // Through expression_to_dnf: distribute, then negate and flatten, then
  // go round again.
  kDriver,
  // As a child of or_op_to_dnf: and_op_distribute first, and then
  // expression_to_dnf of that step's result, which distributes once more
  // before anything is negated or flattened.
  kDisjunct,
};

// Receives the conjuncts of the disjunctive form in order. conjunct_node is
// given an AndOp of leaves that the steps put into their result as it is;
// conjunct is given the leaves of a new conjunct. Either returns false to
// stop the rewriting.
template <typename Sink>
class Rewriter {
 public:
  explicit Rewriter(Sink *sink) : sink_(sink) {}
  Rewriter(const Rewriter &) = delete;
  Rewriter &operator=(const Rewriter &) = delete;
  ~Rewriter() {
    for (Expression *e : owned_) expression_unref(e);
  }

  // Rule 5, repeated: strips stacked NotOps. Each negation of a NotOp gives
  // its operand back, so two at a time go without building anything; a
  // negation that does build is kept alive until the rewriter ends.
  Expression *strip_negations(Expression *e) {
    while (kind_of(e) == kNot) {
      Expression *operand = NOT_OP(e)->operand;
      if (kind_of(operand) == kNot) {
        e = NOT_OP(operand)->operand;
      } else {
        e = own(expression_negate(operand));
        break;  // the negation of anything but a NotOp is no NotOp
      }
    }
    return e;
  }

  // expression_to_dnf of `e`, a node without NotOp on top.
  void start(Expression *e) {
    dispatch(e);
    run();
  }

  // expression_to_dnf of and(trees[0], …, trees[count - 1]), as if that
  // AndOp had been built.
  void start_conjunction(Expression *const *trees, size_t count) {
    bool leaves = true;
    for (size_t i = 0; i < count && leaves; ++i) leaves = is_leaf_kind(kind_of(trees[i]));
    if (leaves) {
      stopped_ = !sink_->conjunct([trees, count](auto &&emit) {
        for (size_t i = 0; i < count; ++i) emit(trees[i]);
      });
    } else {
      clear_list();
      for (size_t i = 0; i < count; ++i) list_.push_back(item_of(trees[i]));
      rewrite(Entry::kDriver);
    }
    run();
  }

  // The negations made so far, with their references: the leaves made by
  // negation live in them.
  std::vector<Expression *> take_owned() { return std::exchange(owned_, {}); }

  // or_op_to_dnf of `op`.
  void start_disjunction(Expression *op) {
    frames_.push_back(Frame{nullptr, children_of(op)});
    run();
  }

 private:
  // One OrOp being expanded, child after child: a node of the tree
  // (product == nullptr) or a Product, whose children are AndOps.
  struct Frame {
    Product *product;
    GSList *next;
  };

  Expression *own(Expression *e) {
    owned_.push_back(e);
    return e;
  }

  bool emit_single(Expression *leaf) {
    return sink_->conjunct([leaf](auto &&emit) { emit(leaf); });
  }

  // A frame whose last child is taken goes at once: what that child needs
  // is in the work list, and a chain of one-child disjunctions then never
  // piles up frames.
  void run() {
    while (!stopped_ && !frames_.empty()) {
      Frame &top = frames_.back();
      if (!top.next) {
        drop(top.product);
        frames_.pop_back();
        continue;
      }
      Expression *child = data(top.next);
      top.next = top.next->next;
      bool last = !top.next;
      Product *product = top.product;
      if (last) frames_.pop_back();
      if (product) {
        clear_list();
        for (const Cell *c = product->prefix; c; c = c->next) push_held(c->item);
        if (last) drop(product);
        push_contribution(child);
        rewrite(Entry::kDisjunct);
      } else {
        disjunct(child);
      }
    }
  }

  // ---- Counting of cells and products ----

  Product *new_product(const Cell *prefix, Expression *base) {
    if (prefix) ++prefix->refs;
    return products_.make(Product{prefix, base, 1});
  }

  // item's reference, if it is a Product, goes to the new cell.
  const Cell *new_cell(const Item &item, const Cell *next) {
    if (next) ++next->refs;
    return cells_.make(Cell{item, next, 0});
  }

  void drop(Product *p) {
    if (!p || --p->refs) return;
    if (p->prefix) release_cells(p->prefix);
    products_.give(p);
  }

  // Drops one reference of c, and what dies with it, without recursion.
  void release_cells(const Cell *c) {
    dying_.push_back(c);
    while (!dying_.empty()) {
      const Cell *d = dying_.back();
      dying_.pop_back();
      if (--d->refs) continue;
      if (d->item.kind == kProduct) {
        Product *p = d->item.product;
        if (--p->refs == 0) {
          if (p->prefix) dying_.push_back(p->prefix);
          products_.give(p);
        }
      }
      if (d->next) dying_.push_back(d->next);
      cells_.give(d);
    }
  }

  // Appends an item that someone else holds: the list takes its own hold.
  void push_held(const Item &item) {
    if (item.kind == kProduct) ++item.product->refs;
    list_.push_back(item);
  }

  void clear_list() {
    for (gint32 s = list_.head(); s != WorkList::kNone; s = list_.slot(s).next)
      if (list_.slot(s).item.kind == kProduct) drop(list_.slot(s).item.product);
    list_.reset();
  }

  // expression_to_dnf of `e`, a node without NotOp on top: rules 2, 4 and
  // 6 here, and 1, 3 and 7 through the expansion of an OrOp, which gives the
  // same conjuncts as they do.
  void dispatch(Expression *e) {
    switch (kind_of(e)) {
      case kAnd:
        if (is_leaf_conjunction(e)) {
          stopped_ = !sink_->conjunct_node(e);
        } else {
          load_children(e);
          rewrite(Entry::kDriver);
        }
        return;
      case kOr:
        frames_.push_back(Frame{nullptr, children_of(e)});
        return;
      default:
        stopped_ = !emit_single(e);
        return;
    }
  }

  // or_op_to_dnf, step 2, for one child of an OrOp of the tree.
  void disjunct(Expression *c) {
    switch (kind_of(c)) {
      case kAnd:
        if (is_leaf_conjunction(c)) {
          stopped_ = !sink_->conjunct_node(c);
        } else {
          load_children(c);
          rewrite(Entry::kDisjunct);
        }
        return;
      case kNot:
        dispatch(strip_negations(c));
        return;
      default:
        dispatch(c);
        return;
    }
  }

  void load_children(Expression *and_op) {
    clear_list();
    for (GSList *l = children_of(and_op); l; l = l->next) list_.push_back(item_of(data(l)));
  }

  void push_contribution(Expression *node) {
    if (kind_of(node) == kAnd)
      for_each_flattened(node, kAnd, [this](Expression *e) { list_.push_back(item_of(e)); });
    else
      list_.push_back(item_of(node));
  }

  // Rule 6 on the AndOp held in list_, up to a conjunct of
  // leaves or to the OrOp that the rest expands from.
  void rewrite(Entry entry) {
    bool negate_after_step = entry == Entry::kDriver;
    for (;;) {
      if (list_.all_leaves()) {  // rule 2
        emit_list();
        return;
      }
      switch (distribute()) {
        case Step::kNoOr:
          negate_and_flatten();
          break;
        case Step::kDone:
          return;
        case Step::kContinue:
          if (negate_after_step) negate_and_flatten();
          break;
      }
      negate_after_step = true;
    }
  }

  enum class Step { kNoOr, kDone, kContinue };

  // and_op_distribute on list_. When the step's result is an OrOp, a frame
  // for or_op_to_dnf of it is pushed and kDone returned.
  Step distribute() {
    gint32 o = list_.leftmost_or();
    if (o == WorkList::kNone) return Step::kNoOr;
    // Taken out of the list with the list's hold on them.
    Item or_item = list_.slot(o).item;
    list_.remove(o);
    if (list_.empty()) {  // O was the only child
      frames_.push_back(or_item.kind == kProduct
                            ? Frame{or_item.product, children_of(or_item.product->base)}
                            : Frame{nullptr, children_of(or_item.node)});
      return Step::kDone;
    }
    gint32 m = list_.head();
    Item multiplier = list_.slot(m).item;
    list_.remove(m);
    Product *r = product(multiplier, or_item);
    if (or_item.kind == kProduct) drop(or_item.product);
    if (list_.empty()) {
      frames_.push_back(Frame{r, children_of(r->base)});
      return Step::kDone;
    }
    Item r_item;
    r_item.kind = kProduct;
    r_item.product = r;
    list_.push_back(r_item);
    return Step::kContinue;
  }

  // The OrOp of flatten(and(M, o)) for each child o of O. The hold on
  // multiplier goes to the new prefix.
  Product *product(const Item &multiplier, const Item &or_item) {
    const Cell *tail = nullptr;
    Expression *base;
    if (or_item.kind == kProduct) {
      tail = or_item.product->prefix;
      base = or_item.product->base;
    } else {
      base = or_item.node;
    }
    const Cell *prefix;
    if (multiplier.kind == kAnd) {
      scratch_.clear();
      for_each_flattened(multiplier.node, kAnd, [this](Expression *e) { scratch_.push_back(e); });
      prefix = tail;
      for (auto it = scratch_.rbegin(); it != scratch_.rend(); ++it)
        prefix = new_cell(item_of(*it), prefix);
    } else {
      prefix = new_cell(multiplier, tail);
    }
    return new_product(prefix, base);
  }

  // Rule 6, second branch: each NotOp child becomes the negation of its
  // operand, then the AndOp is flattened. Only the NotOp and AndOp items
  // are visited; everything else stays where it is.
  void negate_and_flatten() {
    list_.take_pending(&pending_);
    for (gint32 s : pending_) {
      Item it = list_.slot(s).item;
      Expression *replacement = it.node;
      if (it.kind == kNot) {
        Expression *operand = NOT_OP(it.node)->operand;
        replacement =
            kind_of(operand) == kNot ? NOT_OP(operand)->operand : own(expression_negate(operand));
      }
      if (kind_of(replacement) == kAnd)
        for_each_flattened(replacement, kAnd,
                           [this, s](Expression *e) { list_.insert_before(s, item_of(e)); });
      else
        list_.insert_before(s, item_of(replacement));
      list_.remove(s);
    }
  }

  void emit_list() {
    const WorkList &list = list_;
    stopped_ = !sink_->conjunct([&list](auto &&emit) {
      for (gint32 s = list.head(); s != WorkList::kNone; s = list.slot(s).next)
        emit(list.slot(s).item.node);
    });
  }

  Sink *sink_;
  bool stopped_ = false;
  std::vector<Frame> frames_;
  WorkList list_;
  std::vector<gint32> pending_;
  std::vector<Expression *> scratch_;
  std::vector<Expression *> owned_;
  Pool<Cell> cells_;
  Pool<Product> products_;
  std::vector<const Cell *> dying_;
};

// Collects the disjunctive form.
class DnfSink {
 public:
  DnfSink() : result_(new_or()) {}
  DnfSink(const DnfSink &) = delete;
  DnfSink &operator=(const DnfSink &) = delete;
  ~DnfSink() {
    if (result_) expression_unref(result_);
  }

  bool conjunct_node(Expression *conjunct) {
    append_ref(result_, conjunct);
    return true;
  }

  template <typename ForEachLeaf>
  bool conjunct(ForEachLeaf &&for_each_leaf) {
    Expression *a = new_and();
    for_each_leaf([a](Expression *leaf) { append_ref(a, leaf); });
    kolm::children_append_take(children_field(result_), a);
    return true;
  }

  Expression *take() { return std::exchange(result_, nullptr); }

 private:
  Expression *result_;
};

}  // namespace

// The final step of expression_normalize, applied to each conjunct as the
// rewriter yields it, into the lists of a NormalForm. The conjuncts after one
// that is true are never produced.
struct kolm::NormalForm::Builder {
  NormalForm *form;
  bool is_true = false;

  bool conjunct_node(Expression *conjunct) {
    return this->conjunct([conjunct](auto &&emit) {
      for (GSList *l = children_of(conjunct); l; l = l->next) emit(data(l));
    });
  }

  // The leaves go into the form's list first; close then keeps, drops or
  // takes back the conjunct, so that each way of listing leaves adds only
  // its loop and the check is made in one place.
  template <typename ForEachLeaf>
  bool conjunct(ForEachLeaf &&for_each_leaf) {
    size_t start = form->leaves_.size();
    std::vector<Expression *> &leaves = form->leaves_;
    for_each_leaf([&leaves](Expression *leaf) { leaves.push_back(leaf); });
    return close(start);
  }

  // A conjunct with FalseConst is dropped; one of TrueConsts only makes the
  // form true and stops the rewriting; otherwise its TrueConsts go.
  bool close(size_t start) {
    std::vector<Expression *> &leaves = form->leaves_;
    size_t kept = start;
    for (size_t i = start; i < leaves.size(); ++i) {
      ::Kind k = kind_of(leaves[i]);
      if (k == kFalse) {
        leaves.erase(leaves.begin() + static_cast<std::ptrdiff_t>(start), leaves.end());
        return true;
      }
      if (k != kTrue) leaves[kept++] = leaves[i];
    }
    if (kept == start) {
      leaves.erase(leaves.begin() + static_cast<std::ptrdiff_t>(start), leaves.end());
      is_true = true;
      return false;
    }
    leaves.erase(leaves.begin() + static_cast<std::ptrdiff_t>(kept), leaves.end());
    form->ends_.push_back(kept);
    return true;
  }
};

kolm::NormalForm::NormalForm(Expression *const *trees, size_t count) { fill(trees, count, false); }

kolm::NormalForm kolm::NormalForm::of_tree(Expression *tree) {
  NormalForm form;
  form.fill(&tree, 1, true);
  return form;
}

// The one instance of the rewriter that normalizes: expression_normalize
// builds its tree from the form.
namespace {

bool is_test(Expression *e) {
  Kind k = kind_of(e);
  return k == kEqual || k == kNotEqual;
}

// A test, or an AndOp of one or more tests.
bool is_plain_conjunct(Expression *e) {
  if (is_test(e)) return true;
  if (kind_of(e) != kAnd || !children_of(e)) return false;
  for (GSList *l = children_of(e); l; l = l->next)
    if (!is_test(data(l))) return false;
  return true;
}

// An OrOp of one plain AndOp, as a topic path parses.
bool is_single_path(Expression *e) {
  if (kind_of(e) != kOr) return false;
  GSList *children = children_of(e);
  return children && !children->next && kind_of(data(children)) == kAnd &&
         is_plain_conjunct(data(children));
}

void append_tests(Expression *e, std::vector<Expression *> *out) {
  if (is_test(e)) {
    out->push_back(e);
    return;
  }
  for (GSList *l = children_of(e); l; l = l->next) out->push_back(data(l));
}

}  // namespace

// The form of and(trees…) when it is one conjunct that needs no rewriting,
// in the rewriter's order: plain conjuncts one after the other; or one
// single path with one plain conjunct (which, as the multiplier of the
// distribution, comes first), or a single path alone. False for any other
// list, which the rewriter takes.
bool kolm::NormalForm::fill_conjunction(Expression *const *trees, size_t count) {
  if (count == 0) return false;
  size_t path = count;
  for (size_t i = 0; i < count; ++i) {
    if (is_plain_conjunct(trees[i])) continue;
    if (path != count || count > 2 || !is_single_path(trees[i])) return false;
    path = i;
  }
  kind_ = Kind::kDisjunction;
  // Sized once: the typical form is a handful of leaves.
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    Expression *e = i == path ? data(children_of(trees[i])) : trees[i];
    total += is_test(e) ? 1 : g_slist_length(children_of(e));
  }
  leaves_.reserve(total);
  for (size_t i = 0; i < count; ++i)
    if (i != path) append_tests(trees[i], &leaves_);
  if (path != count)
    append_tests(data(children_of(trees[path])), &leaves_);
  single_ = true;
  return true;
}

void kolm::NormalForm::fill(Expression *const *trees, size_t count, bool single) {
  if (!single && fill_conjunction(trees, count)) return;
  Builder builder{this};
  Rewriter<Builder> rewriter(&builder);
  if (single)
    rewriter.start(rewriter.strip_negations(trees[0]));
  else
    rewriter.start_conjunction(trees, count);
  owned_ = rewriter.take_owned();
  if (builder.is_true) {
    kind_ = Kind::kTrue;
    leaves_.clear();
    ends_.clear();
  } else {
    kind_ = ends_.empty() ? Kind::kFalse : Kind::kDisjunction;
  }
}

kolm::NormalForm::NormalForm(NormalForm &&other) noexcept
    : kind_(other.kind_),
      leaves_(std::move(other.leaves_)),
      ends_(std::move(other.ends_)),
      single_(std::exchange(other.single_, false)),
      owned_(std::move(other.owned_)) {
  other.kind_ = Kind::kFalse;
  other.leaves_.clear();
  other.ends_.clear();
  other.owned_.clear();
}

kolm::NormalForm &kolm::NormalForm::operator=(NormalForm &&other) noexcept {
  if (this != &other) {
    release();
    kind_ = std::exchange(other.kind_, Kind::kFalse);
    leaves_ = std::exchange(other.leaves_, {});
    ends_ = std::exchange(other.ends_, {});
    single_ = std::exchange(other.single_, false);
    owned_ = std::exchange(other.owned_, {});
  }
  return *this;
}

kolm::NormalForm::~NormalForm() { release(); }

void kolm::NormalForm::release() {
  leaves_.clear();
  ends_.clear();
  single_ = false;
  for (Expression *e : owned_) expression_unref(e);
  owned_.clear();
}

gboolean expression_is_leaf(Expression *expression) {
  return expression && kind_of(expression) <= kFalse;
}

gboolean expression_is_leaf_conjunction(Expression *expression) {
  return expression && is_leaf_conjunction(expression);
}

Expression *expression_negate(Expression *expression) {
  g_return_val_if_fail(expression != nullptr, nullptr);
  Kind k = kind_of(expression);
  if (k == kNot) return expression_ref(NOT_OP(expression)->operand);
  if (is_leaf_kind(k)) return negate_leaf(expression, k);

  // A composite: the dual composite of the children's negations, built top
  // down, each new node appended to its parent as soon as it exists.
  struct Frame {
    GSList *next;
    Expression *target;
  };
  Expression *root = k == kAnd ? new_or() : new_and();
  std::vector<Frame> stack{{children_of(expression), root}};
  while (!stack.empty()) {
    Frame &top = stack.back();
    if (!top.next) {
      stack.pop_back();
      continue;
    }
    Expression *child = data(top.next);
    top.next = top.next->next;
    Expression *target = top.target;
    Kind ck = kind_of(child);
    if (ck == kNot) {
      append_ref(target, NOT_OP(child)->operand);
    } else if (is_leaf_kind(ck)) {
      kolm::children_append_take(children_field(target), negate_leaf(child, ck));
    } else {
      Expression *dual = ck == kAnd ? new_or() : new_and();
      kolm::children_append_take(children_field(target), dual);
      stack.push_back(Frame{children_of(child), dual});
    }
  }
  return root;
}

Expression *and_op_flatten(AndOp *op) {
  g_return_val_if_fail(op != nullptr, nullptr);
  return flatten(EXPRESSION(op), kAnd);
}

Expression *or_op_flatten(OrOp *op) {
  g_return_val_if_fail(op != nullptr, nullptr);
  return flatten(EXPRESSION(op), kOr);
}

Expression *and_op_distribute(AndOp *op) {
  g_return_val_if_fail(op != nullptr, nullptr);
  Expression *e = EXPRESSION(op);
  GSList *children = children_of(e);
  GSList *o_cell = children;
  while (o_cell && kind_of(data(o_cell)) != kOr) o_cell = o_cell->next;
  if (!o_cell) return expression_ref(e);
  Expression *o = data(o_cell);
  GSList *m_cell = children == o_cell ? children->next : children;
  if (!m_cell) return expression_ref(o);
  Expression *m = data(m_cell);

  Expression *r = new_or();
  for (GSList *l = children_of(o); l; l = l->next) {
    // flatten(and(M, o)), built in one go.
    Expression *conjunct = new_and();
    append_contribution(conjunct, m);
    append_contribution(conjunct, data(l));
    kolm::children_append_take(children_field(r), conjunct);
  }

  Expression *rest = nullptr;
  for (GSList *l = children; l; l = l->next) {
    if (l == o_cell || l == m_cell) continue;
    if (!rest) rest = new_and();
    append_ref(rest, data(l));
  }
  if (!rest) return r;
  kolm::children_append_take(children_field(rest), r);
  return rest;
}

Expression *expression_to_dnf(Expression *expression) {
  g_return_val_if_fail(expression != nullptr, nullptr);
  DnfSink sink;
  Rewriter<DnfSink> rewriter(&sink);
  Expression *e = rewriter.strip_negations(expression);
  if (kind_of(e) == kOr) {  // rule 1: already a disjunctive form
    bool done = true;
    for (GSList *l = children_of(e); l && done; l = l->next) done = is_leaf_conjunction(data(l));
    if (done) return expression_ref(e);
  }
  rewriter.start(e);
  return sink.take();
}

Expression *or_op_to_dnf(OrOp *op) {
  g_return_val_if_fail(op != nullptr, nullptr);
  DnfSink sink;
  Rewriter<DnfSink> rewriter(&sink);
  rewriter.start_disjunction(EXPRESSION(op));
  return sink.take();
}

Expression *expression_normalize(Expression *expression) {
  g_return_val_if_fail(expression != nullptr, nullptr);
  kolm::NormalForm form = kolm::NormalForm::of_tree(expression);
  switch (form.kind()) {
    case kolm::NormalForm::Kind::kTrue:
      return true_const_new_expression();
    case kolm::NormalForm::Kind::kFalse:
      return false_const_new_expression();
    case kolm::NormalForm::Kind::kDisjunction:
      break;
  }
  Expression *result = new_or();
  for (size_t i = 0; i < form.conjuncts(); ++i) {
    Expression *a = new_and();
    for (size_t n = form.begin(i); n < form.end(i); ++n) append_ref(a, form.leaf(n));
    kolm::children_append_take(children_field(result), a);
  }
  return result;
}
