"""Import: a file's bytes into new entries (data) and existing leaves (their
own kind), and each failure."""
import datetime
import os

from _edit_fixtures import BASE_XML, base, commands, with_changes

BYTES = b"a\x00b\xff\n"


def imported(name, texts, files, stdout="", **changes):
    return dict(name=name, file_text=BASE_XML, files=files, args=commands(*texts),
                stdout=stdout, stderr="", after=("plist", with_changes(**changes)))


def refused(name, texts, files, message, stdout=""):
    return dict(name=name, file_text=BASE_XML, files=files, args=commands(*texts),
                stdout=stdout, stderr=message, status=1, after=("plist", base()))


def big_file(tmp):
    with open(os.path.join(tmp, "big.bin"), "wb") as f:
        f.truncate(4 << 30)  # sparse: takes no room on disk


CASES = [
    imported("a new entry is data, zero bytes and all", ["Import :Icon blob.bin"],
             {"blob.bin": BYTES}, Icon=BYTES),
    imported("a second Import replaces the bytes", ["Import :Icon blob.bin", "Import :Icon two"],
             {"blob.bin": BYTES, "two": b"2"}, Icon=b"2"),
    imported("an empty file gives empty data", ["Import :Empty empty"], {"empty": b""},
             Empty=b""),
    imported("missing dictionaries are created", ["Import :New:Icon blob.bin"],
             {"blob.bin": BYTES}, New={"Icon": BYTES}),
    imported("into a data entry", ["Import :Blob blob.bin"], {"blob.bin": BYTES}, Blob=BYTES),
    imported("into a string: the text up to the first zero byte",
             ["Import :Name hello", "Import :A:S zero"],
             {"hello": b"hello\n", "zero": b"ab\x00cd"},
             Name="hello\n", A={"D": {"X0": "x"}, "S": "ab"}),
    imported("into booleans: the whole text is compared",
             ["Import :Flag yesnl", "Import :B2 yes"], {"yesnl": b"yes\n", "yes": b"yes"},
             Flag=False, B2=b"yes"),
    imported("into a boolean that is false", ["Set :Flag no", "Import :Flag yes"],
             {"yes": b"YES"}, Flag=True),
    imported("into numbers and dates",
             ["Import :Count n", "Import :Ratio r", "Import :When d"],
             {"n": b"42\n", "r": b"0.5\n", "d": b"01/05/15\n"},
             Count=42, Ratio=0.5, When=datetime.datetime(2015, 1, 5)),
    imported("into an array element", ["Import :Items:1 hello"], {"hello": b"B"},
             Items=["a", "B", "c"]),
    dict(name="into a leaf root", file_text=BASE_XML, files={"n": b"42"},
         args=commands("Clear integer", "Import : n", "Print"),
         stdout="Initializing Plist...\n42\n", stderr="", after=("plist", 42)),
    refused("into a container", ["Import :Items blob.bin", "Import :A blob.bin"],
            {"blob.bin": BYTES},
            "Import: Specified Entry Must Not Be a Container\n" * 2),
    refused("missing file", ["Import :Icon nofile"], {}, "Import: Error Reading File: nofile\n"),
    refused("a directory", ["Import :Icon {dir}"], {},
            None),
    refused("not valid UTF-8 for a string", ["Import :Name bad"], {"bad": b"\xff\xfe"},
            "Set: Value Is Not Valid UTF-8\n"),
    refused("not a number", ["Import :Count bad"], {"bad": b"abc"}, "",
            stdout="Unrecognized Integer Format\n"),
    dict(name="a file of 4 GiB", file_text=BASE_XML, setup=big_file,
         args=commands("Import :Icon big.bin"), stdout="",
         stderr="Import: File Is Too Large: big.bin\n", status=1, after=("plist", base())),
]
