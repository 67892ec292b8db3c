#!/usr/bin/env bash
# Formats the C++ sources with clang-format and the repository's .clang-format.
# Usage: scripts/format.sh [--check] [files...]
#   --check  change nothing; list the files that are not formatted and fail
#            when there is one.
# With no files named, every .cc and .h under src, tests, fuzz and bench.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
format=${CLANG_FORMAT:-clang-format}
if ! command -v "$format" >/dev/null; then
  echo "format.sh: $format not found (Debian package clang-format)" >&2
  exit 2
fi

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  mapfile -t files < <(find src tests fuzz bench -type f \( -name '*.cc' -o -name '*.h' \) \
                         -not -path 'tests/data/*' 2>/dev/null | sort)
fi

if [ "$check" = 0 ]; then
  "$format" -i --style=file "${files[@]}"
  exit 0
fi
unformatted=0
for f in "${files[@]}"; do
  if ! "$format" --style=file "$f" | cmp -s - "$f"; then
    echo "not formatted: $f"
    unformatted=$((unformatted + 1))
  fi
done
if [ "$unformatted" -gt 0 ]; then
  echo "$unformatted file(s) not formatted; scripts/format.sh formats them" >&2
  exit 1
fi
