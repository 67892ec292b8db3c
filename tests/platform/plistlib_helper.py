#!/usr/bin/env python3
"""The independent reader and writer for the round-trip tests.

  plistlib_helper.py check DOC EXPR   reads DOC with plistlib and prints
                                      "equal" when it is EXPR (types too),
                                      else what plistlib read
  plistlib_helper.py write EXPR OUT   writes EXPR to OUT with plistlib (XML)
  plistlib_helper.py write-binary EXPR OUT
                                      writes EXPR to OUT in the binary format
  plistlib_helper.py to-binary IN OUT reads IN (any format), writes OUT in
                                      the binary format
  plistlib_helper.py same A B         reads A and B and prints "equal" when
                                      they are the same (types and order too),
                                      else what plistlib read from B

EXPR is a file holding a Python expression; `datetime` is in scope.
"""
import datetime
import plistlib
import sys


def same(a, b):
    # Iterative, with types compared too (1 == 1.0 == True in Python).
    todo = [(a, b)]
    while todo:
        x, y = todo.pop()
        if type(x) is not type(y):
            return False
        if isinstance(x, dict):
            if list(x.keys()) != list(y.keys()):
                return False
            todo.extend((x[k], y[k]) for k in x)
        elif isinstance(x, list):
            if len(x) != len(y):
                return False
            todo.extend(zip(x, y))
        elif x != y:
            return False
    return True


def expression(path):
    with open(path, encoding="utf-8") as f:
        return eval(f.read(), {"datetime": datetime})


def main():
    mode = sys.argv[1]
    if mode == "check":
        with open(sys.argv[2], "rb") as f:
            got = plistlib.load(f)
        expected = expression(sys.argv[3])
        print("equal" if same(got, expected) else repr(got))
    elif mode == "write":
        with open(sys.argv[3], "wb") as f:
            plistlib.dump(expression(sys.argv[2]), f, fmt=plistlib.FMT_XML, sort_keys=False)
    elif mode == "write-binary":
        with open(sys.argv[3], "wb") as f:
            plistlib.dump(expression(sys.argv[2]), f, fmt=plistlib.FMT_BINARY, sort_keys=False)
    elif mode == "to-binary":
        with open(sys.argv[2], "rb") as f:
            value = plistlib.load(f)
        with open(sys.argv[3], "wb") as f:
            plistlib.dump(value, f, fmt=plistlib.FMT_BINARY, sort_keys=False)
    elif mode == "same":
        with open(sys.argv[2], "rb") as f:
            a = plistlib.load(f)
        with open(sys.argv[3], "rb") as f:
            b = plistlib.load(f)
        print("equal" if same(a, b) else repr(b))
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
