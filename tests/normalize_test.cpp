// SPDX-License-Identifier: LGPL-2.1-or-later
// Normalization to disjunctive form: the table of edge cases, the single
// steps, identity and ownership, stacked and deep trees, the size function,
// and the whole normalization against a literal transcription of its steps
// on random trees.
#include "expression/normalize.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/print.h"

// ---- Counting the nodes that are alive ----
//
// Every node is made by g_object_new. This definition takes the place of
// GLib's for the library linked into this program, counts each new node and
// watches for its end with a weak reference.
namespace {
// The count of expression nodes alive right now. Tests compare it before and after a call and
// never look at its absolute value, so nodes that a test or a Notation still holds do not disturb
// the result.
std::atomic<long> live_nodes{0};
// Called by GLib when a watched object is disposed. The object pointer is ignored: by then it only
// says where the object was and must not be used.
void node_finalized(gpointer, GObject *) { live_nodes--; }
}  // namespace

// The C linkage keeps the symbol unmangled, which it must be to stand in for GLib's function of
// the same name. The body has to go through g_object_new_valist, since a call to g_object_new here
// would come back to this definition without end.
extern "C" gpointer g_object_new(GType object_type, const gchar *first_property_name, ...) {
  va_list args;
  va_start(args, first_property_name);
  GObject *object = g_object_new_valist(object_type, first_property_name, args);
  va_end(args);
  // Tests for EXPRESSION_TYPE or a class derived from it, so AndOps, OrOps, NotOps and leaves are
  // counted while other GObjects made in this program are not.
  if (g_type_is_a(object_type, EXPRESSION_TYPE)) {
    live_nodes++;
    // A weak reference leaves the reference count as it is, so the checks made with ref_count see
    // the same numbers as they would without the counting.
    g_object_weak_ref(object, node_finalized, nullptr);
  }
  return object;
}

namespace {

using kolm::ExprRef;
using kolm::test::printed;
using kolm::test::ref_count;

// adopt takes over a reference the caller already owns, such as a constructor's result; retain
// adds one to a borrowed node. The pattern retain(x.get()).release(), used further down, makes one
// extra reference and hands it to a constructor whose name ends in _take, which consumes it.
ExprRef adopt(Expression *e) { return ExprRef::adopt(e); }
ExprRef retain(Expression *e) { return ExprRef::retain(e); }

// ---- The notation of the table ----
//
// and(…), or(…), not(…), true, false, a letter for an EqualOp with that
// key, and ¬ before a letter for the NotEqualOp with the same strings. In
// one tree a letter is one node: and(a, a) holds the same leaf twice.
class Notation {
 public:
  // Resets the text and the position but not leaves_, so two texts parsed by one Notation share
  // their letter nodes. Tests that compare node identity rely on this; printed_notation uses a
  // separate Notation because it only needs the text. Trailing text fails the test without
  // stopping it, and the tree parsed so far is still returned.
  ExprRef parse(const std::string &text) {
    text_ = text;
    pos_ = 0;
    ExprRef e = expr();
    skip();
    EXPECT_EQ(pos_, text_.size()) << "trailing text in " << text;
    return e;
  }

  // Makes the leaf on its first use and hands out the same node after that. The returned pointer
  // is borrowed: the map holds the reference, so the pointer is good only while this Notation or a
  // tree holding the leaf lives. The value is "v" and the namespace "ns" for every letter, so only
  // the key tells two letters apart in print.
  Expression *leaf(char letter) {
    auto it = leaves_.find(letter);
    if (it == leaves_.end())
      it = leaves_.emplace(letter, adopt(equal_op_new_expression(key(letter).c_str(), "v", "ns")))
               .first;
    return it->second.get();
  }

 private:
  static std::string key(char letter) { return std::string(1, letter); }

  void skip() {
    while (pos_ < text_.size() && text_[pos_] == ' ') pos_++;
  }
  // Consumes word if it comes next, after spaces. The spaces stay consumed on a mismatch too,
  // which does no harm as every reader skips them anyway. This is a plain prefix match without a
  // word boundary, which is why the operator names are tried together with their opening
  // parenthesis. At the end of the text compare sees an empty rest and the answer is false.
  bool eat(const std::string &word) {
    skip();
    if (text_.compare(pos_, word.size(), word) != 0) return false;
    pos_ += word.size();
    return true;
  }

  // Tries operators, then constants, then ¬, and takes what is left as a letter; the letter must
  // come last, or the "a" of "and(" would be read as a leaf. It recurses once per nesting level,
  // so the tests of deep trees parse a small text and add the depth in a loop.
  ExprRef expr() {
    if (eat("and(")) return composite(adopt(EXPRESSION(and_op_new(nullptr))));
    if (eat("or(")) return composite(adopt(EXPRESSION(or_op_new(nullptr))));
    if (eat("not(")) {
      ExprRef operand = expr();
      EXPECT_TRUE(eat(")"));
      // release gives up the reference without dropping it, and the _take constructor becomes its
      // owner. Passing get() here would leave two owners for one reference.
      return adopt(not_op_new_take(operand.release()));
    }
    if (eat("true")) return adopt(true_const_new_expression());
    if (eat("false")) return adopt(false_const_new_expression());
    // The sign takes more than one byte in UTF-8; eat consumes all of them, so the next byte is
    // the letter. Unlike a plain letter, ¬a makes a new node each time it is written: and(¬a, ¬a)
    // holds two nodes, and(a, a) one.
    if (eat("¬")) {
      char letter = text_[pos_++];
      return adopt(not_equal_op_new_expression(key(letter).c_str(), "v", "ns"));
    }
    skip();
    char letter = text_[pos_++];
    EXPECT_TRUE(g_ascii_isalpha(letter)) << "at " << pos_ << " of " << text_;
    return retain(leaf(letter));
  }

  // Fills an empty AndOp or OrOp with the operands up to the closing parenthesis. The first test
  // accepts "and()" and "or()", which are meaningful edge cases here. child drops its reference at
  // the end of each round, so the node keeps the operand alive through the reference its add
  // function takes.
  ExprRef composite(ExprRef node) {
    if (eat(")")) return node;
    do {
      ExprRef child = expr();
      if (IS_AND_OP(node.get()))
        and_op_add(AND_OP(node.get()), child.get());
      else
        or_op_add(OR_OP(node.get()), child.get());
    } while (eat(","));
    EXPECT_TRUE(eat(")")) << "at " << pos_ << " of " << text_;
    return node;
  }

  std::string text_;
  size_t pos_ = 0;
  std::map<char, ExprRef> leaves_;
};

// Puts an expected text into the same form as printed gives for a result, so that both sides of a
// comparison go through one printer. The nodes are new ones, so this compares classes, strings and
// order but says nothing about identity; SameTree does that.
std::string printed_notation(const std::string &text) {
  Notation n;
  ExprRef e = n.parse(text);
  return printed(e.get());
}

// ---- A literal transcription of the steps, for reference ----
//
// Recursive, copying, and built only from the node constructors, exactly as
// the steps read. Slow and deep, and therefore only for small trees.
namespace literal {

// A NotOp is not a leaf, not even not(a): it has to be replaced by its negated operand before a
// conjunction counts as finished.
bool is_leaf(Expression *e) {
  return IS_EQUAL_OP(e) || IS_NOT_EQUAL_OP(e) || IS_TRUE_CONST(e) || IS_FALSE_CONST(e);
}

// Copies the child pointers into a vector, so that distribute can erase from the copy and leave
// the node alone. The pointers are borrowed from e. Only an AndOp or an OrOp may be passed, as
// whatever is not an AndOp is cast to OrOp.
std::vector<Expression *> children(Expression *e) {
  std::vector<Expression *> v;
  GSList *l = IS_AND_OP(e) ? and_op_get_children(AND_OP(e)) : or_op_get_children(OR_OP(e));
  for (; l; l = l->next) v.push_back(static_cast<Expression *>(l->data));
  return v;
}

// An empty AndOp passes, since the loop finds no child to object to. That is what turns "and()"
// into "or(and())", and later into true.
bool is_leaf_conjunction(Expression *e) {
  if (!IS_AND_OP(e)) return false;
  for (Expression *c : children(e))
    if (!is_leaf(c)) return false;
  return true;
}

ExprRef new_and(const std::vector<Expression *> &cs = {}) {
  ExprRef a = adopt(EXPRESSION(and_op_new(nullptr)));
  for (Expression *c : cs) and_op_add(AND_OP(a.get()), c);
  return a;
}

ExprRef new_or(const std::vector<Expression *> &cs = {}) {
  ExprRef o = adopt(EXPRESSION(or_op_new(nullptr)));
  for (Expression *c : cs) or_op_add(OR_OP(o.get()), c);
  return o;
}

// Pushes one negation down by De Morgan: AndOp and OrOp change places, EqualOp and NotEqualOp
// change places, the constants swap. It stops at a NotOp, whose operand is returned as the very
// same node. So or(and(a, and(b)), not(or(c))) becomes and(or(¬a, or(¬b)), or(c)), where the or(c)
// at the end is the argument's own node and the rest is new.
ExprRef negate(Expression *e) {
  if (IS_EQUAL_OP(e)) {
    EqualOp *t = EQUAL_OP(e);
    return adopt(not_equal_op_new_expression(equal_op_get_key(t), equal_op_get_value(t),
                                             equal_op_get_name_space(t)));
  }
  if (IS_NOT_EQUAL_OP(e)) {
    NotEqualOp *t = NOT_EQUAL_OP(e);
    return adopt(equal_op_new_expression(not_equal_op_get_key(t), not_equal_op_get_value(t),
                                         not_equal_op_get_name_space(t)));
  }
  if (IS_AND_OP(e) || IS_OR_OP(e)) {
    ExprRef result = IS_AND_OP(e) ? new_or() : new_and();
    for (Expression *c : children(e)) {
      ExprRef n = negate(c);
      if (IS_AND_OP(result.get()))
        and_op_add(AND_OP(result.get()), n.get());
      else
        or_op_add(OR_OP(result.get()), n.get());
    }
    return result;
  }
  if (IS_TRUE_CONST(e)) return adopt(false_const_new_expression());
  if (IS_FALSE_CONST(e)) return adopt(true_const_new_expression());
  // Reached when no other class matched, so e is taken to be a NotOp here. Negating it removes one
  // NotOp and copies nothing; a NotOp further inside stays for a later step.
  return retain(not_op_get_operand(NOT_OP(e)));
}

// Pulls the children of nested AndOps up into one new AndOp, each group at the place where its
// AndOp stood: and(and(a, and(b, and(c))), a) gives and(a, b, c, a). AndOps below an OrOp or a
// NotOp are not touched, and an empty AndOp vanishes. The result is a new node even if there was
// nothing to flatten.
ExprRef and_flatten(Expression *e) {
  ExprRef result = new_and();
  for (Expression *c : children(e)) {
    if (IS_AND_OP(c)) {
      ExprRef f = and_flatten(c);
      and_op_add_list(AND_OP(result.get()), and_op_get_children(AND_OP(f.get())));
    } else {
      and_op_add(AND_OP(result.get()), c);
    }
  }
  return result;
}

// The same as and_flatten with the classes exchanged: or(or(a), and(or(b)), or()) gives or(a,
// and(or(b))), since the search does not go through the AndOp.
ExprRef or_flatten(Expression *e) {
  ExprRef result = new_or();
  for (Expression *c : children(e)) {
    if (IS_OR_OP(c)) {
      ExprRef f = or_flatten(c);
      or_op_add_list(OR_OP(result.get()), or_op_get_children(OR_OP(f.get())));
    } else {
      or_op_add(OR_OP(result.get()), c);
    }
  }
  return result;
}

// One step of distribution, not the whole of it. For and(a, or(b, c), d) the OrOp is or(b, c), the
// multiplier is a, and the products are and(a, b) and and(a, c); d is left over and goes in front,
// giving and(d, or(and(a, b), and(a, c))). The next step then multiplies by d, which is why the
// final conjuncts read d, a, b and d, a, c.
ExprRef distribute(Expression *e) {
  std::vector<Expression *> copy = children(e);  // 1
  size_t i = 0;                                  // 2
  while (i < copy.size() && !IS_OR_OP(copy[i])) i++;
  // Without an OrOp among the direct children the argument itself comes back, not a copy. One
  // hidden deeper, as in and(and(or(a, b)), c), does not count.
  if (i == copy.size()) return retain(e);
  Expression *o = copy[i];  // 3
  copy.erase(copy.begin() + i);
  // An OrOp that was the only child is returned as the argument's own node.
  if (copy.empty()) return retain(o);
  // The multiplier can be an OrOp too: the first one was taken out above, but another may follow
  // it. In and(or(a), or(b)) it is or(b), and the step gives or(and(or(b), a)), leaving the inner
  // OrOp to a later step.
  Expression *m = copy.front();  // 4
  copy.erase(copy.begin());
  ExprRef r = new_or();  // 5
  // An empty OrOp gives no products, so and(or(), a) becomes or(), whatever the multiplier is.
  for (Expression *oc : children(o)) {
    ExprRef unflattened = new_and({m, oc});
    // Merges a multiplier or an alternative that is an AndOp into the product: and(x, y) times
    // and(b, c) becomes and(x, y, b, c) and not a nest of two.
    ExprRef flat = and_flatten(unflattened.get());
    or_op_add(OR_OP(r.get()), flat.get());
  }
  // The products go behind the remaining children. This place decides the order of leaves in the
  // final conjuncts, so the table and the comparison with the library both depend on it.
  if (!copy.empty()) {  // 6
    ExprRef rest = new_and(copy);
    and_op_add(AND_OP(rest.get()), r.get());
    return rest;
  }
  return r;
}

ExprRef or_to_dnf(Expression *e);

// Returns an OrOp whose children are conjunctions of leaves. The cases are tried in order, and the
// first one returns the argument itself if it already has that form; an empty OrOp counts as such.
// The later cases make a smaller or flatter tree and call this function again.
ExprRef to_dnf(Expression *e) {
  if (IS_OR_OP(e)) {  // 1
    bool all = true;
    for (Expression *c : children(e)) all = all && is_leaf_conjunction(c);
    if (all) return retain(e);
  }
  // The conjunction is taken over as a node, not copied, so the result is a new OrOp around the
  // argument's own AndOp.
  if (is_leaf_conjunction(e)) return new_or({e});  // 2
  if (IS_OR_OP(e)) {                               // 3
    bool all = true;
    for (Expression *c : children(e)) all = all && is_leaf(c);
    if (all) {
      ExprRef r = new_or();
      for (Expression *c : children(e)) {
        ExprRef a = new_and({c});
        or_op_add(OR_OP(r.get()), a.get());
      }
      return r;
    }
  }
  if (is_leaf(e)) {  // 4
    ExprRef a = new_and({e});
    return new_or({a.get()});
  }
  // Only the outermost NotOp goes in this round. For not(not(x)) the negation of the operand is x
  // itself, so two NotOps cancel without a new node.
  if (IS_NOT_OP(e)) {  // 5
    ExprRef negation = negate(not_op_get_operand(NOT_OP(e)));
    return to_dnf(negation.get());
  }
  // One distribution step, then another round. With and(or(a, b), c, d) the step gives and(d,
  // or(and(c, a), and(c, b))). That is still an AndOp, so its NotOps are replaced, it is flattened
  // and goes round again, this time giving or(and(d, c, a), and(d, c, b)), which or_to_dnf
  // finishes.
  if (IS_AND_OP(e)) {  // 6
    ExprRef t = distribute(e);
    if (IS_OR_OP(t.get())) return or_to_dnf(t.get());
    ExprRef replaced = new_and();
    for (Expression *c : children(t.get())) {
      // NotOps are replaced only after the distribution step. One that was used as the multiplier
      // is therefore already inside the products and is negated in each of them, while one that
      // was left over is negated once here and its new leaf is then shared.
      if (IS_NOT_OP(c)) {
        ExprRef n = negate(not_op_get_operand(NOT_OP(c)));
        and_op_add(AND_OP(replaced.get()), n.get());
      } else {
        and_op_add(AND_OP(replaced.get()), c);
      }
    }
    ExprRef flat = and_flatten(replaced.get());
    return to_dnf(flat.get());
  }
  return or_to_dnf(e);  // 7
}

// Brings each child into a form of its own and joins them. An AndOp gets one distribution step
// first, a leaf becomes an AndOp around it, and an OrOp or a NotOp goes through to_dnf. So the
// children of s are conjunctions of leaves or OrOps of such, and one flattening is enough. The
// last call then finds a finished form and returns f, which is a new node in every case.
ExprRef or_to_dnf(Expression *e) {
  ExprRef s = new_or();                // 1
  for (Expression *c : children(e)) {  // 2
    ExprRef part;
    if (IS_AND_OP(c)) {
      ExprRef step = distribute(c);
      part = to_dnf(step.get());
    } else if (is_leaf(c)) {
      part = new_and({c});
    } else {
      part = to_dnf(c);
    }
    or_op_add(OR_OP(s.get()), part.get());
  }
  ExprRef f = or_flatten(s.get());  // 3
  return to_dnf(f.get());           // 4
}

// Removes the constants from the disjunctive form. A true leaf is left out of its conjunct, a
// false one drops the conjunct. A conjunct left empty holds always and makes the whole result
// true, so the rest is not looked at; if no conjunct remains, the result is false. For example
// or(and(false), and(a)) gives or(and(a)), and or(and(true), and(a)) gives true.
ExprRef normalize(Expression *e) {
  ExprRef d = to_dnf(e);  // 1
  ExprRef r = new_or();   // 2
  for (Expression *c : children(d.get())) {
    ExprRef a = new_and();
    bool is_false = false;
    for (Expression *leaf : children(c)) {
      if (IS_FALSE_CONST(leaf)) {
        is_false = true;
        break;
      }
      if (!IS_TRUE_CONST(leaf)) and_op_add(AND_OP(a.get()), leaf);
    }
    // Has to come before the test for an empty conjunct: and(true, false) has collected no leaf
    // when the loop stops, and would otherwise be taken for true.
    if (is_false) continue;
    if (!and_op_get_children(AND_OP(a.get()))) return adopt(true_const_new_expression());
    or_op_add(OR_OP(r.get()), a.get());
  }
  if (or_op_get_children(OR_OP(r.get()))) return r;
  return adopt(false_const_new_expression());
}

}  // namespace literal

// ---- Comparing results node for node ----

void collect_nodes(Expression *e, std::set<Expression *> *out) {
  // An explicit stack instead of recursion, because some trees here are nested many thousands of
  // levels deep.
  std::vector<Expression *> stack{e};
  while (!stack.empty()) {
    Expression *n = stack.back();
    stack.pop_back();
    // A node already in the set is not entered again, so a shared subtree costs one visit however
    // many places hold it.
    if (!out->insert(n).second) continue;
    if (IS_AND_OP(n) || IS_OR_OP(n))
      for (Expression *c : literal::children(n)) stack.push_back(c);
    else if (IS_NOT_OP(n))
      stack.push_back(not_op_get_operand(NOT_OP(n)));
  }
}

// Whether `ours` is the same tree as `expected`: the same classes, strings
// and children order, the very nodes of the argument wherever `expected`
// holds them, and new nodes shared between places exactly as `expected`
// shares its new nodes.
class SameTree {
 public:
  // Keeps plain pointers to the argument's nodes, so the argument has to stay alive while this
  // object is used. The maps fill up during a comparison and are not cleared, which is why the
  // tests make a new SameTree for each one.
  explicit SameTree(Expression *argument) { collect_nodes(argument, &argument_); }

  ::testing::AssertionResult operator()(Expression *ours, Expression *expected) {
    std::string path = "result";
    if (!compare(ours, expected, &path)) return ::testing::AssertionFailure() << why_;
    return ::testing::AssertionSuccess();
  }

 private:
  bool fail(const std::string &path, const std::string &what) {
    why_ = path + ": " + what;
    return false;
  }

  // Walks both trees side by side. Where the reference holds a node of the argument, the result
  // must hold the same pointer, and then nothing below needs a look. Elsewhere both nodes must be
  // new, of one class, and paired with each other only. The recursion goes as deep as the new
  // nodes nest, and path records the way down for the failure message.
  bool compare(Expression *ours, Expression *expected, std::string *path) {
    if (argument_.count(expected)) {
      if (ours != expected) return fail(*path, "should be the argument's own node");
      return true;
    }
    if (argument_.count(ours)) return fail(*path, "should be a new node, is the argument's");
    // emplace leaves an existing entry alone, so the test below sees the partner from the first
    // meeting. Both directions are needed: if the reference shares one node where the result has
    // two, forward_ shows it; if the result shares one where the reference has two, only backward_
    // does.
    auto fwd = forward_.emplace(expected, ours);
    auto back = backward_.emplace(ours, expected);
    if (fwd.first->second != ours || back.first->second != expected)
      return fail(*path, "new nodes shared differently");
    if (!fwd.second) return true;  // compared already
    // Has to precede the branches below, which look at the class of ours alone and then cast both
    // nodes to it.
    if (G_TYPE_FROM_INSTANCE(ours) != G_TYPE_FROM_INSTANCE(expected))
      return fail(*path, "class differs");
    if (IS_AND_OP(ours) || IS_OR_OP(ours)) {
      auto a = literal::children(ours), b = literal::children(expected);
      if (a.size() != b.size()) return fail(*path, "number of children differs");
      for (size_t i = 0; i < a.size(); i++) {
        std::string sub = *path + "/" + std::to_string(i);
        if (!compare(a[i], b[i], &sub)) return false;
      }
      return true;
    }
    if (IS_NOT_OP(ours)) {
      std::string sub = *path + "/not";
      return compare(not_op_get_operand(NOT_OP(ours)), not_op_get_operand(NOT_OP(expected)), &sub);
    }
    if (printed(ours) != printed(expected)) return fail(*path, "leaf differs");
    return true;
  }

  std::set<Expression *> argument_;
  std::map<Expression *, Expression *> forward_, backward_;
  std::string why_;
};

// The new nodes a result holds: those not reachable from the argument.
long new_nodes(Expression *result, Expression *argument) {
  // Works on sets, so a new leaf that several conjuncts share counts once, just as live_nodes
  // counted it once when it was made.
  std::set<Expression *> arg, res;
  collect_nodes(argument, &arg);
  collect_nodes(result, &res);
  long n = 0;
  for (Expression *e : res) n += !arg.count(e);
  return n;
}

// The structure of a tree as a list of nodes and their children, walked
// without recursion (printing recurses, and some trees here are deep).
std::vector<Expression *> snapshot(Expression *e) {
  // Lists the node pointers in the order of the text. Equal lists mean the same nodes with the
  // same children in the same order; strings are not compared. There is no set of visited nodes,
  // so a shared subtree is listed again at every place that holds it.
  std::vector<Expression *> out, stack{e};
  while (!stack.empty()) {
    Expression *n = stack.back();
    stack.pop_back();
    out.push_back(n);
    if (IS_AND_OP(n) || IS_OR_OP(n)) {
      auto cs = literal::children(n);
      // The null entries frame the list of children, so that an empty AndOp or OrOp and the end of
      // a child list leave a mark of their own.
      out.push_back(nullptr);
      out.insert(out.end(), cs.begin(), cs.end());
      out.push_back(nullptr);
      // Pushed in reverse, so the first child is popped first.
      stack.insert(stack.end(), cs.rbegin(), cs.rend());
    } else if (IS_NOT_OP(n)) {
      stack.push_back(not_op_get_operand(NOT_OP(n)));
    }
  }
  return out;
}

// Reference counts of every node of a tree, to see it left as it was.
std::map<Expression *, guint> ref_counts(Expression *e) {
  // The counts are only compared with an earlier set of the same tree. References held by a
  // Notation or by a generator's pool are in both and cancel out.
  std::set<Expression *> nodes;
  collect_nodes(e, &nodes);
  std::map<Expression *, guint> counts;
  for (Expression *n : nodes) counts[n] = ref_count(n);
  return counts;
}

// Runs op on the argument and checks the ownership rules: the argument
// unchanged, and after the call only the argument and the result alive.
ExprRef call_checked(Expression *(*op)(Expression *), Expression *argument) {
  // Runs op twice. The first result is examined and released, so that leaked nodes and leftover
  // references can be seen; the second is what the caller gets. A caller that looks at node
  // identity therefore sees the second call's nodes, made from an argument that has been through
  // one call before.
  std::vector<Expression *> before = snapshot(argument);
  auto counts = ref_counts(argument);
  long live_before = live_nodes;
  ExprRef result = adopt(op(argument));
  EXPECT_TRUE(result);
  EXPECT_TRUE(snapshot(argument) == before) << "argument changed";
  long held_by_result = new_nodes(result.get(), argument);
  // The nodes added since the call must be exactly those that the result holds and the argument
  // does not. If op returned the argument itself, both sides are zero.
  EXPECT_EQ(live_nodes - live_before, held_by_result) << "intermediate nodes survived";
  {
    // Takes a second reference and drops the first, so the result must survive on the copy alone
    // and end with it. A result returned with a reference too few or too many shows up here or in
    // the counts below.
    ExprRef copy = retain(result.get());
    result.reset();
    copy.reset();
  }
  EXPECT_EQ(live_nodes, live_before) << "nodes leaked";
  EXPECT_EQ(ref_counts(argument), counts) << "references to the argument changed";
  return adopt(op(argument));
}

// ---- The table of edge cases: argument, disjunctive form, normalized result ----

struct TableRow {
  const char *argument;
  // Here the constants are still in place, as in or(and(true, a)); they go only in the normalized
  // form.
  const char *dnf;
  const char *normalized;  // nullptr: same as the disjunctive form
};

// Written in the notation above. The order of leaves follows from the distribution steps. In
// and(or(a, b), c, or(d, e)) the first step multiplies by c and puts the products behind or(d, e).
// The second step takes or(d, e) as its OrOp and the products as multiplier, so d heads the first
// two conjuncts and e the last two.
const TableRow kTable[] = {
    {"and()", "or(and())", "true"},
    {"and(a)", "or(and(a))", nullptr},
    {"and(a, a)", "or(and(a, a))", nullptr},
    {"and(a, not(a))", "or(and(a, ¬a))", nullptr},
    {"and(or(a, b))", "or(and(a), and(b))", nullptr},
    {"and(or(a, a))", "or(and(a), and(a))", nullptr},
    {"and(or(a, b), c)", "or(and(c, a), and(c, b))", nullptr},
    {"and(c, or(a, b))", "or(and(c, a), and(c, b))", nullptr},
    {"and(a, or(b, c), d)", "or(and(d, a, b), and(d, a, c))", nullptr},
    {"and(or(a, b), c, d)", "or(and(d, c, a), and(d, c, b))", nullptr},
    {"and(or(a, b), c, or(d, e))", "or(and(d, c, a), and(d, c, b), and(e, c, a), and(e, c, b))",
     nullptr},
    {"and(or(a, b), or(c, d))", "or(and(a, c), and(a, d), and(b, c), and(b, d))", nullptr},
    {"and(or(a, b), or(c, d), or(e, f))",
     "or(and(a, e, c), and(a, e, d), and(b, e, c), and(b, e, d), and(a, f, c), and(a, f, d), "
     "and(b, f, c), and(b, f, d))",
     nullptr},
    {"and(or(and(a, b), and(c)), and(x))", "or(and(x, a, b), and(x, c))", nullptr},
    {"and(or(and(a, b), and(c)), or(and(x), and(y)))",
     "or(and(b, a, x), and(b, a, y), and(c, x), and(c, y))", nullptr},
    {"and(not(a))", "or(and(¬a))", nullptr},
    {"and(not(not(a)))", "or(and(a))", nullptr},
    {"and(not(and(a, b)), c)", "or(and(c, ¬a), and(c, ¬b))", nullptr},
    {"and(not(or(a, b)), c)", "or(and(¬a, ¬b, c))", nullptr},
    {"and(a, not(or(b, and(c, d))))", "or(and(¬b, a, ¬c), and(¬b, a, ¬d))", nullptr},
    {"and(or(and(a, not(b)), c))", "or(and(a, ¬b), and(c))", nullptr},
    {"and(true, a)", "or(and(true, a))", "or(and(a))"},
    {"and(true)", "or(and(true))", "true"},
    {"and(not(true))", "or(and(false))", "false"},
    {"and(false, a)", "or(and(false, a))", "false"},
    {"and(or(false, a))", "or(and(false), and(a))", "or(and(a))"},
    {"and(or(true, a))", "or(and(true), and(a))", "true"},
    {"and(or(and(false, a), b))", "or(and(false, a), and(b))", "or(and(b))"},
    {"and(or())", "or()", "false"},
    {"and(and(), a)", "or(and(a))", nullptr},
    {"and(not(or()))", "or(and())", "true"},
    {"and(not(and()))", "or()", "false"},
};

class NormalizeTable : public ::testing::TestWithParam<TableRow> {};

// Checks each row in two ways that complement each other: against the text of the table, which
// fixes the expected order by hand, and against the literal steps, which also fix which nodes are
// shared or taken over. The size function must then agree with the form that was built.
TEST_P(NormalizeTable, DisjunctiveFormAndNormalizedResult) {
  const TableRow &row = GetParam();
  Notation n;
  ExprRef argument = n.parse(row.argument);

  ExprRef dnf = call_checked(expression_to_dnf, argument.get());
  EXPECT_EQ(printed(dnf.get()), printed_notation(row.dnf));
  ExprRef normalized = call_checked(expression_normalize, argument.get());
  EXPECT_EQ(printed(normalized.get()), printed_notation(row.normalized ? row.normalized : row.dnf));

  ExprRef expected_dnf = literal::to_dnf(argument.get());
  EXPECT_TRUE(SameTree(argument.get())(dnf.get(), expected_dnf.get()));
  ExprRef expected_normalized = literal::normalize(argument.get());
  EXPECT_TRUE(SameTree(argument.get())(normalized.get(), expected_normalized.get()));

  // The size belongs to the disjunctive form before normalization, so constant leaves are counted:
  // or(and(true, a)) has one conjunct and two leaves, though only a remains after normalizing.
  ExpressionDnfSize size = expression_dnf_size(argument.get());
  EXPECT_EQ(size.conjuncts, g_slist_length(or_op_get_children(OR_OP(dnf.get()))));
  guint64 leaves = 0;
  for (GSList *l = or_op_get_children(OR_OP(dnf.get())); l; l = l->next)
    leaves += g_slist_length(and_op_get_children(AND_OP(l->data)));
  EXPECT_EQ(size.leaves, leaves);
}

// GoogleTest wants unique names of letters, digits and underscores. Each run of other characters
// becomes one underscore and a trailing run is dropped, so the third row, and(a, a), is
// row2_and_a_a. The nesting is lost in this, and the index keeps the names apart.
std::string row_name(const ::testing::TestParamInfo<TableRow> &info) {
  std::string name = "row" + std::to_string(info.index) + "_";
  bool gap = false;
  for (const char *p = info.param.argument; *p; p++) {
    if (g_ascii_isalnum(*p)) {
      if (gap && name.back() != '_') name += '_';
      name += *p;
      gap = false;
    } else {
      gap = true;
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, NormalizeTable, ::testing::ValuesIn(kTable), row_name);

// ---- The single steps ----

struct StepRow {
  const char *argument;
  const char *result;
  bool is_argument_node;  // the result is a node of the argument (a letter, or the argument)
};

// Runs a single step of the library next to its literal counterpart. Whether the result is a node
// of the argument is checked in both directions, so a needless copy fails just as a missing one
// does.
void check_step(Expression *(*op)(Expression *), ExprRef (*reference)(Expression *),
                const StepRow &row) {
  SCOPED_TRACE(row.argument);
  Notation n;
  ExprRef argument = n.parse(row.argument);
  ExprRef result = call_checked(op, argument.get());
  EXPECT_EQ(printed(result.get()), printed_notation(row.result));
  std::set<Expression *> nodes;
  collect_nodes(argument.get(), &nodes);
  EXPECT_EQ(nodes.count(result.get()) == 1, row.is_argument_node);
  ExprRef expected = reference(argument.get());
  EXPECT_TRUE(SameTree(argument.get())(result.get(), expected.get()));
}

// These wrappers give the steps one common signature, so that call_checked and check_step can take
// them as function pointers. The cast needs an argument of the right class, which the callers see
// to.
Expression *negate_op(Expression *e) { return expression_negate(e); }
Expression *and_flatten_op(Expression *e) { return and_op_flatten(AND_OP(e)); }
Expression *or_flatten_op(Expression *e) { return or_op_flatten(OR_OP(e)); }
Expression *distribute_op(Expression *e) { return and_op_distribute(AND_OP(e)); }
Expression *or_to_dnf_op(Expression *e) { return or_op_to_dnf(OR_OP(e)); }

// The rows with not( show where the negation stops. not(not(a)) loses one NotOp and gives the
// inner not(a) as it is, and in and(not(a), or(b, not(c)), true) the leaves a and c come back
// unnegated while b and true are negated.
TEST(Negate, Table) {
  const StepRow rows[] = {
      {"a", "¬a", false},
      {"¬a", "a", false},
      {"true", "false", false},
      {"false", "true", false},
      {"and(a, b)", "or(¬a, ¬b)", false},
      {"or(a, b)", "and(¬a, ¬b)", false},
      {"and()", "or()", false},
      {"or()", "and()", false},
      {"not(a)", "a", true},
      {"not(not(a))", "not(a)", true},
      {"and(not(a), or(b, not(c)), true)", "or(a, and(¬b, c), false)", false},
      {"or(and(a, and(b)), not(or(c)))", "and(or(¬a, or(¬b)), or(c))", false},
  };
  for (const StepRow &row : rows) check_step(negate_op, literal::negate, row);
}

TEST(Negate, CopiesStringsAndKeepsAbsentOnesAbsent) {
  ExprRef eq = adopt(equal_op_new_expression("topic0", nullptr, nullptr));
  ExprRef neq = adopt(expression_negate(eq.get()));
  ASSERT_TRUE(IS_NOT_EQUAL_OP(neq.get()));
  EXPECT_STREQ(not_equal_op_get_key(NOT_EQUAL_OP(neq.get())), "topic0");
  // Different pointers with equal text: the negated leaf has a string of its own and does not
  // depend on how long the original lives.
  EXPECT_NE(not_equal_op_get_key(NOT_EQUAL_OP(neq.get())), equal_op_get_key(EQUAL_OP(eq.get())));
  EXPECT_EQ(not_equal_op_get_value(NOT_EQUAL_OP(neq.get())), nullptr);
  EXPECT_EQ(not_equal_op_get_name_space(NOT_EQUAL_OP(neq.get())), nullptr);

  ExprRef full = adopt(not_equal_op_new_expression("k", "v", "onvif"));
  ExprRef back = adopt(expression_negate(full.get()));
  ASSERT_TRUE(IS_EQUAL_OP(back.get()));
  EXPECT_STREQ(equal_op_get_value(EQUAL_OP(back.get())), "v");
  EXPECT_STREQ(equal_op_get_name_space(EQUAL_OP(back.get())), "onvif");
  EXPECT_NE(equal_op_get_value(EQUAL_OP(back.get())),
            not_equal_op_get_value(NOT_EQUAL_OP(full.get())));
}

TEST(Flatten, Table) {
  const StepRow and_rows[] = {
      {"and()", "and()", false},
      {"and(a, b)", "and(a, b)", false},
      {"and(and(a, b), c, and(), and(and(d)))", "and(a, b, c, d)", false},
      {"and(or(and(a)), not(and(b)))", "and(or(and(a)), not(and(b)))", false},
      {"and(and(a, and(b, and(c))), a)", "and(a, b, c, a)", false},
  };
  for (const StepRow &row : and_rows) check_step(and_flatten_op, literal::and_flatten, row);
  const StepRow or_rows[] = {
      {"or()", "or()", false},
      {"or(or(a), and(or(b)), or())", "or(a, and(or(b)))", false},
      {"or(or(or(a, b), c), d)", "or(a, b, c, d)", false},
  };
  for (const StepRow &row : or_rows) check_step(or_flatten_op, literal::or_flatten, row);
}

// A single step each, so OrOps may remain in the results. In the last row the second OrOp is the
// multiplier and goes whole into both products. The rows marked true are those without an OrOp
// child, or with an OrOp as the only child, where no new node may be made.
TEST(Distribute, Table) {
  const StepRow rows[] = {
      {"and()", "and()", true},
      {"and(a, b)", "and(a, b)", true},
      {"and(and(or(a, b)), c)", "and(and(or(a, b)), c)", true},
      {"and(or(a, b))", "or(a, b)", true},
      {"and(or(a, b), c)", "or(and(c, a), and(c, b))", false},
      {"and(c, or(a, b))", "or(and(c, a), and(c, b))", false},
      {"and(a, or(b, c), d)", "and(d, or(and(a, b), and(a, c)))", false},
      {"and(or(a, b), c, d, e)", "and(d, e, or(and(c, a), and(c, b)))", false},
      {"and(and(x, y), or(a, and(b, c)))", "or(and(x, y, a), and(x, y, b, c))", false},
      {"and(or(a), or(b))", "or(and(or(b), a))", false},
      {"and(not(a), or(b, c))", "or(and(not(a), b), and(not(a), c))", false},
      {"and(or(), a)", "or()", false},
      {"and(or(a, b), or(a, b))", "or(and(or(a, b), a), and(or(a, b), b))", false},
  };
  for (const StepRow &row : rows) check_step(distribute_op, literal::distribute, row);
}

TEST(Predicates, LeafAndLeafConjunction) {
  Notation n;
  EXPECT_FALSE(expression_is_leaf(nullptr));
  EXPECT_FALSE(expression_is_leaf_conjunction(nullptr));
  for (const char *leaf : {"a", "¬a", "true", "false"}) {
    EXPECT_TRUE(expression_is_leaf(n.parse(leaf).get())) << leaf;
    EXPECT_FALSE(expression_is_leaf_conjunction(n.parse(leaf).get())) << leaf;
  }
  for (const char *e : {"and(a)", "or(a)", "not(a)", "and()", "or()"})
    EXPECT_FALSE(expression_is_leaf(n.parse(e).get())) << e;
  for (const char *e : {"and()", "and(a, ¬b, true, false)"})
    EXPECT_TRUE(expression_is_leaf_conjunction(n.parse(e).get())) << e;
  for (const char *e : {"and(a, or(b))", "and(not(a))", "and(and())", "or(a)", "not(and())"})
    EXPECT_FALSE(expression_is_leaf_conjunction(n.parse(e).get())) << e;
  // An instance of the base class itself. It belongs to none of the leaf classes, so the predicate
  // must say no and not treat it as a leaf for lack of operands.
  ExprRef bare = adopt(static_cast<Expression *>(g_object_new(EXPRESSION_TYPE, nullptr)));
  EXPECT_FALSE(expression_is_leaf(bare.get()));
}

// ---- Identity, sharing and ownership ----

TEST(ToDnf, AlreadyDisjunctiveFormIsTheArgumentItself) {
  Notation n;
  for (const char *text : {"or()", "or(and(a, b), and(), and(c))"}) {
    ExprRef argument = n.parse(text);
    ExprRef dnf = call_checked(expression_to_dnf, argument.get());
    EXPECT_EQ(dnf.get(), argument.get()) << text;
  }
  // ...also under two NotOps, which cancel to the operand itself.
  ExprRef inner = n.parse("or(and(a), and(b))");
  // not_op_new takes a reference of its own, as inner goes on being used below; the outer
  // constructor consumes the one to the new NotOp.
  ExprRef argument = adopt(not_op_new_take(EXPRESSION(not_op_new(inner.get()))));
  ExprRef dnf = call_checked(expression_to_dnf, argument.get());
  EXPECT_EQ(dnf.get(), inner.get());
}

TEST(ToDnf, LeafConjunctionsAreTakenOverAsConjuncts) {
  Notation n;
  ExprRef argument = n.parse("and(a, b)");
  ExprRef dnf = call_checked(expression_to_dnf, argument.get());
  EXPECT_NE(dnf.get(), argument.get());
  // The AndOp of the argument is the conjunct, by pointer; only the OrOp around it is new.
  EXPECT_EQ(or_op_get_children(OR_OP(dnf.get()))->data, argument.get());

  // The finished conjunct and(a, b) is taken over as it is, while its siblings are rewritten:
  // or(c, and(d)) gives two conjuncts and and(e, or(x, y)) two more, all in the order of the
  // argument.
  ExprRef mixed = n.parse("or(and(a, b), or(c, and(d)), and(e, or(x, y)))");
  ExprRef mixed_dnf = call_checked(expression_to_dnf, mixed.get());
  EXPECT_EQ(printed(mixed_dnf.get()),
            printed_notation("or(and(a, b), and(c), and(d), and(e, x), and(e, y))"));
  GSList *conjuncts = or_op_get_children(OR_OP(mixed_dnf.get()));
  EXPECT_EQ(conjuncts->data, or_op_get_children(OR_OP(mixed.get()))->data);
}

// This differs from expression_to_dnf, which returns an argument that is already in disjunctive
// form. Here the OrOp is new even then, though the conjuncts below it are still the argument's own
// nodes.
TEST(OrOpToDnf, IsAlwaysANewOrOp) {
  Notation n;
  ExprRef argument = n.parse("or(and(a), and(b))");
  ExprRef dnf = call_checked(or_to_dnf_op, argument.get());
  EXPECT_NE(dnf.get(), argument.get());
  EXPECT_EQ(printed(dnf.get()), printed(argument.get()));
  EXPECT_EQ(or_op_get_children(OR_OP(dnf.get()))->data,
            or_op_get_children(OR_OP(argument.get()))->data);
  ExprRef expected = literal::or_to_dnf(argument.get());
  EXPECT_TRUE(SameTree(argument.get())(dnf.get(), expected.get()));
}

// Normalizing builds a new AndOp for each conjunct, also for and(a, b), where there is no constant
// to remove. The caller can thus count on new inner nodes around leaves that still belong to the
// argument.
TEST(Normalize, ConjunctsAreNewAndLeavesAreTheArgumentsOwn) {
  Notation n;
  ExprRef argument = n.parse("or(and(a, b), and(a, c, true))");
  ExprRef normalized = call_checked(expression_normalize, argument.get());
  EXPECT_EQ(printed(normalized.get()), printed_notation("or(and(a, b), and(a, c))"));
  std::set<Expression *> argument_nodes;
  collect_nodes(argument.get(), &argument_nodes);
  EXPECT_FALSE(argument_nodes.count(normalized.get()));
  for (GSList *c = or_op_get_children(OR_OP(normalized.get())); c; c = c->next) {
    EXPECT_FALSE(argument_nodes.count(static_cast<Expression *>(c->data)));
    for (GSList *l = and_op_get_children(AND_OP(c->data)); l; l = l->next)
      EXPECT_TRUE(argument_nodes.count(static_cast<Expression *>(l->data)));
  }
  GSList *first = and_op_get_children(AND_OP(or_op_get_children(OR_OP(normalized.get()))->data));
  EXPECT_EQ(first->data, n.leaf('a'));
}

TEST(Normalize, SharedLeavesStayShared) {
  // One leaf node in many places of the argument is that same node in every
  // place of the result, with one reference more for each.
  Notation n;
  // The first step multiplies by a and gives and(a, b) and and(a, c); combined with or(a, d) this
  // makes and(a, a, b), and(a, a, c), and(d, a, b) and and(d, a, c). The leaf a stands there 2 + 2
  // + 1 + 1 = 6 times. Duplicates within a conjunct are kept.
  ExprRef argument = n.parse("and(a, or(b, c), or(a, d))");
  guint before = ref_count(n.leaf('a'));
  ExprRef normalized = call_checked(expression_normalize, argument.get());
  EXPECT_EQ(printed(normalized.get()),
            printed_notation("or(and(a, a, b), and(a, a, c), and(d, a, b), and(d, a, c))"));
  int places = 0;
  for (GSList *c = or_op_get_children(OR_OP(normalized.get())); c; c = c->next)
    for (GSList *l = and_op_get_children(AND_OP(c->data)); l; l = l->next)
      places += l->data == n.leaf('a');
  EXPECT_EQ(places, 6);
  // Exactly six more: a reference left behind by an intermediate node would show up here as well.
  EXPECT_EQ(ref_count(n.leaf('a')), before + 6);
}

TEST(Normalize, SharedSubtreesAreAccepted) {
  Notation n;
  ExprRef shared = n.parse("or(a, not(b))");
  // The same OrOp node is the first and the third operand. Each place needs a reference of its
  // own, since the constructor consumes one per operand, and the nullptr ends the list of
  // operands.
  ExprRef argument = adopt(and_op_new_take(retain(shared.get()).release(), n.parse("c").release(),
                                           retain(shared.get()).release(), nullptr));
  ExprRef normalized = call_checked(expression_normalize, argument.get());
  EXPECT_EQ(printed(normalized.get()),
            printed_notation("or(and(a, c, a), and(a, c, ¬b), and(¬b, c, a), and(¬b, c, ¬b))"));
  ExprRef expected = literal::normalize(argument.get());
  EXPECT_TRUE(SameTree(argument.get())(normalized.get(), expected.get()));
}

TEST(Normalize, SecondCallGivesAnEqualResult) {
  Notation n;
  ExprRef argument = n.parse("and(not(or(a, and(b, not(c)))), or(d, true), not(not(e)))");
  ExprRef first = call_checked(expression_normalize, argument.get());
  ExprRef second = call_checked(expression_normalize, argument.get());
  EXPECT_EQ(printed(first.get()), printed(second.get()));
}

TEST(Normalize, StackedNotOps) {
  // An even number of NotOps cancels, an odd number negates the tests below.
  for (int depth = 0; depth <= 9; depth++) {
    SCOPED_TRACE(depth);
    // For an odd depth the operand becomes and(¬a, or(¬b, ¬c)), which is flattened next to x. The
    // step then multiplies by ¬a and leaves x over in front, hence the order x, ¬a, ¬b. For an
    // even depth the OrOp itself is distributed with x as the multiplier.
    std::string text = "or(a, and(b, c))";
    for (int i = 0; i < depth; i++) text = "not(" + text + ")";
    Notation n;
    ExprRef argument = n.parse("and(" + text + ", x)");
    ExprRef normalized = call_checked(expression_normalize, argument.get());
    if (depth % 2 == 0)
      EXPECT_EQ(printed(normalized.get()), printed_notation("or(and(x, a), and(x, b, c))"));
    else
      EXPECT_EQ(printed(normalized.get()), printed_notation("or(and(x, ¬a, ¬b), and(x, ¬a, ¬c))"));
    ExprRef expected = literal::normalize(argument.get());
    EXPECT_TRUE(SameTree(argument.get())(normalized.get(), expected.get()));

    // The same stack without the AndOp around it, so that the NotOps are met at the root of the
    // tree and not as the child of a conjunction. These are different branches of the steps.
    Notation bare;
    ExprRef alone = bare.parse(text);
    ExprRef dnf = call_checked(expression_to_dnf, alone.get());
    ExprRef expected_dnf = literal::to_dnf(alone.get());
    EXPECT_TRUE(SameTree(alone.get())(dnf.get(), expected_dnf.get()));
  }
}

TEST(Normalize, NegationMakesCopiesWithAbsentStringsAbsent) {
  ExprRef leaf = adopt(equal_op_new_expression("topic1", nullptr, nullptr));
  ExprRef argument = adopt(EXPRESSION(not_op_new(leaf.get())));
  ExprRef normalized = call_checked(expression_normalize, argument.get());
  Expression *test = static_cast<Expression *>(
      and_op_get_children(AND_OP(or_op_get_children(OR_OP(normalized.get()))->data))->data);
  ASSERT_TRUE(IS_NOT_EQUAL_OP(test));
  EXPECT_STREQ(not_equal_op_get_key(NOT_EQUAL_OP(test)), "topic1");
  EXPECT_NE(not_equal_op_get_key(NOT_EQUAL_OP(test)), equal_op_get_key(EQUAL_OP(leaf.get())));
  EXPECT_EQ(not_equal_op_get_value(NOT_EQUAL_OP(test)), nullptr);
  EXPECT_EQ(not_equal_op_get_name_space(NOT_EQUAL_OP(test)), nullptr);
  EXPECT_EQ(printed(normalized.get()), "or(and('topic1' != '(null)' != '(null)'))");
}

TEST(Normalize, EachConjunctNegatesItsOwnCopyOfASharedNotOp) {
  // The multiplier not(c) goes into both conjuncts as it is and is negated in
  // each of them, so each holds a leaf of its own; a NotOp negated before it
  // is distributed gives one leaf that both conjuncts share.
  Notation n;
  // With two children, not(c) is the multiplier of the only step and is copied as a NotOp into
  // both products, which then negate it one by one.
  ExprRef late = n.parse("and(or(a, b), not(c))");
  ExprRef late_dnf = call_checked(expression_to_dnf, late.get());
  GSList *c1 = or_op_get_children(OR_OP(late_dnf.get()));
  EXPECT_NE(and_op_get_children(AND_OP(c1->data))->data,
            and_op_get_children(AND_OP(c1->next->data))->data);

  // With d in between, d is the multiplier and not(c) is left over. It is negated once before the
  // next step distributes it, so one new leaf serves both conjuncts.
  ExprRef early = n.parse("and(or(a, b), d, not(c))");
  ExprRef early_dnf = call_checked(expression_to_dnf, early.get());
  EXPECT_EQ(printed(early_dnf.get()), printed_notation("or(and(¬c, d, a), and(¬c, d, b))"));
  GSList *c2 = or_op_get_children(OR_OP(early_dnf.get()));
  EXPECT_EQ(and_op_get_children(AND_OP(c2->data))->data,
            and_op_get_children(AND_OP(c2->next->data))->data);
}

// ---- Random trees against the literal steps ----

class RandomTrees {
 public:
  // The fixed seed makes a failure repeatable. The engine's numbers are laid down by the C++
  // standard but those of uniform_int_distribution are not, so another standard library may
  // produce other trees.
  explicit RandomTrees(guint32 seed) : rng_(seed) {}

  // Clears the pool first, so that nodes are shared within one tree but not between trees. The
  // budget is 4 to 25 nodes. It is a soft limit: once it is used up, the composites already begun
  // still get their remaining children, as leaves or as nodes from the pool.
  ExprRef tree() {
    pool_.clear();
    budget_ = 4 + pick(22);
    return node(0);
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // Of 20 draws one is true, one false, ten an EqualOp and eight a NotEqualOp. The small choice of
  // keys and values makes equal leaves in separate nodes common, and the null entries bring in
  // absent strings.
  ExprRef leaf() {
    static const char *const keys[] = {"k0", "k1", "k2", "k3"};
    static const char *const values[] = {"v0", "v1", nullptr};
    static const char *const spaces[] = {"onvif", nullptr};
    int r = pick(20);
    if (r == 0) return adopt(true_const_new_expression());
    if (r == 1) return adopt(false_const_new_expression());
    const char *k = keys[pick(4)], *v = values[pick(3)], *ns = spaces[pick(2)];
    if (r < 12) return adopt(equal_op_new_expression(k, v, ns));
    return adopt(not_equal_op_new_expression(k, v, ns));
  }

  ExprRef node(int depth) {
    budget_--;
    // About one node in twelve is a second use of an earlier one. A node enters the pool only when
    // it is complete, so no ancestor of the place being filled can be picked and the tree cannot
    // become a cycle.
    if (!pool_.empty() && pick(12) == 0) return retain(pool_[pick(pool_.size())].get());
    ExprRef e;
    int r = pick(10);
    // Three draws in ten give a leaf, two an AndOp, three an OrOp and two a NotOp. An exhausted
    // budget or a depth of six forces a leaf, which ends the recursion.
    if (budget_ <= 0 || depth >= 6 || r < 3) {
      e = leaf();
    } else if (r < 8) {
      e = r < 5 ? adopt(EXPRESSION(and_op_new(nullptr))) : adopt(EXPRESSION(or_op_new(nullptr)));
      // One composite in ten is empty, the others get one to four children. Empty ones matter
      // because and() stands for true and or() for false.
      int n = pick(10) == 0 ? 0 : 1 + pick(4);
      for (int i = 0; i < n; i++) {
        ExprRef c = node(depth + 1);
        if (IS_AND_OP(e.get()))
          and_op_add(AND_OP(e.get()), c.get());
        else
          or_op_add(OR_OP(e.get()), c.get());
      }
    } else {
      e = node(depth + 1);
      // Mostly a single NotOp; one time in four a stack of one to five, so that cancelling pairs
      // come up often enough.
      int stack = pick(4) == 0 ? 1 + pick(5) : 1;
      for (int i = 0; i < stack; i++) e = adopt(not_op_new_take(e.release()));
    }
    pool_.push_back(retain(e.get()));
    return e;
  }

  std::mt19937 rng_;
  std::vector<ExprRef> pool_;
  int budget_ = 0;
};

// Counts a finished form by walking it, as the yardstick for expression_dnf_size, which has to
// give the same numbers from the unexpanded tree.
ExpressionDnfSize size_of_dnf(Expression *dnf) {
  ExpressionDnfSize s{0, 0};
  for (GSList *c = or_op_get_children(OR_OP(dnf)); c; c = c->next) {
    s.conjuncts++;
    s.leaves += g_slist_length(and_op_get_children(AND_OP(c->data)));
  }
  return s;
}

TEST(RandomTrees, NormalizationFollowsTheStepsAndSizeIsExact) {
  RandomTrees gen(20240611);
  int compared = 0, nonempty = 0;
  for (int i = 0; i < 6000; i++) {
    ExprRef argument = gen.tree();
    ExpressionDnfSize size = expression_dnf_size(argument.get());
    // The size is asked for before anything is built, so a tree that would expand too far is
    // skipped without paying for the expansion.
    if (size.conjuncts > 400 || size.leaves > 4000) continue;  // keeps the reference quick
    SCOPED_TRACE("tree " + std::to_string(i) + ": " + printed(argument.get()));
    compared++;

    ExprRef expected = literal::to_dnf(argument.get());
    ExprRef dnf = call_checked(expression_to_dnf, argument.get());
    ASSERT_TRUE(SameTree(argument.get())(dnf.get(), expected.get()));
    ExpressionDnfSize actual = size_of_dnf(expected.get());
    ASSERT_EQ(size.conjuncts, actual.conjuncts);
    ASSERT_EQ(size.leaves, actual.leaves);
    // Counts the trees whose form has more than one conjunct, that is, those where an alternative
    // really survived.
    nonempty += actual.conjuncts > 1;

    ExprRef expected_normalized = literal::normalize(argument.get());
    ExprRef normalized = call_checked(expression_normalize, argument.get());
    ASSERT_TRUE(SameTree(argument.get())(normalized.get(), expected_normalized.get()));

    // The single steps accept one class only, so they are compared just where the random root
    // happens to fit.
    if (IS_OR_OP(argument.get())) {
      ExprRef expected_or = literal::or_to_dnf(argument.get());
      ExprRef or_dnf = call_checked(or_to_dnf_op, argument.get());
      ASSERT_TRUE(SameTree(argument.get())(or_dnf.get(), expected_or.get()));
    }
    if (IS_AND_OP(argument.get())) {
      ExprRef expected_step = literal::distribute(argument.get());
      ExprRef step = call_checked(distribute_op, argument.get());
      ASSERT_TRUE(SameTree(argument.get())(step.get(), expected_step.get()));
      ExprRef expected_flat = literal::and_flatten(argument.get());
      ExprRef flat = call_checked(and_flatten_op, argument.get());
      ASSERT_TRUE(SameTree(argument.get())(flat.get(), expected_flat.get()));
    }
    if (IS_OR_OP(argument.get())) {
      ExprRef expected_flat = literal::or_flatten(argument.get());
      ExprRef flat = call_checked(or_flatten_op, argument.get());
      ASSERT_TRUE(SameTree(argument.get())(flat.get(), expected_flat.get()));
    }
    ExprRef expected_negation = literal::negate(argument.get());
    ExprRef negation = call_checked(negate_op, argument.get());
    ASSERT_TRUE(SameTree(argument.get())(negation.get(), expected_negation.get()));
  }
  // These two bounds keep the test meaningful: if the generator came to yield mostly oversized or
  // trivial trees, the loop would pass while comparing next to nothing.
  EXPECT_GT(compared, 5000);
  EXPECT_GT(nonempty, 1000);
}

// The flat normal form of a list of trees is what expression_normalize
// gives for their AndOp: the same constant, or the same leaves in the same
// conjuncts, the argument's own leaf nodes where the tree form has them.
TEST(RandomTrees, FlatNormalFormIsTheNormalizedConjunction) {
  RandomTrees gen(99);
  std::mt19937 rng(5);
  int disjunctions = 0;
  for (int i = 0; i < 3000; i++) {
    // Zero trees are included. The AndOp is empty then and normalizes to true, which the flat form
    // of an empty list must match.
    int count = std::uniform_int_distribution<int>(0, 3)(rng);
    std::vector<ExprRef> trees;
    ExprRef all = adopt(EXPRESSION(and_op_new(nullptr)));
    for (int t = 0; t < count; t++) {
      trees.push_back(gen.tree());
      and_op_add(AND_OP(all.get()), trees.back().get());
    }
    ExpressionDnfSize size = expression_dnf_size(all.get());
    if (size.conjuncts > 400 || size.leaves > 4000) continue;
    SCOPED_TRACE("tree " + std::to_string(i) + ": " + printed(all.get()));
    std::set<Expression *> own;
    collect_nodes(all.get(), &own);
    ExprRef expected = adopt(expression_normalize(all.get()));
    std::vector<Expression *> list;
    // The list holds borrowed pointers; trees keeps the nodes alive for as long as form is in use.
    for (const ExprRef &t : trees) list.push_back(t.get());
    kolm::NormalForm form(list.data(), list.size());
    if (IS_TRUE_CONST(expected.get())) {
      ASSERT_EQ(form.kind(), kolm::NormalForm::Kind::kTrue);
      continue;
    }
    if (IS_FALSE_CONST(expected.get())) {
      ASSERT_EQ(form.kind(), kolm::NormalForm::Kind::kFalse);
      continue;
    }
    ASSERT_EQ(form.kind(), kolm::NormalForm::Kind::kDisjunction);
    disjunctions++;
    GSList *conjuncts = or_op_get_children(OR_OP(expected.get()));
    ASSERT_EQ(form.conjuncts(), g_slist_length(conjuncts));
    size_t c = 0;
    for (GSList *a = conjuncts; a; a = a->next, c++) {
      GSList *leaves = and_op_get_children(AND_OP(a->data));
      // All leaves of the flat form are numbered in one sequence, and begin(c) and end(c) mark the
      // part of conjunct c, with end(c) already outside it.
      ASSERT_EQ(form.end(c) - form.begin(c), g_slist_length(leaves));
      size_t n = form.begin(c);
      for (GSList *l = leaves; l; l = l->next, n++) {
        auto *leaf = static_cast<Expression *>(l->data);
        // A leaf of the argument must be the same node in both forms. A leaf made by negation is a
        // separate object in each, so only its text can be compared.
        if (own.count(leaf))
          ASSERT_EQ(form.leaf(n), leaf);
        else
          ASSERT_EQ(printed(form.leaf(n)), printed(leaf));
      }
    }
  }
  EXPECT_GT(disjunctions, 1000);
}

// Wider trees, made of AndOps and OrOps with many children, where the
// order of distribution matters most.
TEST(RandomTrees, WideConjunctionsFollowTheSteps) {
  std::mt19937 rng(7);
  auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  for (int i = 0; i < 1000; i++) {
    Notation n;
    std::string text = "and(";
    int terms = 1 + pick(8);
    for (int t = 0; t < terms; t++) {
      if (t) text += ", ";
      const char letter = "abcdefxy"[pick(8)];
      // Each kind of term brings at most two alternatives into the product, so eight terms give at
      // most 2^8 = 256 conjuncts. That is why this loop needs no size check before it runs the
      // literal steps. Equal letters are one node, so sharing is frequent.
      switch (pick(6)) {
        case 0:
          text += std::string("or(") + letter + ", and(" + "abcdefxy"[pick(8)] + ", c))";
          break;
        case 1:
          text += std::string("not(or(") + letter + ", d))";
          break;
        case 2:
          text += std::string("not(and(") + letter + ", not(not(e))))";
          break;
        case 3:
          text += std::string("and(") + letter + ", or(x, y))";
          break;
        default:
          text += letter;
      }
    }
    text += ")";
    SCOPED_TRACE(text);
    ExprRef argument = n.parse(text);
    ExprRef expected = literal::to_dnf(argument.get());
    ExprRef dnf = call_checked(expression_to_dnf, argument.get());
    ASSERT_TRUE(SameTree(argument.get())(dnf.get(), expected.get()));
    ExpressionDnfSize size = expression_dnf_size(argument.get());
    ExpressionDnfSize actual = size_of_dnf(expected.get());
    ASSERT_EQ(size.conjuncts, actual.conjuncts);
    ASSERT_EQ(size.leaves, actual.leaves);
    ExprRef expected_normalized = literal::normalize(argument.get());
    ExprRef normalized = call_checked(expression_normalize, argument.get());
    ASSERT_TRUE(SameTree(argument.get())(normalized.get(), expected_normalized.get()));
  }
}

// ---- Size and limits ----

// and(or(a1, b1), ..., or(an, bn)) with distinct leaves.
ExprRef product_of_pairs(int n) {
  // n pairs give 2^n conjuncts of n leaves each, from a tree of only 3n + 1 nodes. This makes it
  // the handy case for sizes that grow far beyond what could be built.
  ExprRef e = adopt(EXPRESSION(and_op_new(nullptr)));
  for (int i = 0; i < n; i++) {
    std::string a = "a" + std::to_string(i), b = "b" + std::to_string(i);
    Expression *pair = or_op_new_take(equal_op_new_expression(a.c_str(), "1", nullptr),
                                      equal_op_new_expression(b.c_str(), "1", nullptr), nullptr);
    and_op_add(AND_OP(e.get()), pair);
    // The add function took its own reference, so the one from the constructor has to go;
    // otherwise the pair would outlive the tree and spoil the count of live nodes.
    expression_unref(pair);
  }
  return e;
}

TEST(DnfSize, ProductOfThirtyPairsIsSizedWithoutBuilding) {
  ExprRef tree = product_of_pairs(30);
  long live = live_nodes;
  ExpressionDnfSize size = expression_dnf_size(tree.get());
  EXPECT_EQ(live_nodes, live);
  EXPECT_EQ(size.conjuncts, G_GUINT64_CONSTANT(1) << 30);
  EXPECT_EQ(size.leaves, G_GUINT64_CONSTANT(30) << 30);
  EXPECT_TRUE(expression_dnf_exceeds_limits(tree.get()));
  // Its negation is an OrOp of 30 AndOps of two tests.
  ExprRef negated = adopt(EXPRESSION(not_op_new(tree.get())));
  ExpressionDnfSize negated_size = expression_dnf_size(negated.get());
  EXPECT_EQ(negated_size.conjuncts, 30u);
  EXPECT_EQ(negated_size.leaves, 60u);
}

TEST(DnfSize, SaturatesInsteadOfWrapping) {
  ExprRef p63 = product_of_pairs(63);
  ExpressionDnfSize s63 = expression_dnf_size(p63.get());
  // The two counts saturate separately: 2^63 conjuncts still fit into 64 bits, while 63 times as
  // many leaves do not. With 64 pairs the conjuncts exceed the range by one and saturate as well.
  EXPECT_EQ(s63.conjuncts, G_GUINT64_CONSTANT(1) << 63);
  EXPECT_EQ(s63.leaves, G_MAXUINT64);  // 63 * 2^63
  ExprRef p64 = product_of_pairs(64);
  EXPECT_EQ(expression_dnf_size(p64.get()).conjuncts, G_MAXUINT64);
  ExprRef p200 = product_of_pairs(200);
  ExpressionDnfSize s200 = expression_dnf_size(p200.get());
  EXPECT_EQ(s200.conjuncts, G_MAXUINT64);
  EXPECT_EQ(s200.leaves, G_MAXUINT64);

  // A saturated factor times an empty OrOp is still exactly nothing.
  ExprRef empty_or = adopt(EXPRESSION(or_op_new(nullptr)));
  // Zero must win over saturation. An empty OrOp has no conjuncts, so the product has none,
  // however large the other factor is.
  ExprRef zero = adopt(
      and_op_new_take(retain(p64.get()).release(), retain(empty_or.get()).release(), nullptr));
  ExpressionDnfSize s0 = expression_dnf_size(zero.get());
  EXPECT_EQ(s0.conjuncts, 0u);
  EXPECT_EQ(s0.leaves, 0u);
  // And a saturated sum stays saturated.
  ExprRef sum =
      adopt(or_op_new_take(retain(p64.get()).release(), retain(p64.get()).release(), nullptr));
  EXPECT_EQ(expression_dnf_size(sum.get()).conjuncts, G_MAXUINT64);
}

TEST(DnfSize, SharedSubtreesAreSizedOnce) {
  // x_{k+1} = and(or(x_k, y), x_k): every level more than doubles the
  // expansion, while the tree has two nodes per level.
  ExprRef x = adopt(equal_op_new_expression("a", "1", nullptr));
  ExprRef y = adopt(equal_op_new_expression("b", "1", nullptr));
  // The start is one leaf: one conjunct, one leaf. The first level, and(or(a, b), a), has the
  // conjuncts a, a and b, a, and the formula below gives c = 2 and l = 2 * 1 + 2 * 1 = 4. The next
  // level gives c = 6 and l = 5 * 2 + 3 * 4 = 22.
  guint64 c = 1, l = 1;  // sizes of x_k's form
  bool exact = true;
  for (int k = 0; k < 2000; k++) {
    Expression *alt = or_op_new_take(retain(x.get()).release(), retain(y.get()).release(), nullptr);
    // The previous x is used twice in each level, once under the OrOp and once directly. A size
    // function that entered both would double its work per level and never get through 2000 of
    // them.
    x = adopt(and_op_new_take(alt, retain(x.get()).release(), nullptr));
    if (exact) {
      // (c + 1, l + 1) * (c, l) = (c^2 + c, (l + 1) c + (c + 1) l)
      guint64 nc, a, b, nl;
      // Follows the exact numbers for as long as they fit. G_MAXUINT64 itself is excluded because
      // it stands for a saturated count. After the first overflow the loop only builds on, and the
      // saturated result is checked once at the end.
      exact = !__builtin_mul_overflow(c + 1, c, &nc) && !__builtin_mul_overflow(l + 1, c, &a) &&
              !__builtin_mul_overflow(c + 1, l, &b) && !__builtin_add_overflow(a, b, &nl) &&
              nl < G_MAXUINT64;
      if (exact) {
        c = nc;
        l = nl;
        ExpressionDnfSize s = expression_dnf_size(x.get());
        EXPECT_EQ(s.conjuncts, c) << k;
        EXPECT_EQ(s.leaves, l) << k;
      }
    }
  }
  ExpressionDnfSize s = expression_dnf_size(x.get());
  EXPECT_EQ(s.conjuncts, G_MAXUINT64);
  EXPECT_EQ(s.leaves, G_MAXUINT64);
}

TEST(DnfSize, Limits) {
  // The same leaf is added n times. The size counts places and not distinct nodes, so this gives n
  // conjuncts of one leaf, and the AndOp below gives one conjunct of n leaves. Both limits are
  // inclusive: the limit itself passes, one more does not.
  auto or_of_leaves = [](int n) {
    ExprRef e = adopt(EXPRESSION(or_op_new(nullptr)));
    ExprRef leaf = adopt(equal_op_new_expression("k", "v", nullptr));
    for (int i = 0; i < n; i++) or_op_add(OR_OP(e.get()), leaf.get());
    return e;
  };
  auto and_of_leaves = [](int n) {
    ExprRef e = adopt(EXPRESSION(and_op_new(nullptr)));
    ExprRef leaf = adopt(equal_op_new_expression("k", "v", nullptr));
    for (int i = 0; i < n; i++) and_op_add(AND_OP(e.get()), leaf.get());
    return e;
  };
  EXPECT_FALSE(expression_dnf_exceeds_limits(or_of_leaves(KOLM_MAX_CONJUNCTS).get()));
  EXPECT_TRUE(expression_dnf_exceeds_limits(or_of_leaves(KOLM_MAX_CONJUNCTS + 1).get()));
  EXPECT_FALSE(expression_dnf_exceeds_limits(and_of_leaves(KOLM_MAX_LEAVES).get()));
  EXPECT_TRUE(expression_dnf_exceeds_limits(and_of_leaves(KOLM_MAX_LEAVES + 1).get()));
}

// ---- Deep trees, on the normal stack ----

// The deepest nesting of not(…) that the content grammar accepts is about
// 3300; trees joined with "and" or "or" nest one level per operator, with no
// limit but the text's length.
TEST(Deep, NotOpChainOfTheGrammarsDepth) {
  // Even and odd depths, to cover both outcomes. The even ones leave and(or(a, b), not(c)) as it
  // was; the odd one negates it to or(and(¬a, ¬b), c), so the second conjunct has only x and c.
  for (int depth : {3300, 3301, 20000}) {
    SCOPED_TRACE(depth);
    Notation n;
    ExprRef e = n.parse("and(or(a, b), not(c))");
    // Wrapped in a loop because the notation's parser would recurse once per NotOp. release and
    // the _take constructor pass the one reference along from node to node.
    for (int i = 0; i < depth; i++) e = adopt(not_op_new_take(e.release()));
    ExprRef argument = adopt(and_op_new_take(n.parse("x").release(), e.release(), nullptr));
    ExpressionDnfSize size = expression_dnf_size(argument.get());
    ExprRef normalized = call_checked(expression_normalize, argument.get());
    if (depth % 2 == 0) {
      EXPECT_EQ(printed(normalized.get()), printed_notation("or(and(¬c, x, a), and(¬c, x, b))"));
      EXPECT_EQ(size.conjuncts, 2u);
    } else {
      EXPECT_EQ(printed(normalized.get()), printed_notation("or(and(x, ¬a, ¬b), and(x, c))"));
      EXPECT_EQ(size.conjuncts, 2u);
    }
    ExprRef dnf = call_checked(expression_to_dnf, argument.get());
    EXPECT_EQ(size.conjuncts, size_of_dnf(dnf.get()).conjuncts);
    EXPECT_EQ(size.leaves, size_of_dnf(dnf.get()).leaves);
  }
}

TEST(Deep, NotOpChainAsAMultiplier) {
  // A NotOp chain taken as the multiplier M goes into every conjunct as it
  // is, and each conjunct strips it for itself.
  Notation n;
  ExprRef chain = n.parse("a");
  // An odd number of NotOps, so the chain comes down to the negation of a, printed with != below.
  // It stands first in the conjunct because it is the multiplier.
  for (int i = 0; i < 3301; i++) chain = adopt(not_op_new_take(chain.release()));
  ExprRef alternatives = adopt(EXPRESSION(or_op_new(nullptr)));
  for (int i = 0; i < 50; i++) {
    std::string k = "t" + std::to_string(i);
    Expression *leaf = equal_op_new_expression(k.c_str(), "1", nullptr);
    or_op_add(OR_OP(alternatives.get()), leaf);
    expression_unref(leaf);
  }
  ExprRef argument = adopt(and_op_new_take(retain(chain.get()).release(),
                                           retain(alternatives.get()).release(), nullptr));
  ExprRef normalized = call_checked(expression_normalize, argument.get());
  GSList *conjuncts = or_op_get_children(OR_OP(normalized.get()));
  EXPECT_EQ(g_slist_length(conjuncts), 50u);
  EXPECT_EQ(printed(static_cast<Expression *>(conjuncts->data)),
            "and('a' != 'v' != 'ns', 't0' == '1' == '(null)')");
}

// "t0 and t1 and …" and "t0 or t1 or …": left-nested binary nodes.
ExprRef left_nested(bool conjunction, int n, bool negated_terms) {
  // Puts the first term at the bottom and wraps one binary node around it per further term, so n
  // terms nest n - 1 levels deep on the left. With negated_terms the terms 3, 6, 9 and so on are
  // put under a NotOp.
  ExprRef e = adopt(equal_op_new_expression("t", "0", nullptr));
  for (int i = 1; i < n; i++) {
    std::string v = std::to_string(i);
    Expression *term = equal_op_new_expression("t", v.c_str(), nullptr);
    if (negated_terms && i % 3 == 0) term = not_op_new_take(term);
    e = adopt(conjunction ? and_op_new_take(e.release(), term, nullptr)
                          : or_op_new_take(e.release(), term, nullptr));
  }
  return e;
}

TEST(Deep, LongChainsOfAndAndOr) {
  // All operators are AndOps, so there is a single conjunct with one leaf per term, the negated
  // terms included. The depth is what is being tried here, not the size of an expansion.
  int n = 100000;
  {
    ExprRef chain = left_nested(true, n, true);
    ExprRef normalized = call_checked(expression_normalize, chain.get());
    GSList *conjuncts = or_op_get_children(OR_OP(normalized.get()));
    ASSERT_EQ(g_slist_length(conjuncts), 1u);
    EXPECT_EQ(g_slist_length(and_op_get_children(AND_OP(conjuncts->data))), guint(n));
    EXPECT_EQ(expression_dnf_size(chain.get()).leaves, guint64(n));
  }
  // More conjuncts than expression_dnf_exceeds_limits lets through, which the square of 101
  // alternatives below shows at 10201. expression_normalize does not apply that limit itself, so a
  // caller has to ask first.
  n = 30000;  // as many conjuncts
  {
    ExprRef chain = left_nested(false, n, false);
    ExprRef normalized = call_checked(expression_normalize, chain.get());
    EXPECT_EQ(g_slist_length(or_op_get_children(OR_OP(normalized.get()))), guint(n));
    ExprRef negated = adopt(EXPRESSION(not_op_new(chain.get())));
    ExprRef normalized_negation = call_checked(expression_normalize, negated.get());
    GSList *conjuncts = or_op_get_children(OR_OP(normalized_negation.get()));
    ASSERT_EQ(g_slist_length(conjuncts), 1u);
    EXPECT_EQ(g_slist_length(and_op_get_children(AND_OP(conjuncts->data))), guint(n));
    ExprRef flat = call_checked(or_flatten_op, chain.get());
    EXPECT_EQ(g_slist_length(or_op_get_children(OR_OP(flat.get()))), guint(n));
  }
}

TEST(Deep, LongConjunctionWithOneDisjunction) {
  // and(or(a, b), t1, …, tn): taken literally, every distribution step
  // copies the conjuncts built so far and recurses once more.
  const int n = 40000;
  ExprRef e = adopt(EXPRESSION(and_op_new(nullptr)));
  Notation names;
  ExprRef alt = names.parse("or(a, b)");
  and_op_add(AND_OP(e.get()), alt.get());
  for (int i = 1; i <= n; i++) {
    std::string v = std::to_string(i);
    Expression *term = equal_op_new_expression("t", v.c_str(), nullptr);
    and_op_add(AND_OP(e.get()), term);
    expression_unref(term);
  }
  // Only the library runs on this size; the literal steps would copy ever longer conjuncts 40000
  // times. The next test compares the two on small cases of a similar shape.
  ExprRef normalized = call_checked(expression_normalize, e.get());
  GSList *conjuncts = or_op_get_children(OR_OP(normalized.get()));
  ASSERT_EQ(g_slist_length(conjuncts), 2u);
  GSList *first = and_op_get_children(AND_OP(conjuncts->data));
  EXPECT_EQ(g_slist_length(first), guint(n + 1));
  // or(and(tn, …, t1, a), and(tn, …, t1, b)), as the table's and(or(a, b), c, d) shows.
  EXPECT_STREQ(equal_op_get_value(EQUAL_OP(first->data)), std::to_string(n).c_str());
  EXPECT_EQ(g_slist_last(first)->data, names.leaf('a'));
}

TEST(Deep, SmallerCasesOfTheLongConjunctionMatchTheSteps) {
  for (int n : {1, 2, 3, 7, 40}) {
    ExprRef e = adopt(EXPRESSION(and_op_new(nullptr)));
    Notation names;
    ExprRef alt = names.parse("or(a, not(and(b, c)))");
    and_op_add(AND_OP(e.get()), alt.get());
    for (int i = 1; i <= n; i++) {
      std::string v = std::to_string(i);
      Expression *term = equal_op_new_expression("t", v.c_str(), nullptr);
      // Mixes in negated terms and further alternatives. Both conditions can meet, as for i = 18,
      // which becomes or(not(t), x). With n = 40 there are eight such OrOps, and with the three
      // alternatives of the first operand 3 * 2^8 = 768 conjuncts, still small enough for the
      // literal steps.
      if (i % 4 == 2) term = not_op_new_take(term);
      if (i % 5 == 3) term = or_op_new_take(term, names.parse("x").release(), nullptr);
      and_op_add(AND_OP(e.get()), term);
      expression_unref(term);
    }
    ExprRef expected = literal::to_dnf(e.get());
    ExprRef dnf = call_checked(expression_to_dnf, e.get());
    EXPECT_TRUE(SameTree(e.get())(dnf.get(), expected.get())) << n;
  }
}

// and(or(a1, …, an), or(b1, …, bn)): n * n conjuncts of two tests.
ExprRef square(int n) {
  ExprRef e = adopt(EXPRESSION(and_op_new(nullptr)));
  for (const char *key : {"a", "b"}) {
    Expression *alternatives = EXPRESSION(or_op_new(nullptr));
    for (int i = 0; i < n; i++) {
      std::string v = std::to_string(i);
      Expression *leaf = equal_op_new_expression(key, v.c_str(), nullptr);
      or_op_add(OR_OP(alternatives), leaf);
      expression_unref(leaf);
    }
    and_op_add(AND_OP(e.get()), alternatives);
    expression_unref(alternatives);
  }
  return e;
}

TEST(Worst, TheLargestTreesTheBoundAdmits) {
  // 2^12 conjuncts of 12 tests pass; 2^13 of 13 have 106496 leaves, too many.
  EXPECT_FALSE(expression_dnf_exceeds_limits(product_of_pairs(12).get()));
  EXPECT_TRUE(expression_dnf_exceeds_limits(product_of_pairs(13).get()));
  EXPECT_FALSE(expression_dnf_exceeds_limits(square(100).get()));
  EXPECT_TRUE(expression_dnf_exceeds_limits(square(101).get()));

  for (int shape = 0; shape < 2; shape++) {
    ExprRef tree = shape == 0 ? product_of_pairs(12) : square(100);
    ExprRef normalized = call_checked(expression_normalize, tree.get());
    EXPECT_EQ(g_slist_length(or_op_get_children(OR_OP(normalized.get()))),
              expression_dnf_size(tree.get()).conjuncts);
    ExprRef expected = literal::normalize(tree.get());
    EXPECT_TRUE(SameTree(tree.get())(normalized.get(), expected.get()));
  }
}

}  // namespace

namespace {

// A list of trees already one conjunction (the typical filter: a topic
// path and a content test) takes a short cut past the rewriter; it must
// give the rewriter's leaves in the rewriter's order, and the lists next to
// those shapes must still be rewritten.
TEST(NormalFormShortCut, SameLeavesInTheSameOrder) {
  // The place of the OrOp in the list does not matter when there is one other tree: that tree is
  // the multiplier, so the leaves of or(and(a, b, ¬c)) follow d in both of the first two rows.
  // With two other trees the order changes, since or(and(a, b)), c, d comes out as d, c, a, b;
  // that row is in the second group.
  const std::vector<std::vector<const char *>> rows = {
      {"or(and(a, b, ¬c))", "d"},
      {"d", "or(and(a, b, ¬c))"},
      {"or(and(a, b))", "and(c, ¬d)"},
      {"and(a, b)", "c", "and(¬d, e)"},
      {"or(and(a, ¬b))"},
      {"a"},
      {"and(a, a)", "a"},
      // Next to the short cut: rewritten.
      {"or(and(a))", "or(and(b))"},
      {"or(and(a, b))", "c", "d"},
      {"or(and(a), and(b))", "c"},
      {"or(and(a, true))", "c"},
      {"and(a, false)", "c"},
      {"or(and())", "c"},
      {"and()", "c"},
  };
  for (const auto &row : rows) {
    Notation n;
    std::vector<ExprRef> trees;
    std::vector<Expression *> list;
    ExprRef all = adopt(EXPRESSION(and_op_new(nullptr)));
    for (const char *text : row) {
      trees.push_back(n.parse(text));
      list.push_back(trees.back().get());
      and_op_add(AND_OP(all.get()), list.back());
    }
    SCOPED_TRACE(printed(all.get()));
    ExprRef expected = adopt(expression_normalize(all.get()));
    kolm::NormalForm form(list.data(), list.size());
    // Writes the flat form in the same notation that printed uses for a tree, so one comparison
    // covers the kind, the number of conjuncts and the order of leaves. For a constant,
    // conjuncts() has to be 0, or the loop would add text behind it.
    std::string got;
    if (form.kind() == kolm::NormalForm::Kind::kTrue) got = "'true'";
    if (form.kind() == kolm::NormalForm::Kind::kFalse) got = "'false'";
    for (size_t c = 0; c < form.conjuncts(); ++c) {
      got += c ? ", and(" : "or(and(";
      for (size_t l = form.begin(c); l < form.end(c); ++l)
        got += (l > form.begin(c) ? ", " : "") + printed(form.leaf(l));
      got += ")";
    }
    if (form.conjuncts()) got += ")";
    EXPECT_EQ(got, printed(expected.get()));
  }
}

}  // namespace
