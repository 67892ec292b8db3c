"""Reals typed as text keep their 64-bit value through Add, Set, Import, Print
and the saved file, and a real read from a file prints its own value."""
import math
import struct

from _edit_fixtures import BASE_XML, base, commands, with_changes, xml


def kept(name, texts, stdout="", files=None, **changes):
    """The command texts on BASE_XML; the saved file holds base() with the changes."""
    return dict(name=name, file_text=BASE_XML, files=files or {}, args=commands(*texts),
                stdout=stdout, stderr="", after=("plist", with_changes(**changes)))


# A binary document mapping R to the 32-bit real nearest 999.999 (plistlib
# writes 64-bit reals only): the header, a dictionary of one pair, its key,
# the real, the offset table and the trailer.
FLOAT32_DOC = (b"bplist00" + b"\xd1\x01\x02" + b"\x51R" + b"\x22" + struct.pack(">f", 999.999)
               + bytes([8, 11, 13]) + bytes(6) + bytes([1, 1])
               + (3).to_bytes(8, "big") + (0).to_bytes(8, "big") + (18).to_bytes(8, "big"))


def holds_nan(tmp, path):
    with open(path, "rb") as f:
        text = f.read()
    return None if b"<key>N</key>\n\t<real>nan</real>" in text else "no nan in\n" + text.decode()


CASES = [
    kept("Set keeps digits past a float's",
         ["Set :Ratio 51.477928123456", "Print :Ratio"], "51.477928\n", Ratio=51.477928123456),
    kept("Add keeps integers past 2^24",
         ["Add :N real 16777217", "Add :M real 123456789.0", "Print :N", "Print :M"],
         "16777217.000000\n123456789.000000\n", N=16777217.0, M=123456789.0),
    kept("Print shows six decimals of the stored value",
         ["Add :Odd real 999.999", "Add :Tenth real 0.1", "Print :Odd", "Print :Tenth"],
         "999.999000\n0.100000\n", Odd=999.999, Tenth=0.1),
    kept("the special forms of %f",
         ["Add :Inf real inf", "Add :Minus real -Infinity", "Add :Hex real 0x1p-3",
          "Add :Big real 1e400", "Add :Unit real 2.5kg", "Add :Blank real", "Print :Inf",
          "Print :Minus", "Print :Hex"],
         "inf\n-inf\n0.125000\n", Inf=math.inf, Minus=-math.inf, Hex=0.125, Big=math.inf,
         Unit=2.5, Blank=0.0),
    kept("Import reads a real the same way",
         ["Import :Ratio r", "Print :Ratio"], "16777217.000000\n", files={"r": b"16777217\n"},
         Ratio=16777217.0),
    dict(name="-x shows the value exactly", file_text=BASE_XML,
         args=["-x"] + commands("Set :Ratio 51.477928123456", "Print :Ratio"),
         stdout='<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n'
                '<real>51.477928123456</real>\n</plist>\n',
         stderr="", after=("plist", with_changes(Ratio=51.477928123456))),
    dict(name="nan is written as nan", file_text=BASE_XML, args=commands("Add :N real nan",
                                                                         "Print :N"),
         stdout="nan\n", stderr="", check=holds_nan),
    dict(name="a real from an XML file prints its own value",
         file_text=xml({"A": 123456789.0, "B": 999.999, "C": 51.477928123456}),
         args=commands("Print"),
         stdout="Dict {\n    A = 123456789.000000\n    B = 999.999000\n    C = 51.477928\n}\n",
         stderr="", after="unchanged"),
    dict(name="a 32-bit real from a binary file prints widened; Set makes it 64-bit",
         file_text=FLOAT32_DOC,
         args=commands("Print :R", "Set :R 999.999", "Print :R"),
         stdout="999.999023\n999.999000\n", stderr="", after=("plist", {"R": 999.999})),
    dict(name="a script reads a real and writes it back unchanged", file_text=BASE_XML,
         args=["{file}"], stdin="Set :Ratio 51.477928123456\nSave\nRevert\nPrint :Ratio\n",
         stdout="Command: Command: Saving...\nCommand: Reverting to last saved state...\n"
                "Command: 51.477928\nCommand: ",
         stderr="", after=("plist", dict(base(), Ratio=51.477928123456))),
]
