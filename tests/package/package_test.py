#!/usr/bin/env python3
"""The Debian package: its fields, its files, and the packaged program run
from a temporary root it was unpacked into (dpkg -x) on the example file.
Usage: package_test.py PACKAGE.deb. Prints "N passed, N failed"."""
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import checklist  # noqa: E402

EXAMPLE = os.path.join(ROOT, "examples", "widget.plist")
# Where each file of the package comes from in the repository (None: built).
FILES = {
    "usr/bin/plisted": None,
    "usr/share/man/man1/plisted.1.gz": "doc/plisted.1",
    "usr/share/bash-completion/completions/plisted": "completions/plisted.bash",
    "usr/share/zsh/vendor-completions/_plisted": "completions/_plisted",
}


def output(*argv):
    return subprocess.run(argv, check=True, stdout=subprocess.PIPE, text=True).stdout


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(plisted VERSION (\S+)", f.read()).group(1)


def check_fields(deb, root):
    fields = {name: output("dpkg-deb", "-f", deb, name).strip()
              for name in ("Package", "Version", "Architecture", "Depends")}
    want = {"Package": "plisted", "Version": project_version(),
            "Architecture": output("dpkg", "--print-architecture").strip()}
    for name, value in want.items():
        assert fields[name] == value, "%s is %r, expected %r" % (name, fields[name], value)
    # Every library the program is linked with comes from a dependency.
    depends = {d.split()[0] for d in fields["Depends"].split(", ")}
    for package in ("libc6", "libstdc++6", "libgcc-s1", "libedit2"):
        assert package in depends, "Depends lacks %s: %r" % (package, fields["Depends"])


def check_files(deb, root):
    listed = {line.split()[-1].lstrip(".").lstrip("/")
              for line in output("dpkg-deb", "-c", deb).splitlines()
              if not line.startswith("d")}
    assert listed == set(FILES), "the package holds %r" % sorted(listed)
    for path, source in FILES.items():
        if source is None:
            continue
        with open(os.path.join(ROOT, source), "rb") as f:
            want = f.read()
        opener = gzip.open if path.endswith(".gz") else open
        with opener(os.path.join(root, path), "rb") as f:
            assert f.read() == want, "%s differs from %s" % (path, source)


def check_binary(deb, root):
    program = os.path.join(root, "usr/bin/plisted")
    sections = output("readelf", "-SW", program)
    for name in (".symtab", ".debug_info", ".debug_line"):
        assert name not in sections, "the program keeps %s" % name
    needed = re.findall(r"\(NEEDED\).*\[(.*)\]", output("readelf", "-dW", program))
    assert any(n.startswith("libedit.so") for n in needed), \
        "built without line editing: needs only %r" % needed


def check_runs(deb, root):
    program = os.path.join(root, "usr/bin/plisted")
    got = subprocess.run([program, "--version"], stdout=subprocess.PIPE, text=True)
    assert (got.returncode, got.stdout) == (0, "plisted %s\n" % project_version()), \
        "--version: status %d, %r" % (got.returncode, got.stdout)
    work = os.path.join(root, "widget.plist")
    shutil.copyfile(EXAMPLE, work)
    got = subprocess.run([program, "-c", "Print", "-c", "Print :Items:1:Name", work],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert got.returncode == 0 and got.stderr == "", \
        "status %d, stderr %r" % (got.returncode, got.stderr)
    assert got.stdout.startswith("Dict {\n    Name = Widget\n"), "Print shows %r" % got.stdout[:200]
    assert got.stdout.endswith("}\nSecond\n"), "Print :Items:1:Name shows %r" % got.stdout[-200:]
    with open(EXAMPLE, "rb") as a, open(work, "rb") as b:
        assert a.read() == b.read(), "printing changed the file"


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip())
        return 2
    deb = os.path.abspath(sys.argv[1])
    root = tempfile.mkdtemp(prefix="plisted-deb-")
    try:
        subprocess.run(["dpkg", "-x", deb, root], check=True)
        checks = [(c.__name__, lambda c=c: c(deb, root))
                  for c in (check_fields, check_files, check_binary, check_runs)]
        return checklist.run(checks, "package: ")
    finally:
        shutil.rmtree(root, ignore_errors=True)

if __name__ == "__main__":
    sys.exit(main())
