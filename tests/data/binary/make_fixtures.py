#!/usr/bin/env python3
"""Writes the binary property-list fixtures and their XML twins.

Every document is written twice by Python's plistlib, as <name>.bplist in the
binary format and as <name>.xml in the XML format, so a reader of one format
can be checked against an independent reader of the other.

  make_fixtures.py            rewrites the small fixtures in this directory
  make_fixtures.py --big DIR  writes the large documents into DIR (tests make
                              them on the fly instead of keeping megabytes here)
"""
import datetime
import os
import plistlib
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def kinds():
    return {
        "string": "Widget",
        "empty string": "",
        "long ascii": "a fairly long ASCII string, longer than fifteen characters " * 4,
        "non-ascii": "Grüße, 日本語, emoji \U0001F600",
        "long non-ascii": "Ünïcödé " * 40,
        "integers": [0, 1, 127, 128, 255, 256, 65535, 65536, 2**31 - 1, 2**31,
                     2**32 - 1, 2**32, 2**63 - 1, 2**63, 2**64 - 1,
                     -1, -128, -32768, -2**31, -2**63],
        "reals": [0.0, 0.5, -1.25, 1e300, -2.2250738585072014e-308, 3.141592653589793],
        "true": True,
        "false": False,
        "date": datetime.datetime(2020, 3, 3, 9, 5, 0),
        "old date": datetime.datetime(1901, 12, 13, 20, 45, 52),
        "data": b"\x00\x01\x02\xff",
        "long data": bytes(range(256)) * 3,
        "empty data": b"",
        "empty array": [],
        "empty dict": {},
        "nested": {"b": [1, {"c": ["x", "y", {"d": b"z"}]}], "a": {"e": []}},
    }


def deep(levels):
    # Alternates arrays and dictionaries, innermost first.
    value = "bottom"
    for i in range(levels):
        value = [value, i] if i % 2 == 0 else {"level %d" % i: value}
    return value


def shared():
    # The same objects referenced from several places: plistlib writes each
    # once and refers to it again.
    inner = {"k": "v", "list": [1, 2, 3]}
    return {"first": inner, "second": inner, "third": [inner, inner],
            "same text": ["v", "v", "k"]}


def big_dict():
    return {"key %06d" % i: (i if i % 3 else "value %d" % i) for i in range(100000)}


def write(directory, name, value):
    with open(os.path.join(directory, name + ".bplist"), "wb") as f:
        plistlib.dump(value, f, fmt=plistlib.FMT_BINARY, sort_keys=False)
    with open(os.path.join(directory, name + ".xml"), "wb") as f:
        plistlib.dump(value, f, fmt=plistlib.FMT_XML, sort_keys=False)


def main():
    sys.setrecursionlimit(20000)
    if len(sys.argv) == 3 and sys.argv[1] == "--big":
        write(sys.argv[2], "big_dict", big_dict())
        return
    write(HERE, "kinds", kinds())
    write(HERE, "deep", deep(200))
    write(HERE, "shared", shared())
    write(HERE, "leaf_root", "just a string")


if __name__ == "__main__":
    main()
