#!/usr/bin/env python3
"""A build that would lack a test suite: configured with GoogleTest hidden,
it stops with the message that names what is missing when every suite is
required (as scripts/test.sh asks), and goes on, recording the message in
missing.txt, when it is not (a partial run). Prints "N passed, N failed"."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import checklist  # noqa: E402

MESSAGE = "GoogleTest not found (Debian libgtest-dev): the unit tests are not built"


def configure(cmake, build, require):
    return subprocess.run([cmake, "-S", ROOT, "-B", build, "-DPLISTED_TESTS=ON",
                           "-DPLISTED_REQUIRE_ALL=" + require,
                           "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def required(cmake, build):
    got = configure(cmake, build, "ON")
    assert got.returncode != 0, "configuring succeeded without GoogleTest"
    # CMake wraps its messages; the words are what count.
    said = " ".join(got.stderr.split())
    assert "CMake Error" in said and MESSAGE in said, "stderr: %s" % got.stderr[-1500:]


def partial(cmake, build):
    got = configure(cmake, build, "OFF")
    assert got.returncode == 0, "configuring failed: %s" % got.stderr[-1500:]
    with open(os.path.join(build, "missing.txt")) as f:
        lines = f.read().splitlines()
    assert MESSAGE in lines, "missing.txt holds %r" % lines


def in_scratch_build(check, cmake):
    build = tempfile.mkdtemp(prefix="plisted-cfg-")
    try:
        check(cmake, build)
    finally:
        shutil.rmtree(build, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cmake", default="cmake")
    a = ap.parse_args()
    return checklist.run([(c.__name__, lambda c=c: in_scratch_build(c, a.cmake))
                          for c in (required, partial)])

if __name__ == "__main__":
    sys.exit(main())
