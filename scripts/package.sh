#!/usr/bin/env bash
# Makes the Debian package: an optimised build with line editing in
# build-package/, then `cpack -G DEB` (the binary stripped, the manual page,
# the bash and zsh completions, the runtime libraries as dependencies), then
# its test, which unpacks it and runs the packaged program. First installs
# the Debian packages this needs and lacks (scripts/deps.sh).
# Usage: scripts/package.sh [cmake arguments...]
# Prints the package's path last.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh package
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DPLISTED_TESTS=OFF \
  -DPLISTED_REQUIRE_ALL=ON "$@" >/dev/null
cmake --build build-package -j "${PLISTED_JOBS:-$(nproc 2>/dev/null || echo 2)}"
rm -f build-package/plisted_*.deb
(cd build-package && cpack -G DEB >/dev/null)
deb=$(ls build-package/plisted_*.deb)
python3 tests/package/package_test.py "$deb"
echo "$deb"
