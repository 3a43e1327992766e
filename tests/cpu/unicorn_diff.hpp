// Differential testing of the core against Unicorn (QEMU's Cortex-M3):
// random valid encodings of every instruction class, from random register
// and flag states, compared after every case on registers, flags and memory.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace varnok::test {

struct ClassStats {
  std::uint64_t cases = 0, mismatches = 0;
};

struct DiffReport {
  std::uint64_t cases = 0, instructions = 0, mismatches = 0;
  std::map<std::string, ClassStats> by_class;
  std::vector<std::string> first_mismatches;  // the first few, described
  double seconds = 0;
};

// Runs `cases` random cases (one instruction each, or an IT block or an
// exclusive pair) from `seed`. Reproducible: the same seed gives the same cases.
DiffReport run_differential(std::uint64_t seed, std::uint64_t cases);

bool unicorn_available();

}  // namespace varnok::test
