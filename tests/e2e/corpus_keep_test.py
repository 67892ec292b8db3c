#!/usr/bin/env python3
"""Real-world files keep their own text through a save.

Usage: corpus_keep_test.py --plisted PLISTED

For every file of tests/data/corpus/:
- saved at the prompt with no change (`Save`), and for a dictionary root
  through a batch that adds an entry and deletes it again, the file comes
  back byte for byte;
- for each kind of leaf the file holds (string, integer, real, boolean), one
  such leaf picked by reading the file with plistlib (the middle one of its
  kind, among those whose keys a path can name plainly) is Set to a new
  value: the saved file is the original with exactly that value element
  replaced by the new value in its common spelling (the element is found in
  the original text by a scanner of this script's own), and plistlib reads it
  as the original tree with that one change.
Prints one line per failure and "N passed, N failed".
"""
import argparse
import html
import os
import plistlib
import re
import subprocess
import sys
import tempfile

CORPUS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "data", "corpus")
PLAIN_KEY = re.compile(r"^[A-Za-z0-9_.\-]+$")
TOKEN = re.compile(r"<!--.*?-->|<!\[CDATA\[.*?\]\]>|<\?.*?\?>|<!DOCTYPE(?:[^\[>]|\[.*?\])*>"
                   r"|<(/?)([A-Za-z]+)[^>]*?(/?)>", re.S)
CONTAINERS = ("dict", "array")


def value_elements(text):
    """{path: (start, end)} of every leaf's element in the text, the path a
    tuple of keys and indices. Iterative."""
    found = {}
    stack = []  # [path, kind, pending key, next index]
    at = 0
    while True:
        m = TOKEN.search(text, at)
        if m is None:
            return found
        at = m.end()
        closing, tag, selfclosed = m.group(1), m.group(2), m.group(3)
        if tag is None or tag == "plist":
            continue
        if closing:
            if tag in CONTAINERS:
                stack.pop()
                advance(stack)
            continue
        if tag == "key":
            end = text.index("</key>", at) if not selfclosed else at
            stack[-1][2] = html.unescape(text[at:end])
            at = end
            continue
        parent = stack[-1] if stack else None
        path = () if parent is None else parent[0] + ((parent[2] if parent[1] == "dict" else parent[3]),)
        if tag in CONTAINERS and not selfclosed:
            stack.append([path, tag, None, 0])
            continue
        if tag in CONTAINERS:
            advance(stack)
            continue
        end = at if selfclosed else re.compile(r"</%s\s*>" % tag).search(text, at).end()
        found[path] = (m.start(), end)
        at = end
        advance(stack)


def advance(stack):
    if stack:
        if stack[-1][1] == "dict":
            stack[-1][2] = None
        else:
            stack[-1][3] += 1


def leaves(tree):
    """(path, value) of every leaf whose path names only plain keys, in order."""
    out = []
    pending = [((), tree)]
    while pending:
        path, v = pending.pop()
        if isinstance(v, dict):
            pending.extend(reversed([(path + (k,), x) for k, x in v.items() if PLAIN_KEY.match(k)]))
        elif isinstance(v, list):
            pending.extend(reversed([(path + (i,), x) for i, x in enumerate(v)]))
        else:
            out.append((path, v))
    return out


def kind_of(v):
    if isinstance(v, bool):
        return "boolean"
    for t, name in ((int, "integer"), (float, "real"), (str, "string")):
        if isinstance(v, t):
            return name
    return None


def new_value(v):
    """The text Set gets, the value it makes, and its common spelling."""
    kind = kind_of(v)
    if kind == "boolean":
        return ("false", False, "<false/>") if v else ("true", True, "<true/>")
    if kind == "integer":
        return str(v + 1), v + 1, "<integer>%d</integer>" % (v + 1)
    if kind == "real":
        return "0.25", 0.25, "<real>0.25</real>"
    return "plisted set this", "plisted set this", "<string>plisted set this</string>"


def changed(tree, path, value):
    tree = plistlib.loads(plistlib.dumps(tree))  # a copy
    at = tree
    for p in path[:-1]:
        at = at[p]
    at[path[-1]] = value
    return tree


def run(plisted, directory, args, stdin=b""):
    return subprocess.run([plisted] + args, input=stdin, cwd=directory, capture_output=True, timeout=60,
                          env=dict(os.environ, TZ="UTC", HOME=directory))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--plisted", required=True)
    plisted = os.path.abspath(ap.parse_args().plisted)
    failures = []
    passed = 0
    names = sorted(n for n in os.listdir(CORPUS) if not n.startswith("."))
    if not names:
        failures.append("no corpus files in " + CORPUS)
    with tempfile.TemporaryDirectory(prefix="plisted-corpus-") as tmp:
        for name in names:
            with open(os.path.join(CORPUS, name), "rb") as f:
                original = f.read()
            tree = plistlib.loads(original)
            path = os.path.join(tmp, "doc.plist")
            trials = [("saved at the prompt", ["doc.plist"], b"Save\n", original, tree)]
            if isinstance(tree, dict):
                trials.append(("an Add and a Delete", ["-c", "Add :plisted-probe string x", "-c",
                                                       "Delete :plisted-probe", "doc.plist"], b"", original, tree))
            elements = value_elements(original.decode("utf-8"))
            for kind in ("string", "integer", "real", "boolean"):
                picks = [(p, v) for p, v in leaves(tree) if kind_of(v) == kind and p]
                if not picks:
                    continue
                where, old = picks[len(picks) // 2]
                typed, value, spelled = new_value(old)
                start, end = elements[where]
                text = original.decode("utf-8")
                want = (text[:start] + spelled + text[end:]).encode("utf-8")
                entry = ":" + ":".join(str(p) for p in where)
                trials.append(("Set %s (a %s)" % (entry, kind), ["-c", "Set %s %s" % (entry, typed), "doc.plist"],
                               b"", want, changed(tree, where, value)))
            for what, args, stdin, want, want_tree in trials:
                with open(path, "wb") as f:
                    f.write(original)
                proc = run(plisted, tmp, args, stdin)
                with open(path, "rb") as f:
                    got = f.read()
                problems = []
                if proc.returncode != 0 or proc.stderr:
                    problems.append("status %d, stderr %r" % (proc.returncode, proc.stderr[:300]))
                if got != want:
                    at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
                    problems.append("the file differs from byte %d: %r, expected %r"
                                    % (at, got[max(0, at - 40):at + 80], want[max(0, at - 40):at + 80]))
                elif plistlib.loads(got) != want_tree:
                    problems.append("plistlib reads another document")
                if problems:
                    failures.append("%s: %s: %s" % (name, what, "; ".join(problems)))
                else:
                    passed += 1
    for f in failures:
        print("FAIL " + f)
    print("%d passed, %d failed" % (passed, len(failures)))
    return 1 if failures or passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
