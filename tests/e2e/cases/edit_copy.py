"""Copy: one-level copies, their sharing (through every kind of edit, and
until the file is read back), copies into their own source, and each
failure."""
from _edit_fixtures import BASE_XML, base, commands, edited, with_changes, xml

P = "Command: "
A = {"D": {"X0": "x"}, "S": "s"}
SHARED_D = {"X0": "y", "M": "m", "I": b"f", "C": "Widget", "R": "r"}
BIG_ARRAY = list(range(100000))


CASES = [
    edited("a leaf and a container", ["Copy :Name :N2", "cp :A :B"], N2="Widget", B=A),
    edited("a change inside a nested container shows through both paths",
           ["Copy :A :B", "Add :B:D:X string 1", "Print :A:D:X"], stdout="1\n",
           A={"D": {"X0": "x", "X": "1"}, "S": "s"},
           B={"D": {"X0": "x", "X": "1"}, "S": "s"}),
    # :A:D and :B:D are one dictionary after the Copy: each edit made inside
    # it through one path shows through the other, at any depth.
    edited("every edit inside a shared container shows through both paths",
           ["Copy :A :B", "Set :B:D:X0 y", "Add :B:D:N integer 1", "Merge n.plist :B:D",
            "Import :B:D:I f", "Copy :Name :B:D:C", "Merge -r r.plist", "Delete :A:D:N",
            "Print :A:D:I"],
           stdout="f\n",
           files={"n.plist": xml({"M": "m"}), "r.plist": xml({"B": {"D": {"R": "r"}}}),
                  "f": b"f"},
           A={"D": SHARED_D, "S": "s"}, B={"D": SHARED_D, "S": "s"}),
    # The file holds two separate dictionaries, so once it has been read back
    # an edit through one path no longer shows through the other.
    dict(name="a copy read back after Save is independent of its source",
         file_text=BASE_XML, args=["{file}"],
         stdin="Copy :A :B\nSave\nRevert\nAdd :B:D:X string 1\nPrint :A:D\nSave\nExit\n",
         stdout=P * 2 + "Saving...\n" + P + "Reverting to last saved state...\n" + P * 2
                + "Dict {\n    X0 = x\n}\n" + P + "Saving...\n" + P,
         stderr="",
         after=("plist", with_changes(B={"D": {"X0": "x", "X": "1"}, "S": "s"}))),
    edited("a change to direct children does not",
           ["Copy :A :B", "Add :B:Y string 2", "Set :A:S t", "Delete :B:D"],
           A={"D": {"X0": "x"}, "S": "t"}, B={"S": "s", "Y": "2"}),
    edited("deleting the source keeps the copy's nested container",
           ["Copy :A :B", "Delete :A"], A=None, B=A),
    edited("into the source itself: the source as it was",
           ["Copy :A :A:B"], A=dict(A, B=A)),
    # The destination's parent lies inside the source: the copy gets its own
    # containers, so the document stays free of cycles and can be printed.
    edited("below a container of the source",
           ["Copy :A :A:D:B", "Add :A:D:B:D:Z string z", "Print :A:D:B:S"], stdout="s\n",
           A={"D": {"X0": "x", "B": {"D": {"X0": "x", "Z": "z"}, "S": "s"}}, "S": "s"}),
    edited("below a dictionary created inside the source",
           ["Copy :A :A:D:New:B"],
           A={"D": {"X0": "x", "New": {"B": A}}, "S": "s"}),
    edited("the root into itself", ["Copy : :Whole"], Whole=base()),
    edited("the root below one of its containers", ["Copy : :A:D:Whole"],
           A={"D": {"X0": "x", "Whole": base()}, "S": "s"}),
    edited("into an array: insertion rules",
           ["Copy :Items:0 :Items:0", "Copy :Name :Items:", "Copy :Count :Items:99"],
           Items=["a", "a", "b", "c", "Widget", 3]),
    edited("missing dictionaries on the destination path are created",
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
