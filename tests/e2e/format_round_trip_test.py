#!/usr/bin/env python3
"""Round trips through the real program in each format it writes, on every
corpus file and on generated trees of every kind, against Python's plistlib
and json as the independent side:

  XML and binary  plistlib writes a tree in either format, `plisted -f FMT -c
                  Save` reads it and writes FMT, plistlib reads the same tree
                  (types and order too). The reverse: plistlib reads what
                  plisted wrote and writes it in either format, plisted reads
                  that and writes FMT again: the same tree, and for the binary
                  format the very bytes it wrote the first time.
  JSON            json writes a tree without dates and data, plisted converts
                  it to JSON, json reads the same tree; and plistlib's XML of
                  the tree converted to JSON reads the same.
  text            plisted writes the tree in the text format, reads that and
                  writes XML; plistlib reads the same tree.

Run by CTest. Prints "N passed, N failed"."""
import argparse
import concurrent.futures
import datetime
import json
import math
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CORPUS = os.path.join(ROOT, "tests", "data", "corpus")
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "support"))
import checklist  # noqa: E402
from same_tree import same  # noqa: E402

FORMATS = {"xml": plistlib.FMT_XML, "binary": plistlib.FMT_BINARY}
MAGIC = {"xml": b"<?xml", "binary": b"bplist00", "json": b"", "text": b""}


def nested(depth, leaf):
    value = leaf
    for i in range(depth):
        value = [value] if i % 2 else {"k%d" % i: value}
    return value


def generated():
    """Trees of every kind of value, as plistlib gives them."""
    when = datetime.datetime
    strings = ["", "plain", "caf\u00e9 \u2713 \U0001d11e", "<&>\"'", "line\nbreak\ttab",
               "x" * 100000, " leading and trailing ", "]]>", "del \u007f"]
    integers = [0, 1, -1, 255, 256, 65535, 2**31, -2**31, 2**63 - 1, -2**63, 2**64 - 1]
    reals = [0.0, 0.1, 2.5, -2.5e-300, 1e300, 1 / 3, 123456789.123, float("inf"),
             -float("inf")]
    dates = [when(2001, 1, 1), when(1970, 1, 1), when(2024, 5, 1, 12, 0, 0),
             when(1900, 2, 28, 23, 59, 59), when(4000, 12, 31)]
    datas = [b"", b"\x00", bytes(range(256)), bytes(100000)]
    kinds = {"strings": strings, "integers": integers, "reals": reals, "bools": [True, False],
             "dates": dates, "data": datas, "empty dict": {}, "empty array": [],
             "": "an empty key", "a:colon": "key", "caf\u00e9": "unicode key",
             "nested": {"a": [{"b": [[], {}]}, [1, [2, [3]]]]}}
    wide = {"key %05d" % i: [i, "v%d" % i, i * 0.5, i % 2 == 0] for i in range(10000)}
    shared = ["same"] * 50 + [[1, 2]] * 50
    trees = [("every kind", kinds), ("deep", nested(300, "bottom")), ("wide", wide),
             ("shared leaves", shared), ("an array root", [1, "two", [3.0]])]
    trees += [("leaf root %s" % type(v).__name__, v)
              for v in ("s", 7, 2.5, True, when(2020, 3, 3, 9, 5), b"\x0f\xbd")]
    return trees


def corpus():
    trees = []
    for name in sorted(os.listdir(CORPUS)):
        with open(os.path.join(CORPUS, name), "rb") as f:
            trees.append(("corpus " + name, plistlib.load(f)))
    return trees


def without_json_gaps(value):
    """A copy without dates, data and reals JSON cannot hold (iteratively)."""
    def keep(v):
        return not isinstance(v, (datetime.datetime, bytes)) and not (
            isinstance(v, float) and not math.isfinite(v))
    top = {"v": value}
    out = {}
    todo = [(top, out)]
    while todo:
        src, dst = todo.pop()
        items = src.items() if isinstance(src, dict) else enumerate(src)
        for k, v in items:
            if not keep(v):
                continue
            copy = {} if isinstance(v, dict) else [] if isinstance(v, list) else v
            if isinstance(dst, dict):
                dst[k] = copy
            else:
                dst.append(copy)
            if isinstance(v, (dict, list)):
                todo.append((v, copy))
    return out.get("v")


class Runner:
    def __init__(self, plisted):
        self.plisted = plisted

    def save(self, tmp, name, fmt):
        """plisted -f fmt -c Save name, in tmp; returns the file's bytes."""
        proc = subprocess.run([self.plisted, "-f", fmt, "-c", "Save", name], cwd=tmp,
                              capture_output=True, timeout=300)
        assert proc.returncode == 0 and proc.stdout == b"Saving...\n" and proc.stderr == b"", (
            "plisted -f %s failed (%d): %r %r" % (fmt, proc.returncode, proc.stdout[:300],
                                                  proc.stderr[:300]))
        with open(os.path.join(tmp, name), "rb") as f:
            data = f.read()
        assert data.startswith(MAGIC[fmt]), "-f %s wrote %r" % (fmt, data[:40])
        return data


def put(tmp, name, data):
    with open(os.path.join(tmp, name), "wb") as f:
        f.write(data)


def plist_checks(runner, name, tree):
    """The XML and binary round trips of one tree, both ways."""
    def check():
        tmp = tempfile.mkdtemp(prefix="plisted-round-")
        try:
            for src, src_fmt in FORMATS.items():
                for dst in FORMATS:
                    put(tmp, "doc", plistlib.dumps(tree, fmt=src_fmt, sort_keys=False))
                    first = runner.save(tmp, "doc", dst)
                    got = plistlib.loads(first)
                    assert same(got, tree), "%s to %s: plistlib read %.300r" % (src, dst, got)
                    for back, back_fmt in FORMATS.items():
                        put(tmp, "again", plistlib.dumps(got, fmt=back_fmt, sort_keys=False))
                        again = runner.save(tmp, "again", dst)
                        assert same(plistlib.loads(again), tree), (
                            "%s to %s, through plistlib's %s: not the same tree" % (src, dst,
                                                                                   back))
                        assert dst != "binary" or again == first, (
                            "%s to binary, through plistlib's %s: other bytes" % (src, back))
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
    return name + ": xml and binary", check


def json_checks(runner, name, tree):
    def check():
        value = without_json_gaps(tree)
        text = (json.dumps(value, indent=2, ensure_ascii=False) + "\n").encode()
        tmp = tempfile.mkdtemp(prefix="plisted-round-")
        try:
            put(tmp, "doc", text)
            got = json.loads(runner.save(tmp, "doc", "json"))
            assert same(got, value), "json to json: json read %.300r" % (got,)
            put(tmp, "doc", plistlib.dumps(value, sort_keys=False))
            got = json.loads(runner.save(tmp, "doc", "json"))
            assert same(got, value), "xml to json: json read %.300r" % (got,)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
    return name + ": json", check


def text_checks(runner, name, tree):
    def check():
        tmp = tempfile.mkdtemp(prefix="plisted-round-")
        try:
            put(tmp, "doc", plistlib.dumps(tree, sort_keys=False))
            runner.save(tmp, "doc", "text")
            got = plistlib.loads(runner.save(tmp, "doc", "xml"))
            assert same(got, tree), "text and back: plistlib read %.300r" % (got,)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
    return name + ": text", check


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--plisted", required=True)
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    a = ap.parse_args()
    runner = Runner(os.path.abspath(a.plisted))
    checks = []
    for name, tree in corpus() + generated():
        checks.append(plist_checks(runner, name, tree))
        if without_json_gaps(tree) is not None:  # a date or data root has no JSON at all
            checks.append(json_checks(runner, name, tree))
        checks.append(text_checks(runner, name, tree))

    # The checks are independent; they run side by side and report in order.
    def outcome(check):
        try:
            check()
            return None
        except AssertionError as e:
            return e

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        outcomes = list(pool.map(lambda c: outcome(c[1]), checks))

    def replay(e):
        if e is not None:
            raise e
    return checklist.run([(name, lambda e=e: replay(e)) for (name, _), e in zip(checks, outcomes)])


if __name__ == "__main__":
    sys.exit(main())
