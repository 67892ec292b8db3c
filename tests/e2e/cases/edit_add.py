"""Add: new values of each kind, where they land, and each failure."""
import datetime

from _edit_fixtures import BASE_XML, commands, edited, refused, with_changes, xml

BIG_DICT = {"k%06d" % i: i for i in range(100000)}


CASES = [
    edited("each kind", ["Add :s string hello world", "Add :i integer -7", "Add :r real 2.5",
                         "Add :b bool YES", "Add :d date 01/05/15", "Add :x data a:b",
                         "Add :arr array ignored", "Add :dic dict"],
           s="hello world", i=-7, r=2.5, b=True, d=datetime.datetime(2015, 1, 5), x=b"a:b",
           arr=[], dic={}),
    edited("empty value texts", ["Add :s string", "Add :i integer", "Add :b bool", "Add :x data"],
           s="", i=0, b=False, x=b""),
    edited("array front, append and past the end",
           ["Add :Items:0 string first", "Add :Items: string last", "Add :Items:99 string beyond"],
           Items=["first", "a", "b", "c", "last", "beyond"]),
    edited("missing dictionaries are created", ["Add :P:Q:R string x", "Add :P:Q:T integer 1"],
           P={"Q": {"R": "x", "T": 1}}),
    edited("missing array index appends a dictionary", ["Add :Items:7:Name string n"],
           Items=["a", "b", "c", {"Name": "n"}]),
    edited("escaped colon is part of the key", ["Add :A\\:B:C string x"], **{"A:B": {"C": "x"}}),
    dict(name="empty key in a dictionary, once",
         file_text=BASE_XML, args=commands("Add :A: string e", "Add :A: string f"),
         stdout="", stderr="Add: \":A:\" Entry Already Exists\n", status=1,
         after=("plist", with_changes(A={"D": {"X0": "x"}, "S": "s", "": "e"}))),
    refused("existing key", "Add :Name string y", "Add: \":Name\" Entry Already Exists\n"),
    refused("leaf parent", "Add :Name:Sub string x",
            "Add: Can't Add Entry, \":Name:Sub\", to Parent\n"),
    refused("path through a leaf", "Add :Name:Sub:X string x",
            "Add: Entry, \":Name:Sub:X\", Incorrectly Specified\n"),
    refused("negative index", "Add :Items:-1 string x",
            "Add: Can't Add Entry, \":Items:-1\", to Parent\n"),
    dict(name="into a dictionary of 100000 keys",
         file_text=xml(BIG_DICT), args=commands("Add :new string v", "Print :k099999"),
         stdout="99999\n", stderr="", after=("plist", dict(BIG_DICT, new="v"))),
]
