#!/usr/bin/env bash
# Builds plisted twice, plainly and under AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the unit and end-to-end tests on both.
# Leaks count as failures. Then a third time under ThreadSanitizer, where the
# whole suite runs on four threads and again on two (a save on one or two
# threads writes the file on a second thread). Warnings are errors here.
# Usage: scripts/test.sh [ctest arguments...]   (PLISTED_JOBS sets -j)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${PLISTED_JOBS:-$(nproc 2>/dev/null || echo 2)}

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export TSAN_OPTIONS="halt_on_error=1:${TSAN_OPTIONS:-}"

# A selection that matches no test fails instead of passing silently.
run_tests() {
  (cd "$1" && shift && ctest --output-on-failure --no-tests=error -j "$jobs" "$@")
}

for variant in build build-asan build-tsan; do
  flags=(-DPLISTED_WERROR=ON)
  case "$variant" in
    build-asan) flags+=(-DPLISTED_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
    build-tsan) flags+=(-DPLISTED_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  esac
  echo "== $variant"
  cmake -S . -B "$variant" "${flags[@]}" >/dev/null
  cmake --build "$variant" -j "$jobs"
  if [ "$variant" = build-tsan ]; then
    # The thread count is forced so that the shared paths run on any machine:
    # on four threads reading and writing are shared out, on two a save
    # writes on a second thread.
    for threads in 4 2; do
      echo "== $variant, PLISTED_THREADS=$threads"
      PLISTED_THREADS=$threads run_tests "$variant" "$@"
    done
  else
    run_tests "$variant" "$@"
  fi
done
