"""Import: a file's bytes into new entries (data) and existing leaves (their
own kind), and each failure."""
import datetime
import os

from _edit_fixtures import BASE_XML, base, commands, edited, refused

BYTES = b"a\x00b\xff\n"


def big_file(tmp):
    with open(os.path.join(tmp, "big.bin"), "wb") as f:
        f.truncate(4 << 30)  # sparse: takes no room on disk


CASES = [
    edited("a new entry is data, zero bytes and all", ["Import :Icon blob.bin"],
           files={"blob.bin": BYTES}, Icon=BYTES),
    edited("a second Import replaces the bytes", ["Import :Icon blob.bin", "Import :Icon two"],
           files={"blob.bin": BYTES, "two": b"2"}, Icon=b"2"),
    edited("an empty file gives empty data", ["Import :Empty empty"], files={"empty": b""},
           Empty=b""),
    edited("missing dictionaries are created", ["Import :New:Icon blob.bin"],
           files={"blob.bin": BYTES}, New={"Icon": BYTES}),
    edited("into a data entry", ["Import :Blob blob.bin"], files={"blob.bin": BYTES},
           Blob=BYTES),
    edited("into a string: the text up to the first zero byte",
           ["Import :Name hello", "Import :A:S zero"],
           files={"hello": b"hello\n", "zero": b"ab\x00cd"},
           Name="hello\n", A={"D": {"X0": "x"}, "S": "ab"}),
    edited("into booleans: the whole text is compared",
           ["Import :Flag yesnl", "Import :B2 yes"], files={"yesnl": b"yes\n", "yes": b"yes"},
           Flag=False, B2=b"yes"),
    edited("into a boolean that is false", ["Set :Flag no", "Import :Flag yes"],
           files={"yes": b"YES"}, Flag=True),
    edited("into numbers and dates",
           ["Import :Count n", "Import :Ratio r", "Import :When d"],
           files={"n": b"42\n", "r": b"0.5\n", "d": b"01/05/15\n"},
           Count=42, Ratio=0.5, When=datetime.datetime(2015, 1, 5)),
    edited("into an array element", ["Import :Items:1 hello"], files={"hello": b"B"},
           Items=["a", "B", "c"]),
    dict(name="into a leaf root", file_text=BASE_XML, files={"n": b"42"},
         args=commands("Clear integer", "Import : n", "Print"),
         stdout="Initializing Plist...\n42\n", stderr="", after=("plist", 42)),
    refused("into a container", ["Import :Items blob.bin", "Import :A blob.bin"],
            "Import: Specified Entry Must Not Be a Container\n" * 2, files={"blob.bin": BYTES}),
    refused("missing file", "Import :Icon nofile", "nofile: No such file or directory\nImport: Error Reading File: nofile\n",
            files={}),
    refused("a directory", "Import :Icon {dir}", None, files={}),
    refused("not valid UTF-8 for a string", "Import :Name bad", "Set: Value Is Not Valid UTF-8\n",
            files={"bad": b"\xff\xfe"}),
    refused("not a number", "Import :Count bad", "", files={"bad": b"abc"},
            stdout="Unrecognized Integer Format\n"),
    dict(name="a file of 4 GiB", file_text=BASE_XML, setup=big_file,
         args=commands("Import :Icon big.bin"), stdout="",
         stderr="Import: File Is Too Large: big.bin\n", status=1, after=("plist", base())),
]
