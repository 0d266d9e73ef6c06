// SPDX-License-Identifier: LGPL-2.1-or-later
// The history's packed list of the subscriptions an event went to: what
// goes in comes out, in order, whatever the ids and operations.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "service/event_history.h"

namespace kolm::service {
namespace {

using Ops = std::vector<std::pair<uint64_t, KolmProperty>>;

Ops round_trip(const Ops &in, size_t *bytes = nullptr) {
  OperationList list;
  for (const auto &[id, v] : in) list.add(id, v);
  list.close();
  EXPECT_EQ(list.size(), in.size());
  if (bytes) *bytes = list.packed_bytes();
  Ops out;
  list.for_each([&](uint64_t id, KolmProperty v) { out.emplace_back(id, v); });
  return out;
}

Ops run(uint64_t first, uint64_t n, KolmProperty v) {
  Ops out;
  for (uint64_t i = 0; i < n; ++i) out.emplace_back(first + i, v);
  return out;
}

Ops operator+(Ops a, const Ops &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(OperationList, GivesBackWhatWentIn) {
  constexpr auto I = KOLM_PROPERTY_INITIALIZED, C = KOLM_PROPERTY_CHANGED, D = KOLM_PROPERTY_DELETED,
                 N = KOLM_PROPERTY_NOT_PROPERTY;
  const uint64_t big = uint64_t{1} << 40;
  const struct {
    const char *name;
    Ops ops;
  } rows[] = {
      {"none", {}},
      {"one", {{7, C}}},
      {"id zero", {{0, I}, {1, I}}},
      {"a run", run(1, 300, C)},
      {"runs that change operation", run(1, 3, I) + run(4, 2, C) + run(6, 1, D) + run(7, 2, N)},
      {"gaps, one past a varint byte", {{1, C}, {3, C}, {200, C}, {201, C}, {70000, I}}},
      {"every other id, alternating", {{2, I}, {4, C}, {6, I}, {8, C}}},
      {"large ids", {{big, C}, {big + 1, C}, {big * 4, D}}},
      {"ids going down", {{50, C}, {10, C}, {11, C}, {3, I}, {big, N}, {1, N}}},
      {"the same id twice", {{5, C}, {5, C}}},
  };
  for (const auto &row : rows) EXPECT_EQ(round_trip(row.ops), row.ops) << row.name;
}

// An event that went to ten thousand subscriptions in order of their ids,
// which is how dispatch delivers, is kept in a few bytes, not per
// subscription.
TEST(OperationList, PacksConsecutiveSubscriptions) {
  size_t bytes = 0;
  Ops ops = run(1, 5000, KOLM_PROPERTY_INITIALIZED) + run(5001, 5000, KOLM_PROPERTY_CHANGED);
  EXPECT_EQ(round_trip(ops, &bytes), ops);
  EXPECT_LE(bytes, 8u);
  // Scattered ids cost a few bytes each at most.
  Ops scattered;
  for (uint64_t i = 0; i < 1000; ++i) scattered.emplace_back(1 + 3 * i, i % 2 ? KOLM_PROPERTY_CHANGED : KOLM_PROPERTY_DELETED);
  EXPECT_EQ(round_trip(scattered, &bytes), scattered);
  EXPECT_LE(bytes, 2u * scattered.size());
}

}  // namespace
}  // namespace kolm::service
