#!/usr/bin/env python3
"""Random command sequences checked against a small model of the editing
commands. plisted runs each sequence at the prompt and ends it with Save; its
standard output, standard error, exit status and saved file must equal what
the model predicts. The model holds containers as Python objects, so the
sharing that Copy leaves between two paths, and the working container, behave
as they do in the program. Run by CTest. Prints "N passed, N failed"."""
import argparse
import datetime
import os
import plistlib
import random
import re
import shutil
import subprocess
import sys
import tempfile

PROMPT = "Command: "
REFERENCE = datetime.datetime(2001, 1, 1)


class Leaf:
    """A leaf value with an identity of its own (the booleans are shared)."""
    __slots__ = ("kind", "value")

    def __init__(self, kind, value):
        self.kind, self.value = kind, value


TRUE, FALSE = Leaf("bool", True), Leaf("bool", False)


def build(x):
    """The model tree of a value as plistlib gives it: every container new."""
    if isinstance(x, dict):
        return {k: build(v) for k, v in x.items()}
    if isinstance(x, list):
        return [build(v) for v in x]
    if isinstance(x, bool):
        return TRUE if x else FALSE
    kinds = [(int, "integer"), (float, "real"), (str, "string"), (bytes, "data"),
             (datetime.datetime, "date")]
    return Leaf(next(k for t, k in kinds if isinstance(x, t)), x)


def plain(x):
    if isinstance(x, dict):
        return {k: plain(v) for k, v in x.items()}
    if isinstance(x, list):
        return [plain(v) for v in x]
    return x.value


def same(a, b):
    """Equal values, dictionaries with their keys in the same order."""
    if isinstance(a, dict):
        return isinstance(b, dict) and list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(map(same, a, b))
    return type(a) == type(b) and a == b


def kind(v):
    return "dict" if isinstance(v, dict) else "array" if isinstance(v, list) else v.kind


def is_container(v):
    return isinstance(v, (dict, list))


# Entry paths.

def is_separator(e, p):
    return e[p] == ":" and (p == 0 or e[p - 1] != "\\")


def name_start(e):
    """Where the last component begins."""
    for p in range(len(e) - 1, -1, -1):
        if is_separator(e, p):
            return p + 1
    return 0


def key_text(component):
    return component.replace("\\:", ":")


def last_key(e):
    return key_text(e[name_start(e):])


def read_index(t):
    """The "%i" reading of an index: sign, 0x hexadecimal, 0 octal."""
    m = re.match(r"\s*([+-]?)(0[xX][0-9a-fA-F]+|0[0-7]*|[1-9][0-9]*)?", t)
    digits = m.group(2)
    if not digits:
        return 0
    v = int(digits, 16) if digits[:2].lower() == "0x" else int(digits, 8 if digits[0] == "0" else 10)
    v = -v if m.group(1) == "-" else v
    return max(min(v, 2**31 - 1), -2**31)


def lookup(c, name, must_not_exist=False):
    if c is None:
        return None
    if not must_not_exist and name == "":
        return c
    if isinstance(c, dict):
        return c.get(name)
    if isinstance(c, list) and not must_not_exist:
        i = read_index(name)
        return c[i] if 0 <= i < len(c) else None
    return None


def add_child(c, child, name):
    if isinstance(c, dict):
        c.setdefault(name, child)
        return 0
    if not isinstance(c, list):
        return -1
    if name == "":
        c.append(child)
        return 0
    i = read_index(name)
    if i < 0:
        return -1
    c.insert(min(i, len(c)), child)
    return 0


def remove_child(c, name):
    if isinstance(c, dict):
        c.pop(name, None)
    elif isinstance(c, list) and c:
        del c[min(read_index(name), len(c) - 1)]


def resolve_parent(st, e, create):
    n = name_start(e)
    if n == 0:
        return st.wc
    if n == 1:
        return st.root
    current = st.root if e.startswith(":") else st.wc
    start = 1 if e.startswith(":") else 0
    cuts = [p for p in range(start, n - 1) if is_separator(e, p)]
    for begin, end in zip([start] + [p + 1 for p in cuts], cuts + [n - 1]):
        if current is None:
            return None
        key = key_text(e[begin:end])
        found = lookup(current, key)
        if found is None and create:
            fresh = {}
            found = fresh if add_child(current, fresh, key) == 0 else None
        current = found
    return current


def resolve(st, e):
    parent = resolve_parent(st, e, False)
    return None if parent is None else lookup(parent, last_key(e))


def holds(c, target):
    """Whether target lies somewhere below the container c (by identity)."""
    stack = [c] if is_container(c) else []
    while stack:
        x = stack.pop()
        for child in (x.values() if isinstance(x, dict) else x):
            if child is target:
                return True
            if is_container(child):
                stack.append(child)
    return False


def deep_copy(c, memo):
    """Every container copied; containers shared inside c stay shared."""
    if not is_container(c):
        return c
    if id(c) not in memo:
        fresh = {} if isinstance(c, dict) else []
        memo[id(c)] = fresh
        if isinstance(c, dict):
            for k, v in c.items():
                fresh[k] = deep_copy(v, memo)
        else:
            fresh.extend(deep_copy(v, memo) for v in c)
    return memo[id(c)]


# Values from text.

def convert(st, k, text):
    """The new value of kind k, or None after the program's own message."""
    if k == "string":
        return Leaf(k, text)
    if k in ("array", "dict"):
        return [] if k == "array" else {}
    if k == "bool":
        return TRUE if text.lower() in ("true", "yes", "1") else FALSE
    if k == "data":
        return Leaf(k, text.encode() if isinstance(text, str) else text)
    if k in ("integer", "real"):
        if text.strip() == "":
            return Leaf(k, 0 if k == "integer" else 0.0)
        pattern = r"\s*[+-]?\d+" if k == "integer" else r"\s*[+-]?(\d+\.?\d*|\.\d+)"
        m = re.match(pattern, text)
        if not m:
            st.out += "Unrecognized %s Format\n" % ("Integer" if k == "integer" else "Real")
            return None
        if k == "integer":
            return Leaf(k, int(m.group(0)))
        return Leaf(k, float(m.group(0)))
    m = re.match(r"(\d\d)/(\d\d)/(\d\d)", text)  # the only date form the sequences use
    if not m:
        st.out += "Unrecognized Date Format\n"
        return None
    month, day, year = map(int, m.groups())
    at = datetime.datetime(2000 + year if year < 69 else 1900 + year, month, day)
    return None if at == REFERENCE else Leaf(k, at)


# The commands.

class State:
    def __init__(self, doc):
        self.root = self.wc = build(doc)
        self.saved = doc
        self.status = 0
        self.out = ""
        self.err = ""

    def fail(self, message):
        self.err += message + "\n"
        self.status = 1


def insert(st, name, e, value):
    """Add's steps once its value has been made."""
    parent = resolve_parent(st, e, True)
    key = last_key(e)
    if parent is None:
        st.fail('%s: Entry, "%s", Incorrectly Specified' % (name, e))
    elif lookup(parent, key, True) is not None:
        st.fail('%s: "%s" Entry Already Exists' % (name, e))
    elif add_child(parent, value, key) != 0:
        st.fail("%s: Can't Add Entry, \"%s\", to Parent" % (name, e))


def command_add(st, e, k, text):
    value = convert(st, k, text)
    if value is None:
        st.status = 1
    else:
        insert(st, "Add", e, value)


def command_set(st, e, text):
    parent = resolve_parent(st, e, False)
    key = last_key(e)
    existing = lookup(parent, key)
    if existing is None:
        return st.fail('Set: Entry, "%s", Does Not Exist' % e)
    if is_container(existing):
        return st.fail("Set: Cannot Perform Set On Containers")
    value = convert(st, kind(existing), text)
    if value is None:
        st.status = 1
    elif existing is st.root:
        st.root = st.wc = value
    elif isinstance(parent, dict):
        parent[key] = value
    elif isinstance(parent, list):
        parent[read_index(key)] = value
    else:
        st.fail("Set: Internal Error Occurred")


def command_delete(st, e):
    parent = resolve_parent(st, e, False)
    key = last_key(e)
    found = lookup(parent, key)
    if found is None:
        return st.fail('Delete: Entry, "%s", Does Not Exist' % e)
    if found is st.wc or (st.wc is not st.root and holds(found, st.wc)):
        st.out += "Working Container has become Invalid.  Setting to :\n"
        st.wc = st.root
    remove_child(parent, key)


def deepest_existing(st, d):
    """The value into which the destination's first new dictionary would go."""
    while True:
        parent = resolve_parent(st, d, False)
        if parent is not None or name_start(d) <= 1:
            return parent
        d = d[:name_start(d) - 1]


def command_copy(st, e, d):
    source = resolve(st, e)
    if source is None:
        return st.fail('Copy: Entry, "%s", Does Not Exist' % e)
    if is_container(source):
        copy = dict(source) if isinstance(source, dict) else list(source)
    else:
        copy = source if source.kind == "bool" else Leaf(source.kind, source.value)
    # A destination inside the source gets containers of its own (no cycle),
    # taken before the destination's missing dictionaries are made.
    existing = deepest_existing(st, d)
    own = existing is not None and existing is not st.root and holds(source, existing)
    if own:
        copy = deep_copy(copy, {})
    parent = resolve_parent(st, d, True)
    key = last_key(d)
    if parent is None:
        st.fail('Copy: Entry, "%s", Incorrectly Specified' % d)
    elif lookup(parent, key, True) is not None:
        st.fail('Copy: "%s" Entry Already Exists' % d)
    else:
        if not own and parent is not source and holds(source, parent):
            copy = deep_copy(copy, {})
        if add_child(parent, copy, key) != 0:
            st.fail("Copy: Can't Add Entry, \"%s\", to Parent" % d)


def merge_into(st, target, source, recursive):
    if isinstance(target, list) and isinstance(source, list):
        target.extend(source)
    elif isinstance(target, dict) and isinstance(source, dict):
        for k, v in source.items():
            if k not in target:
                target[k] = v
            elif recursive and kind(target[k]) == kind(v) and is_container(v):
                merge_into(st, target[k], v, True)
            else:
                st.out += "Duplicate Entry Was Skipped: %s\n" % k
    else:
        add_child(target, source, "")


def command_merge(st, f, e, recursive):
    target = resolve(st, e)
    if target is None:
        return st.fail('Merge: "%s" Entry Does Not Exist' % e)
    if not is_container(target):
        return st.fail("Merge: Specified Entry Must Be a Container")
    source = build(FILES[f])
    if kind(source) != kind(target) and kind(source) == "dict":
        st.fail("Merge: Can't Add dict Entries to array")
    elif kind(source) != kind(target) and kind(source) == "array":
        st.fail("Merge: Can't Add array Entries to dict")
    else:
        merge_into(st, target, source, recursive)


def command_import(st, e):
    found = resolve(st, e)
    if found is None:
        return insert(st, "Add", e, Leaf("data", IMPORTED))
    if is_container(found):
        return st.fail("Import: Specified Entry Must Not Be a Container")
    text = IMPORTED if found.kind == "data" else IMPORTED.split(b"\0")[0].decode()
    command_set(st, e, text)


def command_cd(st, e):
    found = resolve(st, e)
    if found is None:
        st.fail('CD: Entry, "%s", Does Not Exist' % e)
    elif not is_container(found):
        st.fail('CD: Entry, "%s", Is Not A Container' % e)
    else:
        st.wc = found


CLEARED = {"dict": dict, "array": list, "string": lambda: Leaf("string", ""),
           "bool": lambda: FALSE, "integer": lambda: Leaf("integer", 0),
           "real": lambda: Leaf("real", 0.0), "data": lambda: Leaf("data", b"\0"),
           "date": lambda: Leaf("date", REFERENCE)}


def command_clear(st, t):
    st.out += "Initializing Plist...\n"
    st.root = st.wc = CLEARED[t]()


def command_revert(st):
    st.out += "Reverting to last saved state...\n"
    st.root = st.wc = build(st.saved)


def command_save(st):
    st.out += "Saving...\n"
    st.saved = plain(st.root)


# The sequences.

BASE = {"Name": "Widget", "Count": 3, "Flag": True, "Ratio": 1.5, "Items": ["a", "b", "c"],
        "A": {"D": {"X0": "x"}, "S": "s"}, "Blob": b"\x00\x01",
        "When": datetime.datetime(2020, 3, 3, 9, 5)}
FILES = {"dict.plist": {"D": {"X0": "q", "N": [1]}, "Items": ["z"], "New": {"k": {"j": 1}},
                        "Name": "o"},
         "array.plist": [{"x": 1}, [2]],
         "leaf.plist": "leaf",
         "nested.plist": {"A": {"D": {"Y": 1}, "S": "t"}, "B": {"D": {"Z": 2}}}}
IMPORTED = b"42\n"
PATHS = [":", ":A", ":A:D", ":A:D:X0", ":A:D:X0:", ":A:D:B", ":A:D:B:D", ":A:", ":B", ":B:D",
         ":B:D:E", ":B:0", ":C:0", ":Items", ":Items:", ":Items:0", ":Items:1", ":Items:5",
         ":Items:-1", ":Items:abc", ":Items:0x1", ":Items:0:k", ":Name", ":Name:", ":Name:x",
         "::Name", ":Count", ":Flag", ":Ratio", ":When", ":Blob", "D", "X0", "0", "S", "Q:R",
         ":K\\:1", ":K\\:1:x"]
LEAVES = [":Name", ":Count", ":Flag", ":Ratio", ":When", ":Blob", ":Items:0", ":Items:1", ":A:S",
          ":A:D:X0", ":B:S", ":B:D:X0", ":C:D:X0", "X0", "S"]
DESTINATIONS = [":B", ":C", ":A:D:B", ":A:New:X", ":B:D:E", ":Items:", ":Items:0", "Q:R", "E",
                ":K\\:1"]
VALUES = ["1", "x", "", "2.5", "yes", "01/05/15", "-7"]
TYPES = list(CLEARED)


def random_command(r):
    """One command text and the model's action for it."""
    p, q, v, t = r.choice(PATHS), r.choice(PATHS), r.choice(VALUES), r.choice(TYPES)
    leaf, fresh = r.choice(LEAVES), r.choice(DESTINATIONS)
    choices = [
        ("Delete " + p, lambda st: command_delete(st, p)),
        ("Add %s string %s" % (p, v), lambda st: command_add(st, p, "string", v)),
        ("Add %s dict" % q, lambda st: command_add(st, q, "dict", "")),
        (("Set %s %s" % (leaf, v)).rstrip(), lambda st: command_set(st, leaf, v)),
        ("Copy %s %s" % (p, fresh), lambda st: command_copy(st, p, fresh)),
        ("Delete", lambda st: command_delete(st, "")),
        (("Set %s %s" % (p, v)).rstrip(), lambda st: command_set(st, p, v)),
        (("Add %s %s %s" % (p, t, v)).rstrip(), lambda st: command_add(st, p, t, v)),
        ("Copy %s %s" % (p, q), lambda st: command_copy(st, p, q)),
        ("Copy " + p, lambda st: command_copy(st, p, "")),
        ("CD " + p, lambda st: command_cd(st, p)),
        ("CD :", lambda st: command_cd(st, ":")),
        ("CD", lambda st: command_cd(st, "")),
        ("Revert", command_revert),
        ("Save", command_save),
        ("Import %s imp" % p, lambda st: command_import(st, p)),
    ]
    # Merges mostly into containers, and Clear now and then, mostly to one.
    f, recursive = r.choice(list(FILES)), r.random() < 0.5
    e = r.choice(["", ":", ":A", ":A:D", ":B", ":B:D", ":Items", ":Items:0", "D", p])
    merge = (("Merge %s%s %s" % ("-r " if recursive else "", f, e)).rstrip(),
             lambda st: command_merge(st, f, e, recursive))
    choices += [merge] * 3
    if r.random() < 0.04:
        t = r.choice(["dict", "array", t])
        choices = [("Clear " + t, lambda st: command_clear(st, t))]
    return r.choice(choices)


def predict(commands):
    st = State(BASE)
    for _, action in commands:
        st.out += PROMPT
        action(st)
    st.out += PROMPT
    command_save(st)
    st.out += PROMPT
    return st


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--plisted", required=True)
    parser.add_argument("--seeds", type=int, default=300)
    parser.add_argument("--length", type=int, default=40)
    args = parser.parse_args()
    plisted = os.path.abspath(args.plisted)
    tmp = tempfile.mkdtemp(prefix="plisted-model-")
    failed = 0
    try:
        for name, value in FILES.items():
            with open(os.path.join(tmp, name), "wb") as f:
                f.write(plistlib.dumps(value, sort_keys=False))
        with open(os.path.join(tmp, "imp"), "wb") as f:
            f.write(IMPORTED)
        doc = os.path.join(tmp, "doc.plist")
        for seed in range(args.seeds):
            r = random.Random(seed)
            commands = [random_command(r) for _ in range(r.randrange(3, args.length))]
            with open(doc, "wb") as f:
                f.write(plistlib.dumps(BASE, sort_keys=False))
            stdin = "".join(text + "\n" for text, _ in commands) + "Save\n"
            p = subprocess.run([plisted, "doc.plist"], cwd=tmp, input=stdin.encode(),
                               capture_output=True, timeout=60, env=dict(os.environ, TZ="UTC"))
            want = predict(commands)
            with open(doc, "rb") as f:
                got = plistlib.load(f)
            problems = [(what, w, g) for what, w, g in [
                ("stdout", want.out, p.stdout.decode(errors="replace")),
                ("stderr", want.err, p.stderr.decode(errors="replace")),
                ("status", want.status, p.returncode),
                ("file", want.saved, got)] if not same(w, g)]
            if problems:
                failed += 1
                print("seed %d:" % seed)
                print("".join("    %s\n" % text for text, _ in commands), end="")
                for what, w, g in problems:
                    print("  %s\n    expected %r\n    actual   %r" % (what, w, g))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("%d passed, %d failed" % (args.seeds - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
