// Invariants a fuzz target checks on every input: a broken one prints what
// broke and aborts, which libFuzzer reports as a finding and the corpus
// replay test as a failure.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace varnok::fuzz {

inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

}  // namespace varnok::fuzz
