#!/usr/bin/env bash
# Sets up the machine, builds host programs and firmware images, and runs
# every test: first the release build, then the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs="${JOBS:-$(nproc)}"
for preset in ${PRESETS:-default asan}; do
  echo "== $preset: build"
  ./scripts/build.sh "$preset"
  echo "== $preset: test"
  ctest --preset "$preset" -j "$jobs"
done
