# Binary property-list files: read like any other document, saved as XML,
# and refused with the reader's error when damaged.
import copy
import os
import plistlib
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "binary"))
import make_fixtures  # noqa: E402

sys.path.pop(0)

EXAMPLE = {"Name": "Widget", "Items": [1, {"A": True}]}


def binary(value):
    return plistlib.dumps(value, fmt=plistlib.FMT_BINARY, sort_keys=False)


def build(objects, top=0):
    # A binary document from raw objects, one-byte offsets and references.
    out = bytearray(b"bplist00")
    offsets = []
    for obj in objects:
        offsets.append(len(out))
        out += obj
    table = len(out)
    out += bytes(offsets)
    out += bytes(6) + bytes([1, 1])
    out += len(objects).to_bytes(8, "big") + top.to_bytes(8, "big") + table.to_bytes(8, "big")
    return bytes(out)


def kinds_with(key, value):
    doc = copy.deepcopy(make_fixtures.kinds())
    doc[key] = value
    return doc


CYCLE = build([b"\xd1\x01\x02", b"\x51a", b"\xa1\x00"])
FAN_OUT = build([bytes([0xA2, i + 1, i + 1]) for i in range(40)] + [b"\x10\x01"])

def refused(name, file_text, command, stderr):
    """A damaged file: the reader's error, nothing run, the file untouched."""
    return dict(name=name, file_name="doc.plist", file_text=file_text,
                args=["-c", command, "doc.plist"],
                stdout="Error Reading File: doc.plist\n", stderr=stderr, status=1,
                after="unchanged")


CASES = [
    dict(name="print readable",
         file_text=binary(EXAMPLE),
         args=["-c", "Print", "{file}"],
         stdout="Dict {\n    Name = Widget\n    Items = Array {\n        1\n        Dict {\n"
                "            A = true\n        }\n    }\n}\n",
         stderr="",
         after="unchanged"),
    dict(name="print an entry deep inside",
         file_text=binary(EXAMPLE),
         args=["-c", "Print :Items:1:A", "{file}"],
         stdout="true\n",
         after="unchanged"),
    dict(name="set saves every kind back",
         file="binary/kinds.bplist",
         args=["-c", "Set :string Gadget", "{file}"],
         stderr="",
         after=("plist", kinds_with("string", "Gadget"))),
    dict(name="add to a deep document",
         file="binary/deep.bplist",
         args=["-c", "Add :Extra integer 5", "{file}"],
         stderr="",
         after=("plist", dict(make_fixtures.deep(200), Extra=5))),
    dict(name="merge a binary file",
         file_text=plistlib.dumps({"Old": "kept"}),
         files={"other.plist": binary({"New": [1, 2**64 - 1], "When": make_fixtures.kinds()["date"]})},
         args=["-c", "Merge other.plist", "{file}"],
         stderr="",
         after=("plist", {"Old": "kept", "New": [1, 2**64 - 1],
                          "When": make_fixtures.kinds()["date"]})),
    refused("cycle is refused", CYCLE, "Print",
            "doc.plist: at byte 14 while reading object 2: reference to object 0 leads back to a "
            "container that holds it\n"),
    refused("fan-out is refused", FAN_OUT, "Set :x 1",
            "doc.plist: at byte 128 while reading object 40: the tree would hold more than 4248 "
            "values, too many for a file of 203 bytes\n"),
    refused("wrong-kind key is refused", build([b"\xd1\x02\x01", b"\x51a", b"\x10\x07"]), "Print",
            "doc.plist: at byte 9 while reading object 0: key 0 is an integer, not a string\n"),
    refused("truncated file is refused", binary(EXAMPLE)[:-1], "Add :x string y", None),
]
