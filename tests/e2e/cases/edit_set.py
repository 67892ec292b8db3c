"""Set: values replaced in place, with the kind they had, and each failure."""
import datetime

from _edit_fixtures import BASE_XML, commands, declared, edited, refused, with_changes, xml

ORDERED = xml({"a": "1", "b": "2", "c": "3"})


CASES = [
    edited("each leaf kind keeps its kind",
           ["Set :Name Gadget", "Set :Count 1.5", "Set :Flag no", "Set :Ratio 0.25",
            "Set :When 01/05/15", "Set :Blob hello"],
           Name="Gadget", Count=1, Flag=False, Ratio=0.25,
           When=datetime.datetime(2015, 1, 5), Blob=b"hello"),
    edited("empty value texts", ["Set :Count", "Set :Name", "Set :Flag", "Set :Blob"],
           Count=0, Name="", Flag=False, Blob=b""),
    edited("array elements keep their places",
           ["Set :Items:0 first", "Set :Items:2 last", "Set :Items:1 mid"],
           Items=["first", "mid", "last"]),
    dict(name="a dictionary key keeps its position",
         file_text=ORDERED, args=commands("Set :a A", "Set :b B", "Print"),
         stdout="Dict {\n    a = A\n    b = B\n    c = 3\n}\n", stderr="",
         after=xml({"a": "A", "b": "B", "c": "3"})),
    dict(name="relative entry after CD",
         file_text=BASE_XML, args=commands("CD :A:D", "Set X0 y", "Print"),
         stdout="Dict {\n    X0 = y\n}\n", stderr="",
         after=("plist", with_changes(A={"D": {"X0": "y"}, "S": "s"}))),
    dict(name="a leaf root is replaced and stays the working container",
         file_text=BASE_XML, args=commands("Clear string", "Set : hello", "Print", "Set : again",
                                           "Print"),
         stdout="Initializing Plist...\nhello\nagain\n", stderr="", after=("plist", "again")),
    # A boolean root is one of the two shared values: the declaration is the
    # document's, so it stays all the same.
    dict(name="a bare boolean root keeps the file's declaration",
         file_text=declared("<true/>\n"), args=commands("Set : no"), stdout="", stderr="",
         after=declared("<false/>\n")),
    refused("missing key", "Set :Missing x", "Set: Entry, \":Missing\", Does Not Exist\n"),
    refused("index at the count", "Set :Items:3 x", "Set: Entry, \":Items:3\", Does Not Exist\n"),
    refused("negative index", "Set :Items:-1 x", "Set: Entry, \":Items:-1\", Does Not Exist\n"),
    refused("path through a missing key", "Set :Nope:X x",
            "Set: Entry, \":Nope:X\", Does Not Exist\n"),
    refused("array", "Set :Items x", "Set: Cannot Perform Set On Containers\n"),
    refused("dictionary", "Set :A x", "Set: Cannot Perform Set On Containers\n"),
    refused("root dictionary", "Set : x", "Set: Cannot Perform Set On Containers\n"),
    refused("the leaf itself as parent", "Set :Name: x", "Set: Internal Error Occurred\n"),
]
