#!/usr/bin/env bash
# Builds the complete editor in build/ (line editing included), first
# installing the Debian packages it needs and lacks (scripts/deps.sh).
# Usage: scripts/build.sh [cmake arguments...]
# PLISTED_JOBS sets the number of parallel compile jobs (default: all CPUs).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake -S . -B build -DPLISTED_REQUIRE_ALL=ON -DPLISTED_TESTS=OFF "$@" >/dev/null
cmake --build build -j "${PLISTED_JOBS:-$(nproc 2>/dev/null || echo 2)}"
