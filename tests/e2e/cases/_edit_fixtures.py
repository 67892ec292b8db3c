"""Shared fixtures of the editing cases (not a case file itself)."""
import datetime
import plistlib


def xml(value):
    """The XML document of value, keys in the order given."""
    return plistlib.dumps(value, sort_keys=False)


def base():
    """A fresh copy of the document most editing cases start from."""
    return {
        "Name": "Widget",
        "Count": 3,
        "Flag": True,
        "Ratio": 1.5,
        "Items": ["a", "b", "c"],
        "A": {"D": {"X0": "x"}, "S": "s"},
        "Blob": b"\x00\x01",
        "When": datetime.datetime(2020, 3, 3, 9, 5),
    }


def with_changes(**changes):
    """base() with some keys set (a value of None removes the key)."""
    doc = base()
    for key, value in changes.items():
        if value is None:
            doc.pop(key, None)
        else:
            doc[key] = value
    return doc


def commands(*texts):
    """The -c arguments for the command texts, then the working file."""
    args = []
    for t in texts:
        args += ["-c", t]
    return args + ["{file}"]


BASE_XML = xml(base())

# A file's own declaration and document type line, unlike the plain ones.
DECLARATION = ('<?xml version="1.0" encoding="utf-8" standalone="yes"?>\n'
               '<!DOCTYPE plist SYSTEM "plist.dtd">\n')


def declared(body):
    """A document in the common layout under DECLARATION; body is the root's lines."""
    return DECLARATION + '<plist version="1.0">\n' + body + '</plist>\n'


def edited(name, texts, stdout="", files=None, **changes):
    """A case that runs the command texts on BASE_XML, with the extra files
    beside it, printing stdout and nothing on standard error, and saves
    base() with the changes."""
    case = dict(name=name, file_text=BASE_XML, args=commands(*texts), stdout=stdout, stderr="",
                after=("plist", with_changes(**changes)))
    if files is not None:
        case["files"] = files
    return case


def refused(name, texts, message, files=None, stdout=""):
    """A case whose commands (one text or a list) fail with message on
    standard error (None: not checked); the closing save still writes the
    unchanged document."""
    if isinstance(texts, (str, bytes)):
        texts = [texts]
    case = dict(name=name, file_text=BASE_XML, args=commands(*texts), stdout=stdout,
                stderr=message, status=1, after=("plist", base()))
    if files is not None:
        case["files"] = files
    return case
