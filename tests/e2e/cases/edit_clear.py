"""Clear: a new empty root of each kind, and the working container follows it."""
import datetime

from _edit_fixtures import BASE_XML, commands, declared

INIT = "Initializing Plist...\n"


def clear_case(name, keyword, root, printed):
    text = "Clear" + (" " + keyword if keyword else "")
    unrecognized = "Unrecognized Type: %s\n" % keyword if keyword in ("", "foo") else ""
    return dict(name=name, file_text=BASE_XML, args=commands(text, "Print"),
                stdout=unrecognized + INIT + printed, stderr="", after=("plist", root))


CASES = [
    clear_case("no type gives a dictionary", "", {}, "Dict {\n}\n"),
    clear_case("unknown type gives a dictionary", "foo", {}, "Dict {\n}\n"),
    clear_case("dict", "dict", {}, "Dict {\n}\n"),
    clear_case("array", "array", [], "Array {\n}\n"),
    clear_case("string", "string", "", "\n"),
    clear_case("bool", "bool", False, "false\n"),
    clear_case("real", "real", 0.0, "0.000000\n"),
    clear_case("integer", "integer", 0, "0\n"),
    clear_case("data", "data", b"\x00", "\x00\n"),
    # The reference instant, with no "Unrecognized Date Format": nothing failed.
    clear_case("date is the reference instant", "date", datetime.datetime(2001, 1, 1),
               "Mon Jan 01 00:00:00 UTC 2001\n"),
    dict(name="relative paths start at the new root",
         file_text=BASE_XML,
         args=commands("CD :A:D", "Clear", "Add x string y", "Print"),
         stdout="Unrecognized Type: \n" + INIT + "Dict {\n    x = y\n}\n", stderr="",
         after=("plist", {"x": "y"})),
    dict(name="a leaf root takes Set and Add fails in it",
         file_text=BASE_XML,
         args=commands("Clear integer", "Set : 42", "Add :x string y", "Print"),
         stdout=INIT + "42\n",
         stderr="Add: Can't Add Entry, \":x\", to Parent\n", status=1,
         after=("plist", 42)),
    # The declaration belongs to the file, not to the root that is replaced.
    dict(name="a cleared document keeps the file's declaration",
         file_text=declared("<dict>\n\t<key>a</key>\n\t<string>b</string>\n</dict>\n"),
         args=commands("Clear array"), stdout=INIT, stderr="", after=declared("<array/>\n")),
]
