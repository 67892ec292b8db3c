"""Delete: entries removed, and the working container moved to the root
whenever the deleted value is it or holds it."""
from _edit_fixtures import BASE_XML, base, commands, edited, with_changes, xml

WC = "Working Container has become Invalid.  Setting to :\n"
BIG_ARRAY = list(range(100000))


CASES = [
    edited("a key and an array element", ["Delete :Name", "Delete :Items:1", "rm :A:D"],
           Name=None, Items=["a", "c"], A={"S": "s"}),
    edited("empty last component removes the first element",
           ["Delete :Items:"], Items=["b", "c"]),
    edited("index words count as 0", ["Delete :Items:abc"], Items=["b", "c"]),
    edited("root dictionary without the empty key changes nothing", ["Delete :"], stdout=WC),
    dict(name="root array loses its first element",
         file_text=xml([1, 2, 3]), args=commands("Delete :"), stdout=WC, stderr="",
         after=("plist", [2, 3])),
    edited("deleting the working container's holder moves it to the root",
           ["CD :A:D", "Delete :A", "Add x string y", "Print :x"], stdout=WC + "y\n",
           A=None, x="y"),
    edited("deleting the working container itself moves it to the root",
           ["CD :A:D", "Delete :A:D", "Add x string y"], stdout=WC,
           A={"S": "s"}, x="y"),
    edited("deleting elsewhere leaves the working container",
           ["CD :A:D", "Delete :Name", "Add x string y"],
           Name=None, A={"D": {"X0": "x", "x": "y"}, "S": "s"}),
    edited("empty entry after CD into an array",
           ["CD :Items", "Delete", "Add x string y"], stdout=WC,
           Items=["b", "c"], x="y"),
    edited("a container shared by Copy is still held by the other path",
           ["Copy :A :B", "CD :A:D", "Delete :A", "Add :B:D:Z string z", "Print :B:D:Z"],
           stdout=WC + "z\n", A=None, B={"D": {"X0": "x", "Z": "z"}, "S": "s"}),
    dict(name="missing entries", file_text=BASE_XML,
         args=commands("Delete :Missing", "Delete :Items:3", "Delete :Nope:X"),
         stdout="", status=1,
         stderr="Delete: Entry, \":Missing\", Does Not Exist\n"
                "Delete: Entry, \":Items:3\", Does Not Exist\n"
                "Delete: Entry, \":Nope:X\", Does Not Exist\n",
         after=("plist", base())),
    dict(name="in an array of 100000 elements", file_text=xml({"L": BIG_ARRAY}),
         args=commands("Delete :L:0", "Delete :L:50000", "Print :L:0"),
         stdout="1\n", stderr="",
         after=("plist", {"L": BIG_ARRAY[1:50001] + BIG_ARRAY[50002:]})),
]
