"""Sharing after Copy through every kind of edit, independence after a save
and reload, and merged values that stay editable."""
from _edit_fixtures import BASE_XML, commands, with_changes, xml

P = "Command: "
SHARED_D = {"X0": "y", "M": "m", "I": b"f", "C": "Widget", "R": "r"}

CASES = [
    # :A:D and :B:D are one dictionary after the Copy: each edit made inside
    # it through one path shows through the other, at any depth.
    dict(name="every edit inside a shared container shows through both paths",
         file_text=BASE_XML,
         files={"n.plist": xml({"M": "m"}), "r.plist": xml({"B": {"D": {"R": "r"}}}),
                "f": b"f"},
         args=commands("Copy :A :B", "Set :B:D:X0 y", "Add :B:D:N integer 1",
                       "Merge n.plist :B:D", "Import :B:D:I f", "Copy :Name :B:D:C",
                       "Merge -r r.plist", "Delete :A:D:N", "Print :A:D:I"),
         stdout="f\n", stderr="",
         after=("plist", with_changes(A={"D": SHARED_D, "S": "s"},
                                      B={"D": SHARED_D, "S": "s"}))),
    # The file holds two separate dictionaries, so once it has been read back
    # an edit through one path no longer shows through the other.
    dict(name="a copy read back after Save is independent of its source",
         file_text=BASE_XML, args=["{file}"],
         stdin="Copy :A :B\nSave\nRevert\nAdd :B:D:X string 1\nPrint :A:D\nSave\nExit\n",
         stdout=P * 2 + "Saving...\n" + P + "Reverting to last saved state...\n" + P * 2
                + "Dict {\n    X0 = x\n}\n" + P + "Saving...\n" + P,
         stderr="",
         after=("plist", with_changes(B={"D": {"X0": "x", "X": "1"}, "S": "s"}))),
    dict(name="merged containers can be edited like any other",
         file_text=BASE_XML,
         files={"e.plist": xml({"E": {"k": [1]}}), "arr.plist": xml([{"q": 1}])},
         args=commands("Merge e.plist", "Add :E:k: integer 2", "Set :E:k:0 5",
                       "Merge arr.plist :Items", "Add :Items:3:r string r", "Delete :Items:3:q"),
         stdout="", stderr="",
         after=("plist", with_changes(E={"k": [5, 2]}, Items=["a", "b", "c", {"r": "r"}]))),
]
