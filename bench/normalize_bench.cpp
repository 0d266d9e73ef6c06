// SPDX-License-Identifier: LGPL-2.1-or-later
// Normalization: time per output conjunct and per output leaf, and nodes
// allocated per output node, on realistic subscriptions and on the largest
// trees the complexity bound admits. In the same run, the cost of creating
// and releasing one node, so that every time is also given as a multiple of
// it (the x_node_* counters). That cost is measured again beside each case,
// as it drifts with the machine's load by as much as the figures it scales.
//
// Counters of each case:
//   node_ns                creating and releasing one node, measured just
//                          before the case (best of five rounds)
//   conjuncts, leaves      size of the normalized result
//   ns_per_conjunct        time of one normalization / conjuncts
//   ns_per_leaf            time of one normalization / leaves
//   x_node_per_conjunct    ns_per_conjunct / node cost
//   x_node_per_leaf        ns_per_leaf / node cost
//   allocs_per_out_node    nodes created by one normalization / nodes of the
//                          result (its OrOp, AndOps and leaf places)
//
// Run: build/bench/normalize_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <string>

#include "expression/normalize.h"

// Every node is made by g_object_new; this definition takes the place of
// GLib's for the library linked into this program and counts the nodes.
namespace {
guint64 nodes_created = 0;
}  // namespace

extern "C" gpointer g_object_new(GType object_type, const gchar *first_property_name, ...) {
  va_list args;
  va_start(args, first_property_name);
  GObject *object = g_object_new_valist(object_type, first_property_name, args);
  va_end(args);
  nodes_created++;
  return object;
}

namespace {

using Clock = std::chrono::steady_clock;
using kolm::ExprRef;

// Creating and releasing one node: an AndOp without children, the node
// that normalization makes for each conjunct.
double measure_node_cost_ns() {
  constexpr int kBatch = 20000;
  double best = 1e30;
  for (int round = 0; round < 5; round++) {
    auto start = Clock::now();
    for (int i = 0; i < kBatch; i++) {
      AndOp *op = and_op_new(nullptr);
      benchmark::DoNotOptimize(op);
      expression_unref(EXPRESSION(op));
    }
    double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kBatch;
    best = std::min(best, ns);
  }
  return best;
}

Expression *leaf(const char *key, const std::string &value, const char *name_space = nullptr) {
  return equal_op_new_expression(key, value.c_str(), name_space);
}

ExprRef adopt(Expression *e) { return ExprRef::adopt(e); }

// A topic expression of n alternatives, each a path of three levels that
// ends there: and(topic0 == …, topic1 == …, topic2 == …, topic3 != -).
ExprRef topic_alternatives(int n) {
  ExprRef alternatives = adopt(EXPRESSION(or_op_new(nullptr)));
  for (int i = 0; i < n; i++) {
    Expression *path = and_op_new_take(
        leaf("topic0", "RuleEngine", "tns1"), leaf("topic1", "Motion" + std::to_string(i), "tnsv"),
        leaf("topic2", "Region" + std::to_string(i % 7), "tnsv"),
        not_equal_op_new_expression("topic3", nullptr, nullptr), nullptr);
    or_op_add(OR_OP(alternatives.get()), path);
    expression_unref(path);
  }
  return alternatives;
}

// A message-content filter of n terms as the grammar builds "t1 and t2 and
// not(t3) and …": left-nested AndOps, every third term negated.
ExprRef content_terms(int n) {
  ExprRef e = adopt(leaf("VideoSourceToken", "video0"));
  for (int i = 1; i < n; i++) {
    Expression *term = leaf(i % 2 ? "IsMotion" : "Rule", std::to_string(i));
    if (i % 3 == 2) term = not_op_new_take(term);
    e = adopt(and_op_new_take(e.release(), term, nullptr));
  }
  return e;
}

// What the conversion hands to the normalization: an AndOp over the topic
// expression and the content filter.
ExprRef subscription(int alternatives, int terms) {
  return adopt(and_op_new_take(topic_alternatives(alternatives).release(),
                               content_terms(terms).release(), nullptr));
}

// and(or(a0, …, a(n-1)), or(b0, …, b(n-1))): n * n conjuncts of two tests.
ExprRef square(int n) {
  ExprRef e = adopt(EXPRESSION(and_op_new(nullptr)));
  for (const char *key : {"a", "b"}) {
    Expression *alternatives = EXPRESSION(or_op_new(nullptr));
    for (int i = 0; i < n; i++) {
      Expression *l = leaf(key, std::to_string(i));
      or_op_add(OR_OP(alternatives), l);
      expression_unref(l);
    }
    and_op_add(AND_OP(e.get()), alternatives);
    expression_unref(alternatives);
  }
  return e;
}

// and(or(a0, b0), …, or(a(k-1), b(k-1))): 2^k conjuncts of k tests.
ExprRef pairs(int k) {
  ExprRef e = adopt(EXPRESSION(and_op_new(nullptr)));
  for (int i = 0; i < k; i++) {
    std::string v = std::to_string(i);
    Expression *pair = or_op_new_take(leaf("a", v), leaf("b", v), nullptr);
    and_op_add(AND_OP(e.get()), pair);
    expression_unref(pair);
  }
  return e;
}

// and(or(a, b), t1, …, tn): two conjuncts of n + 1 tests. Taken literally,
// the steps copy every conjunct built so far at each of the n distribution
// steps, which is quadratic in n.
ExprRef long_conjunction(int n) {
  ExprRef e = adopt(EXPRESSION(and_op_new(nullptr)));
  Expression *alternatives = or_op_new_take(leaf("a", "1"), leaf("b", "1"), nullptr);
  and_op_add(AND_OP(e.get()), alternatives);
  expression_unref(alternatives);
  for (int i = 1; i <= n; i++) {
    Expression *t = leaf("t", std::to_string(i));
    and_op_add(AND_OP(e.get()), t);
    expression_unref(t);
  }
  return e;
}

void run_case(benchmark::State &state, Expression *tree) {
  double node_cost_ns = measure_node_cost_ns();
  // One untimed normalization for the sizes and the node count.
  guint64 before = nodes_created;
  ExprRef probe = adopt(expression_normalize(tree));
  guint64 created = nodes_created - before;
  double conjuncts = 0, leaves = 0;
  if (IS_OR_OP(probe.get())) {
    for (GSList *c = or_op_get_children(OR_OP(probe.get())); c; c = c->next) {
      conjuncts++;
      leaves += g_slist_length(and_op_get_children(AND_OP(c->data)));
    }
  }
  probe.reset();

  double total_ns = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    Expression *result = expression_normalize(tree);
    benchmark::DoNotOptimize(result);
    expression_unref(result);
    double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    total_ns += ns;
    state.SetIterationTime(ns * 1e-9);
  }
  double per_run = total_ns / static_cast<double>(state.iterations());
  state.counters["node_ns"] = node_cost_ns;
  state.counters["conjuncts"] = conjuncts;
  state.counters["leaves"] = leaves;
  if (conjuncts > 0) {
    state.counters["ns_per_conjunct"] = per_run / conjuncts;
    state.counters["x_node_per_conjunct"] = per_run / conjuncts / node_cost_ns;
  }
  if (leaves > 0) {
    state.counters["ns_per_leaf"] = per_run / leaves;
    state.counters["x_node_per_leaf"] = per_run / leaves / node_cost_ns;
    state.counters["allocs_per_out_node"] = static_cast<double>(created) / (1 + conjuncts + leaves);
  }
}

void BM_NodeCost(benchmark::State &state) {
  constexpr int kBatch = 1000;
  double total_ns = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < kBatch; i++) {
      AndOp *op = and_op_new(nullptr);
      benchmark::DoNotOptimize(op);
      expression_unref(EXPRESSION(op));
    }
    double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    total_ns += ns;
    state.SetIterationTime(ns * 1e-9);
  }
  state.counters["node_ns"] = total_ns / static_cast<double>(state.iterations()) / kBatch;
}
BENCHMARK(BM_NodeCost)->UseManualTime();

// A topic OR of 1, 10 or 100 alternatives ANDed with 1 to 5 content terms.
void BM_Subscription(benchmark::State &state) {
  ExprRef tree = subscription(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  run_case(state, tree.get());
}
BENCHMARK(BM_Subscription)
    ->ArgNames({"alternatives", "terms"})
    ->ArgsProduct({{1, 10, 100}, {1, 3, 5}})
    ->UseManualTime();

// 100 and 10000 conjuncts side by side: the cost per conjunct stays flat.
void BM_Square(benchmark::State &state) {
  ExprRef tree = square(static_cast<int>(state.range(0)));
  run_case(state, tree.get());
}
BENCHMARK(BM_Square)->ArgName("n")->Arg(10)->Arg(32)->Arg(100)->UseManualTime();

// Products of pairs up to the bound: 2^12 conjuncts of 12 tests.
void BM_Pairs(benchmark::State &state) {
  ExprRef tree = pairs(static_cast<int>(state.range(0)));
  run_case(state, tree.get());
}
BENCHMARK(BM_Pairs)->ArgName("k")->Arg(7)->Arg(10)->Arg(12)->UseManualTime();

// Long conjunctions: the cost per leaf stays flat as the conjunction grows.
void BM_LongConjunction(benchmark::State &state) {
  ExprRef tree = long_conjunction(static_cast<int>(state.range(0)));
  run_case(state, tree.get());
}
BENCHMARK(BM_LongConjunction)->ArgName("n")->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime();

// Sizing a tree of 2^30 conjuncts, as the conversion does before normalizing.
void BM_DnfSize(benchmark::State &state) {
  ExprRef tree = pairs(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(expression_dnf_size(tree.get()));
  ExpressionDnfSize size = expression_dnf_size(tree.get());
  state.counters["conjuncts"] = static_cast<double>(size.conjuncts);
}
BENCHMARK(BM_DnfSize)->ArgName("k")->Arg(30)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
