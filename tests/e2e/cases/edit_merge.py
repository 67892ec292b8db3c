"""Merge: every pair of target and file root, plain and recursive, and the
skipped duplicates."""
from _edit_fixtures import BASE_XML, base, commands, edited, refused, xml

OTHER = {"Name": "Other", "New": "n", "A": {"S": "t", "E": "e", "D": {"X0": "y", "X1": "z"}},
         "Items": ["d"], "Extra": {"k": 1}}
BIG = {"m%06d" % i: i for i in range(100000)}


SKIP = "Duplicate Entry Was Skipped: %s\n"

CASES = [
    edited("dictionary into dictionary: duplicates skipped in the file's order",
           ["Merge other.plist"], files={"other.plist": xml(OTHER)},
           stdout=SKIP % "Name" + SKIP % "A" + SKIP % "Items",
           New="n", Extra={"k": 1}),
    edited("recursive: dictionaries merged at any depth, arrays concatenated",
           ["Merge -r other.plist"], files={"other.plist": xml(OTHER)},
           stdout=SKIP % "Name" + SKIP % "S" + SKIP % "X0",
           New="n", Extra={"k": 1}, Items=["a", "b", "c", "d"],
           A={"D": {"X0": "x", "X1": "z"}, "S": "s", "E": "e"}),
    edited("recursive: values of different kinds are skipped",
           ["Merge -R other.plist"], files={"other.plist": xml({"A": ["x"], "Items": {"k": 1}})},
           stdout=SKIP % "A" + SKIP % "Items"),
    edited("array into array, appended in order",
           ["Merge other.plist :Items"], files={"other.plist": xml(["d", 5, {"k": "v"}])},
           Items=["a", "b", "c", "d", 5, {"k": "v"}]),
    edited("leaf root into an array is appended", ["Merge other.plist :Items"],
           files={"other.plist": xml("solo")}, Items=["a", "b", "c", "solo"]),
    edited("leaf root into a dictionary takes the empty key, once",
           ["Merge one.plist :A", "Merge two.plist :A"],
           files={"one.plist": xml("first"), "two.plist": xml("second")},
           A={"D": {"X0": "x"}, "S": "s", "": "first"}),
    edited("no entry merges into the working container",
           ["CD :A:D", "Merge other.plist"], files={"other.plist": xml({"Q": "q"})},
           A={"D": {"X0": "x", "Q": "q"}, "S": "s"}),
    edited("merged containers can be edited like any other",
           ["Merge e.plist", "Add :E:k: integer 2", "Set :E:k:0 5",
            "Merge arr.plist :Items", "Add :Items:3:r string r", "Delete :Items:3:q"],
           files={"e.plist": xml({"E": {"k": [1]}}), "arr.plist": xml([{"q": 1}])},
           E={"k": [5, 2]}, Items=["a", "b", "c", {"r": "r"}]),
    refused("dictionary file into an array", "Merge other.plist :Items",
            "Merge: Can't Add dict Entries to array\n", files={"other.plist": xml({"k": 1})}),
    refused("array file into a dictionary", "Merge other.plist :A",
            "Merge: Can't Add array Entries to dict\n", files={"other.plist": xml([1])}),
    refused("leaf target, the file is not read", "Merge missing.plist :Name",
            "Merge: Specified Entry Must Be a Container\n", files={}),
    refused("missing target", "Merge other.plist :Nope",
            "Merge: \":Nope\" Entry Does Not Exist\n", files={"other.plist": xml({})}),
    refused("missing file", "Merge missing.plist",
            "missing.plist: No such file or directory\nMerge: Error Reading File: missing.plist\n", files={}),
    dict(name="unparseable file", file_text=BASE_XML, files={"bad.plist": "<plist><dict>"},
         args=commands("Merge bad.plist"), stdout="", status=1, after=("plist", base())),
    dict(name="100000 keys", file_text=xml({"A": {}}), files={"big.plist": xml(BIG)},
         args=commands("Merge big.plist :A", "Merge big.plist :A", "Print :A:m099999"),
         stdout="".join(SKIP % k for k in BIG) + "99999\n", stderr="",
         after=("plist", {"A": BIG})),
]
