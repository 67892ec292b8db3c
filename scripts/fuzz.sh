#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each one for
# a fixed time, failing on any finding (a crash, a sanitizer report, a failed
# round-trip check, a leak, a hang or a memory blow-up). An input may hold
# the memory its target's budget allows (fuzz/fuzz_limits.h); the process's
# memory limit and the time per input follow from the budget of the largest.
# Usage: scripts/fuzz.sh [--ci | --long SECONDS] [target...]
#   --ci         about a minute per target (the default)
#   --long N     N seconds per target
# Targets: xml_reader binary_reader commands text_reader json_reader binary_writer
# keep_layout (default: all).
# Findings land in build-fuzz/findings/<target>/; keep each one under
# tests/data/fuzz-regressions/{xml,binary,commands}/ once it is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --ci) seconds=60 ;;
    --long) seconds="${2:?--long needs a number of seconds}"; shift ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) targets+=("$1") ;;
  esac
  shift
done
[ ${#targets[@]} -gt 0 ] || targets=(xml_reader binary_reader commands text_reader json_reader binary_writer keep_layout)

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DPLISTED_FUZZ=ON -DPLISTED_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$jobs" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

# Seeds: the real-world corpus and the project's test files (binary ones for
# the binary target), a few command texts, and every kept regression input.
seed_dirs() {
  case "$1" in
    xml_reader) echo fuzz/seeds/xml tests/data/fuzz-regressions/xml ;;
    binary_reader) echo fuzz/seeds/binary tests/data/fuzz-regressions/binary ;;
    commands) echo fuzz/seeds/commands tests/data/fuzz-regressions/commands ;;
    text_reader) echo fuzz/seeds/text tests/data/fuzz-regressions/text ;;
    json_reader) echo fuzz/seeds/json tests/data/fuzz-regressions/json ;;
    binary_writer) echo fuzz/seeds/binary_writer fuzz/seeds/binary fuzz/seeds/xml tests/data/fuzz-regressions/binary_writer ;;
    keep_layout) echo fuzz/seeds/keep_layout tests/data/fuzz-regressions/keep_layout ;;
  esac
}
collect_file_seeds() {  # $1 target, $2 destination directory
  local f head
  [ "$1" = commands ] || [ "$1" = keep_layout ] && return 0
  while IFS= read -r -d '' f; do
    head=$(head -c 8 "$f" | tr -d '\0')
    if [ "$1" = binary_reader ] && [ "$head" = bplist00 ]; then cp "$f" "$2/"
    elif [ "$1" = xml_reader ] && [ "$head" != bplist00 ]; then cp "$f" "$2/"
    fi
  done < <(find tests/data -path tests/data/fuzz-regressions -prune -o -type f -size -1M -print0)
}

# The largest input the fuzzer makes, and what the budgets of
# fuzz/fuzz_limits.h give it: each target names its bytes per input byte.
max_len=65536
limit() {  # the value of a constant in fuzz/fuzz_limits.h ("16 << 20" and the like)
  local expr
  expr=$(sed -n "s/.*constexpr uint64_t $1 = \([0-9 <]*\);.*/\1/p" fuzz/fuzz_limits.h)
  [ -n "$expr" ] || { echo "fuzz/fuzz_limits.h defines no $1" >&2; exit 1; }
  echo $(( expr ))
}
base=$(limit kMemoryBase)
rate=$(limit kBudgetBytesPerSecond)
process_mib=$(limit kProcessBaseMiB)
per_byte() {
  local k
  k=$(sed -n 's/.*MemoryBudget budget(size, \([0-9]*\)).*/\1/p' "fuzz/fuzz_$1.cc")
  [ -n "$k" ] || { echo "fuzz/fuzz_$1.cc states no MemoryBudget" >&2; exit 1; }
  echo "$k"
}

status=0
for target in "${targets[@]}"; do
  work=build-fuzz/corpus/$target
  findings=build-fuzz/findings/$target
  seeds=build-fuzz/seeds/$target
  rm -rf "$seeds"
  mkdir -p "$work" "$findings" "$seeds"
  collect_file_seeds "$target" "$seeds"
  dirs=()
  for d in $(seed_dirs "$target"); do [ -d "$d" ] && dirs+=("$d"); done
  k=$(per_byte "$target")
  budget=$(( k * max_len + base ))
  rss_mib=$(( process_mib + (budget + (1 << 20) - 1) / (1 << 20) ))
  timeout=$(( (budget + rate - 1) / rate ))
  flags=(-max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb="$rss_mib"
         -max_len="$max_len" -artifact_prefix="$findings/" -print_final_stats=1)
  [ "$target" = xml_reader ] && flags+=(-dict=fuzz/xml.dict)
  echo "== fuzz_$target for ${seconds}s (an input may hold $(( budget >> 20 )) MiB and take ${timeout}s)"
  if ! build-fuzz/fuzz/fuzz_$target "${flags[@]}" "$work" "$seeds" "${dirs[@]}" \
       2>"build-fuzz/fuzz_$target.log"; then
    echo "FINDING in fuzz_$target (log: build-fuzz/fuzz_$target.log):"
    grep -E 'ERROR|SUMMARY|fuzz check failed|Test unit written' "build-fuzz/fuzz_$target.log" | head -20 || true
    status=1
  fi
  grep -E '^stat::number_of_executed_units|^Done ' "build-fuzz/fuzz_$target.log" | sed 's/^/   /' || true
done
exit $status
