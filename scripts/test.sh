#!/usr/bin/env bash
# Builds plisted twice, plainly and under AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the unit and end-to-end tests on both.
# Leaks count as failures. Then a third time under ThreadSanitizer, for the
# tests of reading and writing on several threads.
# First installs the Debian packages the tests need and lack (scripts/deps.sh).
# A suite that cannot be built or run for want of something fails the run,
# naming what is missing, unless a partial run is asked for.
# Usage: scripts/test.sh [--partial] [ctest arguments...]
#   --partial (or PLISTED_PARTIAL=1)  run the suites that can be built
#   PLISTED_CMAKE_ARGS  more arguments for configuring build/ and build-asan/
#   PLISTED_JOBS        parallel jobs (default: all CPUs)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${PLISTED_JOBS:-$(nproc 2>/dev/null || echo 2)}
partial=${PLISTED_PARTIAL:-0}
if [ "${1:-}" = --partial ]; then
  partial=1
  shift
fi
require=ON
[ "$partial" = 1 ] && require=OFF
read -ra extra <<<"${PLISTED_CMAKE_ARGS:-}"

if ! scripts/deps.sh test; then
  [ "$partial" = 1 ] || exit 1
  echo "scripts/test.sh: going on without them (partial run)" >&2
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

for variant in build build-asan; do
  flags=()
  [ "$variant" = build-asan ] && flags=(-DPLISTED_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  echo "== $variant"
  if ! cmake -S . -B "$variant" -DPLISTED_TESTS=ON -DPLISTED_REQUIRE_ALL=$require \
         "${flags[@]}" "${extra[@]}" >/dev/null; then
    echo "scripts/test.sh: $variant cannot be configured with every suite (see above);" \
         "scripts/test.sh --partial runs the others" >&2
    exit 1
  fi
  cmake --build "$variant" -j "$jobs"
  (cd "$variant" && ctest --output-on-failure --no-tests=error -j "$jobs" "$@")
done

# Reading and writing on several threads, with the thread count forced so
# that the shared paths run on any machine.
echo "== build-tsan"
cmake -S . -B build-tsan -DPLISTED_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-tsan -j "$jobs"
export TSAN_OPTIONS="halt_on_error=1:${TSAN_OPTIONS:-}"
(cd build-tsan && PLISTED_THREADS=4 ctest --output-on-failure -j "$jobs" \
   -R 'XmlReader|XmlWriter|BinaryReader|ValueArena|PropertyList|e2e' "$@")

if [ "$partial" = 1 ] && [ -s build/missing.txt ]; then
  echo "== partial run: what the builds were without"
  cat build/missing.txt
fi
