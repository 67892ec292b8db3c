#!/usr/bin/env bash
# Builds plisted twice, plainly and under AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the unit and end-to-end tests on both.
# Leaks count as failures. Then a third time under ThreadSanitizer, for the
# tests of reading and writing on several threads.
# Usage: scripts/test.sh [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

for variant in build build-asan; do
  flags=()
  [ "$variant" = build-asan ] && flags=(-DPLISTED_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  echo "== $variant"
  cmake -S . -B "$variant" "${flags[@]}" >/dev/null
  cmake --build "$variant" -j "$jobs"
  (cd "$variant" && ctest --output-on-failure -j "$jobs" "$@")
done

# Reading and writing on several threads, with the thread count forced so
# that the shared paths run on any machine.
echo "== build-tsan"
cmake -S . -B build-tsan -DPLISTED_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-tsan -j "$jobs"
export TSAN_OPTIONS="halt_on_error=1:${TSAN_OPTIONS:-}"
(cd build-tsan && PLISTED_THREADS=4 ctest --output-on-failure -j "$jobs" \
   -R 'XmlReader|XmlWriter|BinaryReader|ValueArena|PropertyList|e2e' "$@")
