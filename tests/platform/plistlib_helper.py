#!/usr/bin/env python3
"""The independent reader and writer for the round-trip tests.

  plistlib_helper.py check DOC EXPR   reads DOC with plistlib and prints
                                      "equal" when it is EXPR (types too),
                                      else what plistlib read
  plistlib_helper.py write EXPR OUT   writes EXPR to OUT with plistlib (XML)
  plistlib_helper.py json-check DOC EXPR
                                      reads DOC with json and prints "equal"
                                      when it is EXPR (types too)
  plistlib_helper.py json-write EXPR OUT
                                      writes EXPR to OUT with json (indent 2,
                                      UTF-8 as it is, a final newline)
  plistlib_helper.py json-from-plist DOC OUT
                                      reads DOC with plistlib, leaves out its
                                      dates and data, and writes it to OUT as
                                      json-write does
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
import json
import os
import plistlib
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from same_tree import same  # noqa: E402


def expression(path):
    with open(path, encoding="utf-8") as f:
        return eval(f.read(), {"datetime": datetime})


def without_dates_and_data(value):
    # Iterative: the entries of each container that are dates or bytes go.
    todo = [value]
    while todo:
        x = todo.pop()
        if isinstance(x, dict):
            for k in [k for k, v in x.items() if isinstance(v, (datetime.datetime, bytes))]:
                del x[k]
            todo.extend(x.values())
        elif isinstance(x, list):
            x[:] = [v for v in x if not isinstance(v, (datetime.datetime, bytes))]
            todo.extend(x)
    return value


def print_comparison(got, expression_path):
    print("equal" if same(got, expression(expression_path)) else repr(got))


def write_json(value, path):
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(json.dumps(value, indent=2, ensure_ascii=False) + "\n")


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
    elif mode == "json-check":
        with open(sys.argv[2], "rb") as f:
            print_comparison(json.load(f), sys.argv[3])
    elif mode == "json-write":
        write_json(expression(sys.argv[2]), sys.argv[3])
    elif mode == "json-from-plist":
        with open(sys.argv[2], "rb") as f:
            value = plistlib.load(f)
        write_json(without_dates_and_data(value), sys.argv[3])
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
