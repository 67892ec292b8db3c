#!/usr/bin/env bash
# Builds plisted three times and runs the whole suite on each: plainly, under
# AddressSanitizer and UndefinedBehaviorSanitizer (leaks count as failures),
# and under ThreadSanitizer, where it runs on four threads and again on two
# (a save on one or two threads writes the file on a second thread).
# Warnings are errors here. First installs the Debian packages the tests need
# and lack (scripts/deps.sh). A suite that cannot be built or run for want of
# something fails the run, naming what is missing, unless a partial run is
# asked for.
# Usage: scripts/test.sh [--partial] [ctest arguments...]
#   --partial (or PLISTED_PARTIAL=1)  run the suites that can be built
#   PLISTED_CMAKE_ARGS  more arguments for configuring the builds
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
export TSAN_OPTIONS="halt_on_error=1:${TSAN_OPTIONS:-}"

# A selection that matches no test fails instead of passing silently.
run_tests() {
  (cd "$1" && shift && ctest --output-on-failure --no-tests=error -j "$jobs" "$@")
}

for variant in build build-asan build-tsan; do
  flags=(-DPLISTED_WERROR=ON -DPLISTED_TESTS=ON -DPLISTED_REQUIRE_ALL=$require)
  case "$variant" in
    build-asan) flags+=(-DPLISTED_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
    build-tsan) flags+=(-DPLISTED_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  esac
  echo "== $variant"
  if ! cmake -S . -B "$variant" "${flags[@]}" "${extra[@]}" >/dev/null; then
    echo "scripts/test.sh: $variant cannot be configured with every suite (see above);" \
         "scripts/test.sh --partial runs the others" >&2
    exit 1
  fi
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

if [ "$partial" = 1 ] && [ -s build/missing.txt ]; then
  echo "== partial run: what the builds were without"
  cat build/missing.txt
fi
