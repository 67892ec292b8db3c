"""Every format in and out: conversions in place and through a pipe (-f,
--format), "same" on each input format, refusals that leave the file as it
was, "-" as the file (standard input in, standard output out, notes on
standard error), Print as JSON (-j), and the format told from a file's
first bytes."""
import datetime
import json
import os
import plistlib
import sys

from program import HELP, USAGE

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from same_tree import same  # noqa: E402

sys.path.pop(0)

WIDGET = {"Name": "Widget", "Items": [1, {"A": True}], "Ratio": 2.5}
KINDS = dict(WIDGET, When=datetime.datetime(2024, 5, 1, 12), Blob=b"\x0f\xbd\x77")
TEXT_WIDGET = ("{\n    Name = Widget;\n    Items = (\n        <*I1>,\n        {\n"
               "            A = <*BY>;\n        }\n    );\n    Ratio = <*R2.5>;\n}\n")
NO_PROMPT = ("Standard input holds the document (-), so there is no prompt: give the commands "
             "with -c\n")
NOT_A_PLIST = ":1:1: not a property list in XML, binary, JSON or text form: "


def xml(value):
    return plistlib.dumps(value, sort_keys=False)


def plain_xml(value):
    """The XML document of a new file: the XML declaration alone before it."""
    return b"".join(line for line in xml(value).splitlines(keepends=True)
                    if not line.startswith(b"<!DOCTYPE"))


def binary(value):
    return plistlib.dumps(value, fmt=plistlib.FMT_BINARY, sort_keys=False)


def js(value):
    return json.dumps(value, indent=2, ensure_ascii=False) + "\n"


FIRST_BYTES = {"xml": b"<?xml", "binary": b"bplist00", "json": b"{"}


def holds(fmt, value, name=None):
    """A check: the file (or the named one) is in fmt (xml, binary or json),
    by its first bytes, and holds value as plistlib (json for JSON) reads it."""
    def check(tmp, path):
        with open(os.path.join(tmp, name) if name else path, "rb") as f:
            data = f.read()
        if not data.startswith(FIRST_BYTES[fmt]):
            return "the file is not %s: %r" % (fmt, data[:40])
        got = json.loads(data) if fmt == "json" else plistlib.loads(data)
        return None if same(got, value) else "the file holds %r\nexpected       %r" % (got, value)
    return check


def script(*lines):
    """A prefix that runs the lines in bash, the program under test as $0."""
    return ["bash", "-c", "\n".join(lines)]


def convert(name, file_text, args, fmt, value, **more):
    """An in-place conversion: Save prints its note and nothing else. A text
    file (which plistlib does not read) is given whole as "after"."""
    case = dict(name=name, file_text=file_text, args=args, stdout="Saving...\n", stderr="")
    if fmt != "text":
        case["check"] = holds(fmt, value)
    return dict(case, **more)


def detected(name, file_text, stdout, args=("-x", "-c", "Print")):
    """A small file in some format, printed (as XML by default) to show what was read."""
    return dict(name="detection: " + name, file_text=file_text, args=list(args) + ["doc.plist"],
                stdout=stdout, stderr="", after="unchanged")


def refused_read(name, file_text, stderr):
    return dict(name="detection: " + name, file_text=file_text, args=["-c", "Print", "doc.plist"],
                stdout="Error Reading File: doc.plist\n", stderr=stderr, status=1,
                after="unchanged")


def utf16(text):
    return b"\xff\xfe" + text.encode("utf-16-le")


def same_format(name, file_text, fmt):
    """-f same keeps the format the file was read in, through an edit."""
    case = dict(name="same: " + name, file_text=file_text,
                args=["-f", "same", "-c", "Set :Name Gadget", "{file}"], stdout="", stderr="")
    if fmt == "text":
        case["after"] = TEXT_WIDGET.replace("Widget", "Gadget")
    else:
        case["check"] = holds(fmt, dict(WIDGET, Name="Gadget"))
    return case


DATES_INSIDE = {"Items": [{"When": datetime.datetime(2024, 5, 1)}], "Name": "n"}

CASES = [
    # Conversions in place.
    convert("xml to binary", xml(KINDS), ["-f", "binary", "-c", "Save", "{file}"], "binary",
            KINDS),
    convert("binary to xml", binary(KINDS), ["-f", "xml", "-c", "Save", "{file}"], "xml", KINDS,
            after=plain_xml(KINDS)),
    convert("xml to json", xml(WIDGET), ["-f", "json", "-c", "Save", "{file}"], "json", WIDGET,
            after=js(WIDGET)),
    convert("xml to text", xml(WIDGET), ["-f", "text", "-c", "Save", "{file}"], "text", None,
            after=TEXT_WIDGET),
    convert("text to binary", TEXT_WIDGET, ["-f", "binary", "-c", "Save", "{file}"], "binary",
            WIDGET),
    convert("--format=json", binary(WIDGET), ["--format=json", "-c", "Save", "{file}"], "json",
            WIDGET),
    convert("--format json", binary(WIDGET), ["--format", "json", "-c", "Save", "{file}"],
            "json", WIDGET),
    convert("-f after the file and the commands", xml(WIDGET),
            ["-c", "Save", "{file}", "-f", "binary"], "binary", WIDGET),
    convert("the last -f wins", xml(WIDGET), ["-f", "json", "-f", "binary", "-c", "Save",
                                               "{file}"], "binary", WIDGET),
    dict(name="json to xml by the closing save, xml being the default", file_text=js(WIDGET),
         args=["-c", "Set :Name Gadget", "{file}"], stdout="", stderr="",
         after=plain_xml(dict(WIDGET, Name="Gadget"))),
    dict(name="a new file in json", args=["-f", "json", "-c", "Add :Name string Widget",
                                          "new.json"],
         stdout="File Doesn't Exist, Will Create: new.json\n", stderr="",
         check=holds("json", {"Name": "Widget"}, "new.json")),

    # -f same: the format each file was read in; XML for a new one.
    same_format("xml", xml(WIDGET), "xml"),
    same_format("binary", binary(WIDGET), "binary"),
    same_format("json", js(WIDGET), "json"),
    same_format("text", TEXT_WIDGET, "text"),
    dict(name="same: a new file is xml", args=["-f", "same", "-c", "Add :Name string n",
                                               "new.plist"],
         stdout="File Doesn't Exist, Will Create: new.plist\n", stderr="",
         check=holds("xml", {"Name": "n"}, "new.plist")),
    dict(name="same: standard input in binary goes out in binary", stdin=binary(WIDGET),
         prefix=script('"$0" -f same -c "Set :Name Gadget" - > out', "head -c 8 out; echo",
                       '"$0" -c "Print :Name" out'),
         stdout="bplist00\nGadget\n", stderr=""),

    # Refusals: the writer's message with the entry's path, nothing written.
    dict(name="a date into json is refused, the file untouched", file_text=xml(KINDS),
         args=["-f", "json", "-c", "Save", "doc.plist"], stdout="Saving...\n",
         stderr="Error Writing File: doc.plist: the date at :When has no JSON form\n",
         status=1, after="unchanged"),
    dict(name="data into json is refused at the closing save", file_text=xml(KINDS),
         args=["-f", "json", "-c", "Delete :When", "doc.plist"], stdout="",
         stderr="Error Writing File: doc.plist: the data at :Blob has no JSON form\n",
         status=1, after="unchanged"),
    dict(name="an infinite real into json is refused", file_text=xml(WIDGET),
         args=["-f", "json", "-c", "Add :Big real inf", "doc.plist"], stdout="",
         stderr="Error Writing File: doc.plist: the real at :Big is infinite, which JSON "
                "cannot hold\n", status=1, after="unchanged"),
    dict(name="a refusal on standard output writes nothing there", stdin=xml(KINDS),
         args=["-f", "json", "-c", "Save", "-"], stdout="",
         stderr="Saving...\nError Writing File: -: the date at :When has no JSON form\n",
         status=1),

    # "-": standard input in, standard output out.
    dict(name="-: xml through a pipe to json", stdin=xml(WIDGET),
         args=["-f", "json", "-c", "Save", "-"], stdout=js(WIDGET), stderr="Saving...\n"),
    dict(name="-: binary through a pipe to xml", stdin=binary(KINDS),
         args=["-c", "Save", "-"], stdout=plain_xml(KINDS), stderr="Saving...\n"),
    dict(name="-: json through a pipe to text", stdin=js(WIDGET),
         args=["-f", "text", "-c", "Save", "-"], stdout=TEXT_WIDGET, stderr="Saving...\n"),
    dict(name="-: xml through a pipe to binary", stdin=xml(KINDS),
         prefix=script('"$0" -f binary -c Save - < doc.plist > out.bplist', "head -c 8 out.bplist",
                       "echo", '"$0" -x -c Print out.bplist'),
         file_text=xml(KINDS), stdout=b"bplist00\n" + plain_xml(KINDS), stderr="Saving...\n"),
    dict(name="-: print a value", stdin=xml(WIDGET), args=["-c", "Print :Name", "-"],
         stdout="Widget\n", stderr=""),
    dict(name="-: the closing save goes to standard output", stdin=binary(WIDGET),
         args=["-c", "Set :Name Gadget", "-"], stdout=plain_xml(dict(WIDGET, Name="Gadget")),
         stderr=""),
    dict(name="-: every save writes the document", stdin=xml(WIDGET),
         args=["-c", "Save", "-c", "Set :Name Gadget", "-c", "Save", "-"],
         stdout=xml(WIDGET) + xml(dict(WIDGET, Name="Gadget")),
         stderr="Saving...\nSaving...\n"),
    dict(name="-: an XML document keeps its own text through a pipe",
         stdin=b'<?xml version="1.0"?>\n<plist version="1.0">\n<dict>\n  <key>a</key>   '
               b'<integer>0x10</integer>\n  <key>b</key> <string>x</string>\n</dict>\n</plist>\n',
         args=["-c", "Set :b y", "-"],
         stdout=b'<?xml version="1.0"?>\n<plist version="1.0">\n<dict>\n  <key>a</key>   '
                b'<integer>0x10</integer>\n  <key>b</key> <string>y</string>\n</dict>\n</plist>\n',
         stderr=""),
    dict(name="-: revert reads the same bytes again", stdin=xml(WIDGET),
         args=["-c", "Set :Name Gadget", "-c", "Revert", "-c", "Print :Name", "-"],
         stdout="Widget\n", stderr="Reverting to last saved state...\n"),
    dict(name="-: notes go to standard error, Print and Help to standard output",
         stdin=xml(WIDGET), files={"other.plist": xml({"Name": "Other", "New": 1})},
         args=["-c", "CD :Items:1", "-c", "Delete :Items", "-c", "Add :N integer x",
               "-c", "Merge other.plist", "-c", "Print :New", "-c", "Help", "-c", "Clear",
               "-c", "Add :Last string l", "-"],
         stdout=b"1\n" + HELP.encode() + xml({"Last": "l"}),
         stderr="Unrecognized Type: \n"
                "Working Container has become Invalid.  Setting to :\n"
                "Unrecognized Integer Format\n"
                "Duplicate Entry Was Skipped: Name\n"
                "Initializing Plist...\n",
         status=1),  # the value that did not convert
    dict(name="-: failures go to standard error as ever", stdin=xml(WIDGET),
         args=["-c", "Set :Nope 1", "-c", "Print :Nope", "-"], stdout=xml(WIDGET),
         stderr='Set: Entry, ":Nope", Does Not Exist\nPrint: Entry, ":Nope", Does Not Exist\n',
         status=1),
    dict(name="-: without -c there is no prompt", stdin=xml(WIDGET), args=["-"], stdout="",
         stderr=NO_PROMPT, status=1),
    dict(name="-: without -c, options or not", stdin="Print\n", args=["-x", "-", "-f", "json"],
         stdout="", stderr=NO_PROMPT, status=1),
    dict(name="-: an empty standard input is an empty XML document", stdin="",
         args=["-c", "Print", "-"], stdout="",
         stderr="(standard input):1:1: unexpected end of input\nError Reading File: -\n", status=1),
    dict(name="-: standard input in none of the formats", stdin="#!/bin/sh\n",
         args=["-c", "Print", "-"], stdout="",
         stderr="(standard input)" + NOT_A_PLIST + 'it starts with "#"\nError Reading File: -\n', status=1),
    dict(name="-: a second path is refused", stdin=xml(WIDGET), args=["-c", "Print", "-", "-"],
         stdout="Invalid Arguments\n\n", stderr="", status=1),
    dict(name="-: a file named - is ./-", file_name="-", file_text=xml(WIDGET),
         args=["-c", "Print :Name", "./-"], stdout="Widget\n", stderr="", after="unchanged"),

    # Print as JSON.
    dict(name="-j prints the document as json", file_text=xml(WIDGET), args=["-j", "-c", "Print",
                                                                            "{file}"],
         stdout=js(WIDGET), stderr="", after="unchanged"),
    dict(name="-j prints a container and a leaf", file_text=xml(WIDGET),
         args=["-j", "-c", "Print :Items", "-c", "Print :Name", "{file}"],
         stdout=js(WIDGET["Items"]) + '"Widget"\n', stderr="", after="unchanged"),
    dict(name="-j: the later of -x and -j wins (-j)", file_text=xml(WIDGET),
         args=["-x", "-c", "Print :Items:0", "{file}", "-j"], stdout=js(1), stderr=""),
    dict(name="-j: the later of -x and -j wins (-x)", file_text=xml(WIDGET),
         args=["-j", "-c", "Print :Items:0", "-x", "{file}"], stdout=plain_xml(1), stderr=""),
    dict(name="-j: what json cannot hold is refused with its path", file_text=xml(DATES_INSIDE),
         args=["-j", "-c", "Print :Items", "-c", "Print :Items:0:When", "-c", "Print",
               "-c", "CD :Items", "-c", "Print", "-c", "Print 0", "-c", "Print :Name",
               "doc.plist"],
         stdout='"n"\n',
         stderr="Print: the date at :Items:0:When has no JSON form\n"
                "Print: the date at :Items:0:When has no JSON form\n"
                "Print: the date at :Items:0:When has no JSON form\n"
                "Print: the date at 0:When has no JSON form\n"
                "Print: the date at 0:When has no JSON form\n",
         status=1, after="unchanged"),
    dict(name="-j: an empty last component is the container", file_text=xml(DATES_INSIDE),
         args=["-j", "-c", "Print :Items:", "doc.plist"], stdout="",
         stderr="Print: the date at :Items:0:When has no JSON form\n", status=1),

    # Arguments.
    dict(name="an unknown format is refused", file_text=xml(WIDGET),
         args=["-f", "yaml", "-c", "Save", "{file}"],
         stdout="Unknown Format: yaml (use xml, binary, json, text or same)\n" + USAGE,
         stderr="", status=1, after="unchanged"),
    dict(name="an empty --format= is refused", file_text=xml(WIDGET),
         args=["{file}", "--format=", "-c", "Save"],
         stdout="Unknown Format:  (use xml, binary, json, text or same)\n" + USAGE,
         stderr="", status=1, after="unchanged"),
    dict(name="-f without a value is refused", file_text=xml(WIDGET),
         args=["-c", "Save", "{file}", "-f"], stdout=USAGE, stderr="", status=1,
         after="unchanged"),
    dict(name="an unknown option stays a file name", args=["-c", "Print", "-F"],
         stdout="File Doesn't Exist, Will Create: -F\nDict {\n}\n", stderr="", after="absent"),

    # Reading by content: a small file of each format and each ambiguity.
    detected("xml", xml("s"), xml("s")),
    detected("xml after a byte-order mark and white space", b"\xef\xbb\xbf \n" + xml("s"),
             b" \n" + xml("s")),  # the text before the root element is kept
    detected("xml in utf-16", b"\xff\xfe" + xml("s").decode().replace("UTF-8", "UTF-16")
             .encode("utf-16-le"), plain_xml("s")),
    detected("binary", binary({"s": 1}), plain_xml({"s": 1})),
    detected("json", '{"s": [1, 2.5, true, "t"]}', plain_xml({"s": [1, 2.5, True, "t"]})),
    detected("json: a string", '"s"', plain_xml("s")),
    detected("json: a number", " 42\n", plain_xml(42)),
    detected("text: a dictionary", "{ s = (a, <*I1>); }", plain_xml({"s": ["a", 1]})),
    detected("text: a string table", '/* c */\n"k" = "v";\n', plain_xml({"k": "v"})),
    detected("text: a string table in utf-16", utf16('"k" = "v";\n'), plain_xml({"k": "v"})),
    detected("text: data", "<0fbd 77>", plain_xml(b"\x0f\xbd\x77")),
    detected("text: a typed value", "<*I12>", plain_xml(12)),
    detected("text: an unquoted string", "1.0.2", plain_xml("1.0.2")),
    dict(name="detection: a quoted key and a colon is json", file_text='{"a": "b"}',
         args=["-f", "same", "-c", "Save", "doc.plist"], stdout="Saving...\n", stderr="",
         after=js({"a": "b"})),
    dict(name="detection: a quoted key and = is text", file_text='{"a" = "b";}',
         args=["-f", "same", "-c", "Save", "doc.plist"], stdout="Saving...\n", stderr="",
         after="{\n    a = b;\n}\n"),
    dict(name="detection: an empty object is json", file_text="{ }",
         args=["-f", "same", "-c", "Save", "doc.plist"], stdout="Saving...\n", stderr="",
         after="{}\n"),
    refused_read("none of the formats", "#!/bin/sh\n", "doc.plist" + NOT_A_PLIST + 'it starts with "#"\n'),
    refused_read("a binary version not read", "bplist15" + "\0" * 40,
                 'doc.plist: a binary property list of version "15", which is not read '
                 '(only "00")\n'),
    refused_read("malformed xml keeps its message", "<plist><dict><key>a</key></dict></plist>",
                 "doc.plist:1:26: expected a value after <key>, found </dict>\n"),
    refused_read("an empty file is xml", "", "doc.plist:1:1: unexpected end of input\n"),
    refused_read("malformed json", '{"a": }', None),
    dict(name="detection: merge reads json too", file_text=xml(WIDGET),
         files={"more.json": '{"More": [1]}'}, args=["-c", "Merge more.json", "{file}"],
         stdout="", stderr="", after=("plist", dict(WIDGET, More=[1]))),
]
