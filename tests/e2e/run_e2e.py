#!/usr/bin/env python3
"""End-to-end runner: runs the real plisted binary on cases written as data.

Every tests/e2e/cases/*.py module defines CASES, a list of dicts:

  name        unique name of the case
  args        argument list (str or bytes); "{file}" stands for the working
              file's path, "{dir}" for the case's temporary directory and
              "{data}" for tests/data
  file        fixture name in tests/data copied to the working file, or
  file_text   the working file's bytes (str is UTF-8); neither: no file
  file_name   the working file's name in the temporary directory (doc.plist)
  files       {name: bytes or str} extra files in the temporary directory
  stdin       bytes or str given on standard input (default: nothing)
  env         extra environment variables (TZ defaults to UTC)
  setup       callable(tmpdir) run before the program (chmod and the like);
              "unchanged" compares with the working file as setup left it
  prefix      argument list put before the program, a wrapper command such as
              ["bash", "-c", 'trap "" XFSZ; ulimit -f 8; exec "$0" "$@"'] or a
              script that runs the program itself (it gets the program's path
              and the arguments after it)
  check       callable(tmpdir, path) run after the program; returns a text
              saying what is wrong, or None (permission bits, stray files)
  stdout      expected standard output, exactly (None: not checked)
  stderr      expected standard error, exactly (None: not checked)
  merge_stderr  standard error goes where standard output goes, so stdout
              holds both in the order they were written
  status      expected exit status (default 0)
  after       what the working file must be afterwards:
              "absent", "unchanged", bytes/str (exact), or
              ("plist", value) compared as plistlib reads it
  unprivileged  run the program as an ordinary user: when the runner is
              root, the case runs as "nobody" (permission tests need it)

Cases run side by side (--jobs); prints one line per failing case with what
differed, in case order, then
"N passed, N failed".
"""
import argparse
import concurrent.futures
import difflib
import importlib.util
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(os.path.dirname(HERE), "data")


def as_bytes(v):
    return v.encode("utf-8") if isinstance(v, str) else v


def expand(arg, ctx):
    if isinstance(arg, bytes):
        for k, v in ctx.items():
            arg = arg.replace(("{" + k + "}").encode(), v.encode())
        return arg
    for k, v in ctx.items():
        arg = arg.replace("{" + k + "}", v)
    return arg


def show(b):
    try:
        return b.decode("utf-8")
    except UnicodeDecodeError:
        return repr(b)


def diff(label, want, got):
    w = show(want).splitlines(keepends=True)
    g = show(got).splitlines(keepends=True)
    lines = list(difflib.unified_diff(w, g, "expected " + label, "actual " + label, n=2))
    text = "".join(lines[:60])
    if not text:
        text = "expected %r\nactual   %r\n" % (want[:400], got[:400])
    return text


def run_case(case, plisted, wrapper, unprivileged_plisted=None):
    problems = []
    tmp = tempfile.mkdtemp(prefix="plisted-e2e-")
    try:
        name = case.get("file_name", "doc.plist")
        path = os.path.join(tmp, name)
        before = None
        if "file" in case:
            shutil.copyfile(os.path.join(DATA, case["file"]), path)
        elif "file_text" in case:
            with open(path, "wb") as f:
                f.write(as_bytes(case["file_text"]))
        for fname, content in case.get("files", {}).items():
            with open(os.path.join(tmp, fname), "wb") as f:
                f.write(as_bytes(content))
        unpriv = case.get("unprivileged") and os.geteuid() == 0
        if unpriv:
            os.chmod(tmp, 0o755)
            for dirpath, dirnames, filenames in os.walk(tmp):
                for n in dirnames + filenames:
                    os.lchown(os.path.join(dirpath, n), 65534, 65534)
            os.chown(tmp, 65534, 65534)
        if "setup" in case:
            case["setup"](tmp)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                before = f.read()
        ctx = {"file": path, "dir": tmp, "data": DATA}
        args = [expand(a, ctx) for a in case.get("args", [])]
        env = dict(os.environ)
        env.setdefault("TZ", "UTC")
        env["TZ"] = case.get("env", {}).get("TZ", "UTC")
        env.update(case.get("env", {}))
        env["HOME"] = tmp
        program = unprivileged_plisted if unpriv and unprivileged_plisted else plisted
        cmd = wrapper + [expand(a, ctx) for a in case.get("prefix", [])] + [program] + args
        if unpriv:
            cmd = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + cmd
        try:
            proc = subprocess.run(cmd, input=as_bytes(case.get("stdin", b"")),
                                  stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT if case.get("merge_stderr")
                                  else subprocess.PIPE,
                                  cwd=tmp, env=env, timeout=case.get("timeout", 120))
        except subprocess.TimeoutExpired:
            return ["timed out"]
        want_status = case.get("status", 0)
        if proc.returncode != want_status:
            problems.append("exit status %d, expected %d" % (proc.returncode, want_status))
        stderr = proc.stdout if case.get("merge_stderr") else proc.stderr
        for label, got in (("stdout", proc.stdout), ("stderr", stderr)):
            want = case.get(label)
            if want is not None and as_bytes(want) != got:
                problems.append(diff(label, as_bytes(want), got))
        if b"Sanitizer" in stderr or b"runtime error:" in stderr:
            problems.append("sanitizer report:\n" + show(stderr)[:3000])
        if "check" in case:
            trouble = case["check"](tmp, path)
            if trouble:
                problems.append(trouble)
        after = case.get("after")
        exists = os.path.lexists(path)
        if after is None:
            pass
        elif after == "absent":
            if exists:
                problems.append("the file was created")
        elif after == "unchanged":
            now = open(path, "rb").read() if os.path.isfile(path) else None
            if now != before:
                problems.append("the file changed")
        elif isinstance(after, tuple) and after[0] == "plist":
            if not os.path.isfile(path):
                problems.append("the file does not exist")
            else:
                with open(path, "rb") as f:
                    data = f.read()
                try:
                    got = plistlib.loads(data)
                except Exception as e:  # noqa: BLE001 - any parse failure is a finding
                    problems.append("plistlib cannot read the file: %s\n%s" % (e, show(data)[:800]))
                else:
                    if got != after[1]:
                        problems.append("file holds %r\nexpected   %r" % (got, after[1]))
        else:
            if not os.path.isfile(path):
                problems.append("the file does not exist")
            else:
                got = open(path, "rb").read()
                if got != as_bytes(after):
                    problems.append(diff("file", as_bytes(after), got))
    finally:
        subprocess.run(["chmod", "-R", "u+rwx", tmp], stderr=subprocess.DEVNULL)
        shutil.rmtree(tmp, ignore_errors=True)
    return problems


def load_cases(only):
    cases = []
    cdir = os.path.join(HERE, "cases")
    for fn in sorted(os.listdir(cdir)):
        if not fn.endswith(".py") or fn.startswith("_"):
            continue
        if only and not any(o in fn for o in only):
            continue
        found = importlib.util.spec_from_file_location("cases_" + fn[:-3], os.path.join(cdir, fn))
        mod = importlib.util.module_from_spec(found)
        sys.path.insert(0, cdir)
        try:
            found.loader.exec_module(mod)
        finally:
            sys.path.pop(0)
        for c in mod.CASES:
            cases.append((fn[:-3] + ": " + c["name"], c))
    return cases


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--plisted", required=True)
    ap.add_argument("--only", action="append", help="run only case files whose name holds this")
    ap.add_argument("--filter", help="run only cases whose name holds this")
    ap.add_argument("--wrapper", default="", help="command to run plisted under, e.g. valgrind")
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1),
                    help="cases run at the same time")
    a = ap.parse_args()
    plisted = os.path.abspath(a.plisted)
    wrapper = a.wrapper.split() if a.wrapper else []
    names = set()
    passed = failed = skipped = 0
    selected = []
    for name, case in load_cases(a.only):
        if name in names:
            print("duplicate case name: " + name)
            failed += 1
            continue
        names.add(name)
        if a.filter and a.filter not in name:
            continue
        selected.append((name, case))
    # The ordinary user that unprivileged cases run as may not reach the
    # build (a clone in root's own home): they run a copy of the program in
    # a directory everyone can read.
    reachable = None
    if os.geteuid() == 0 and any(c.get("unprivileged") for _, c in selected):
        reachable = tempfile.mkdtemp(prefix="plisted-e2e-program-")
        os.chmod(reachable, 0o755)
        unprivileged_plisted = os.path.join(reachable, "plisted")
        shutil.copy2(plisted, unprivileged_plisted)
        os.chmod(unprivileged_plisted, 0o755)
    else:
        unprivileged_plisted = None
    # Cases are independent (each has its own directory), so they run side by
    # side; the report keeps their order.
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
            results = list(pool.map(
                lambda nc: run_case(nc[1], plisted, wrapper, unprivileged_plisted), selected))
    finally:
        if reachable:
            shutil.rmtree(reachable, ignore_errors=True)
    for (name, _), problems in zip(selected, results):
        if problems:
            failed += 1
            print("FAIL " + name)
            for p in problems:
                print("  " + p.replace("\n", "\n  ").rstrip())
        else:
            passed += 1
    line = "%d passed, %d failed" % (passed, failed)
    if skipped:
        line += ", %d skipped" % skipped
    print(line)
    return 1 if failed or passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
