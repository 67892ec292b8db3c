"""CD: the working container, relative paths from it, and its failures."""
from _edit_fixtures import BASE_XML, base, commands, with_changes

CASES = [
    dict(name="into an array and back to the root", file_text=BASE_XML,
         args=commands("CD :Items", "Add 0 string x", "Print", "CD :", "Add y string z"),
         stdout="Array {\n    x\n    a\n    b\n    c\n}\n", stderr="",
         after=("plist", with_changes(Items=["x", "a", "b", "c"], y="z"))),
    dict(name="relative steps down", file_text=BASE_XML,
         args=commands("CD A", "CD D", "Add Z string z", "Print X0", "Print :Name"),
         stdout="x\nWidget\n", stderr="",
         after=("plist", with_changes(A={"D": {"X0": "x", "Z": "z"}, "S": "s"}))),
    dict(name="an array element by index", file_text=BASE_XML,
         args=commands("Add :Items:0 dict", "CD :Items:0", "Add k string v"),
         stdout="", stderr="",
         after=("plist", with_changes(Items=[{"k": "v"}, "a", "b", "c"]))),
    dict(name="the empty entry stays where it is", file_text=BASE_XML,
         args=commands("CD :A", "CD \"\"", "Print S"), stdout="s\n", stderr=""),
    dict(name="failures leave the working container", file_text=BASE_XML,
         args=commands("CD :A", "CD :Name", "CD :Missing", "CD S", "Print S"),
         stdout="s\n", status=1,
         stderr="CD: Entry, \":Name\", Is Not A Container\n"
                "CD: Entry, \":Missing\", Does Not Exist\n"
                "CD: Entry, \"S\", Is Not A Container\n"),
    dict(name="CD and Print write no file", file_text=BASE_XML,
         args=commands("CD :A", "Print S"), stdout="s\n", stderr="", after="unchanged"),
]
