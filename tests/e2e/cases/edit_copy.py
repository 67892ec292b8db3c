"""Copy: one-level copies, their sharing, copies into their own source, and
each failure."""
from _edit_fixtures import BASE_XML, base, commands, with_changes, xml

A = {"D": {"X0": "x"}, "S": "s"}
BIG_ARRAY = list(range(100000))


def copied(name, texts, stdout="", **changes):
    return dict(name=name, file_text=BASE_XML, args=commands(*texts), stdout=stdout, stderr="",
                after=("plist", with_changes(**changes)))


CASES = [
    copied("a leaf and a container", ["Copy :Name :N2", "cp :A :B"], N2="Widget", B=A),
    copied("a change inside a nested container shows through both paths",
           ["Copy :A :B", "Add :B:D:X string 1", "Print :A:D:X"], stdout="1\n",
           A={"D": {"X0": "x", "X": "1"}, "S": "s"},
           B={"D": {"X0": "x", "X": "1"}, "S": "s"}),
    copied("a change to direct children does not",
           ["Copy :A :B", "Add :B:Y string 2", "Set :A:S t", "Delete :B:D"],
           A={"D": {"X0": "x"}, "S": "t"}, B={"S": "s", "Y": "2"}),
    copied("deleting the source keeps the copy's nested container",
           ["Copy :A :B", "Delete :A"], A=None, B=A),
    copied("into the source itself: the source as it was",
           ["Copy :A :A:B"], A=dict(A, B=A)),
    # The destination's parent lies inside the source: the copy gets its own
    # containers, so the document stays free of cycles and can be printed.
    copied("below a container of the source",
           ["Copy :A :A:D:B", "Add :A:D:B:D:Z string z", "Print :A:D:B:S"], stdout="s\n",
           A={"D": {"X0": "x", "B": {"D": {"X0": "x", "Z": "z"}, "S": "s"}}, "S": "s"}),
    copied("below a dictionary created inside the source",
           ["Copy :A :A:D:New:B"],
           A={"D": {"X0": "x", "New": {"B": A}}, "S": "s"}),
    copied("the root into itself", ["Copy : :Whole"], Whole=base()),
    copied("the root below one of its containers", ["Copy : :A:D:Whole"],
           A={"D": {"X0": "x", "Whole": base()}, "S": "s"}),
    copied("into an array: insertion rules",
           ["Copy :Items:0 :Items:0", "Copy :Name :Items:", "Copy :Count :Items:99"],
           Items=["a", "a", "b", "c", "Widget", 3]),
    copied("missing dictionaries on the destination path are created",
           ["Copy :Flag :P:Q:F"], P={"Q": {"F": True}}),
    dict(name="no destination puts the copy into the working container",
         file_text=BASE_XML, args=commands("CD :Items", "Copy :Name", "CD :", "Copy :Count"),
         stdout="", stderr="",
         after=("plist", with_changes(Items=["a", "b", "c", "Widget"], **{"": 3}))),
    dict(name="failures", file_text=BASE_XML,
         args=commands("Copy :Missing :X", "Copy :A :Name", "Copy :A :Name:X",
                       "Copy :A :Name:X:Y"),
         stdout="", status=1,
         stderr="Copy: Entry, \":Missing\", Does Not Exist\n"
                "Copy: \":Name\" Entry Already Exists\n"
                "Copy: Can't Add Entry, \":Name:X\", to Parent\n"
                "Copy: Entry, \":Name:X:Y\", Incorrectly Specified\n",
         after=("plist", base())),
    dict(name="an array of 100000 elements", file_text=xml({"L": BIG_ARRAY}),
         args=commands("Copy :L :M", "Delete :M:0", "Print :M:0", "Print :L:0"),
         stdout="1\n0\n", stderr="",
         after=("plist", {"L": BIG_ARRAY, "M": BIG_ARRAY[1:]})),
]
