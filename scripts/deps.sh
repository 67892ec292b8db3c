#!/usr/bin/env bash
# Installs the Debian packages that the named tasks need and this machine
# lacks, saying which and what for: with apt-get, through sudo when not root.
# Without apt-get, or without root and sudo, it names them and fails.
# Usage: scripts/deps.sh TASK...
#   build     compiler, CMake, make, libedit (line editing at the prompt)
#   test      what scripts/test.sh builds and runs, the build's included
#   package   what scripts/package.sh uses to make the .deb
#   fuzz      clang and its fuzzing runtime (scripts/fuzz.sh)
set -euo pipefail

packages=()
reasons=()
# need PACKAGE REASON CHECK...: PACKAGE is needed when CHECK fails.
need() {
  local package=$1 reason=$2
  shift 2
  "$@" >/dev/null 2>&1 && return
  for known in "${packages[@]}"; do [ "$known" = "$package" ] && return; done
  packages+=("$package")
  reasons+=("  $package: $reason")
}
have() { command -v "$1"; }
# Fuzzing runtime of any installed clang.
fuzz_runtime() { compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a'; }

build() {
  need cmake "to build" have cmake
  need make "to build (CMake's default generator)" have make
  need g++ "to build" have g++
  need libedit-dev "line editing, history and completion at the prompt" test -e /usr/include/histedit.h
}

[ $# -gt 0 ] || { sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
for task in "$@"; do
  case $task in
    build) build ;;
    test)
      build
      need libgtest-dev "the unit tests" test -e /usr/include/gtest/gtest.h
      need python3 "the end-to-end tests" have python3
      need util-linux "tests that run as an unprivileged user (setpriv)" have setpriv
      need zsh "the tests of the zsh completion" have zsh
      need git "the test of the git recipe" have git
      need acl "the tests that a save keeps the file's access-control list" have setfacl
      need attr "the tests that a save keeps the file's extended attributes" have setfattr
      ;;
    package)
      build
      need dpkg-dev "the package's dependencies (dpkg-shlibdeps)" have dpkg-shlibdeps
      need file "finding the programs to package" have file
      need python3 "the package's test" have python3
      ;;
    fuzz)
      need clang "the fuzz targets" have clang++
      need libclang-rt-14-dev "the fuzzing runtime" fuzz_runtime
      ;;
    *) echo "scripts/deps.sh: unknown task: $task (build, test, package, fuzz)" >&2; exit 2 ;;
  esac
done

[ ${#packages[@]} -gt 0 ] || exit 0
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if have sudo >/dev/null; then sudo=(sudo); else sudo=(missing); fi
fi
if ! have apt-get >/dev/null || [ "${sudo[*]}" = missing ]; then
  echo "scripts/deps.sh: these Debian packages are missing:" >&2
  printf '%s\n' "${reasons[@]}" >&2
  echo "Install them (this needs root) and run again." >&2
  exit 1
fi
echo "Installing Debian packages with apt-get${sudo:+ (through sudo)}:"
printf '%s\n' "${reasons[@]}"
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -qq)
"${apt[@]}" update
"${apt[@]}" install -y --no-install-recommends "${packages[@]}" >/dev/null
