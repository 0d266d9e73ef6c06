// SPDX-License-Identifier: LGPL-2.1-or-later
// Large hostile inputs that the replay runs feed to the fuzz targets, made
// here rather than kept as files: texts of a mebibyte of each shape that
// grows a tree, and filters at and one past the complexity limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kolm::fuzz {

inline std::string repeat(const std::string &unit, const std::string &sep, size_t count) {
  std::string s;
  s.reserve(count * (unit.size() + sep.size()));
  for (size_t i = 0; i < count; ++i) {
    if (i) s += sep;
    s += unit;
  }
  return s;
}

// Repeats unit, joined by sep, to at least size bytes.
inline std::string fill(const std::string &unit, const std::string &sep, size_t size) {
  return repeat(unit, sep, size / (unit.size() + sep.size()) + 1);
}

// Large enough to pass every limit in every shape, small enough to replay
// quickly under the sanitizers.
constexpr size_t kHostileSize = 256 * 1024;

inline std::string term() { return "boolean(//SimpleItem[@Name=\"a\"])"; }

}  // namespace kolm::fuzz

// Defined by a target that has generated inputs; replay_main calls it with
// the target's entry point.
extern "C" void kolm_fuzz_replay_generated(int (*run)(const uint8_t *data, size_t size));

namespace kolm::fuzz {

inline void run_text(int (*run)(const uint8_t *, size_t), const std::string &text) {
  run(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

}  // namespace kolm::fuzz
