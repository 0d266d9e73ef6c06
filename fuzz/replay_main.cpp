// SPDX-License-Identifier: LGPL-2.1-or-later
// Runs a fuzz target over every file of its seed corpus folder (or over the
// files named on the command line), so the targets run as ordinary tests.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// A target's generated inputs (fuzz/hostile_seeds.h), if it has any.
extern "C" __attribute__((weak)) void kolm_fuzz_replay_generated(int (*run)(const uint8_t *, size_t));

namespace fs = std::filesystem;

static int replay(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
  return 1;
}

int main(int argc, char **argv) {
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    fs::path p(argv[i]);
    if (fs::is_directory(p)) {
      for (const auto &entry : fs::recursive_directory_iterator(p))
        if (entry.is_regular_file()) count += replay(entry.path());
    } else if (fs::exists(p)) {
      count += replay(p);
    }
  }
  // An empty input is always worth one run.
  LLVMFuzzerTestOneInput(nullptr, 0);
  if (kolm_fuzz_replay_generated) kolm_fuzz_replay_generated(LLVMFuzzerTestOneInput);
  std::printf("replayed %d inputs\n", count);
  return 0;
}
