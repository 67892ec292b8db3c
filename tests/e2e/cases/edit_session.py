"""Interactive sessions: edits, saves, reverts and edits again, and sequences
that move the working container under the feet of the commands."""
from _edit_fixtures import BASE_XML, xml

P = "Command: "
WC = "Working Container has become Invalid.  Setting to :\n"
INIT = "Initializing Plist...\n"
REVERT = "Reverting to last saved state...\n"


def session(name, lines, stdout, status=0, stderr=""):
    return dict(name=name, file_text=BASE_XML, args=["{file}"], stdin="".join(l + "\n" for l in lines),
                stdout=stdout, stderr=stderr, status=status, after="unchanged")


CASES = [
    dict(name="edit, save, revert, edit again",
         file_text=xml({}), args=["{file}"],
         stdin="Add :A string one\nAdd :D dict\nSave\nAdd :B string two\nCD :D\n"
               "Revert\nPrint\nAdd rel string x\nSet :A uno\nSave\nAdd :Lost string l\nExit\n",
         stdout=P * 3 + "Saving...\n" + P * 3 + REVERT + P
                + "Dict {\n    A = one\n    D = Dict {\n    }\n}\n" + P * 3 + "Saving...\n"
                + P * 2,
         stderr="", after=("plist", {"A": "uno", "D": {}, "rel": "x"})),
    session("end of input saves nothing", ["Add :X string y", "Delete :Name"], P * 3),
    session("Clear while inside a container, then Delete of the root's child",
            ["CD :A:D", "Clear array", "Print", "Add : dict", "CD :0", "Delete :", "Print",
             "Exit"],
            P + P + INIT + P + "Array {\n}\n" + P + P + P + WC + P + "Array {\n}\n" + P),
    session("Revert while inside a container",
            ["CD :A:D", "Revert", "Print :A:D", "Add k string v", "Print k", "Exit"],
            P + P + REVERT + P + "Dict {\n    X0 = x\n}\n" + P + P + "v\n" + P),
    session("Set of a leaf root",
            ["Clear string", "Set : s", "Print", "CD :", "Print", "Exit"],
            P + INIT + P + P + "s\n" + P + P + "s\n" + P,
            status=1, stderr="CD: Entry, \":\", Is Not A Container\n"),
    session("Delete of the working container, then of its former holder",
            ["CD :A:D", "Delete :A:D", "Print :A", "CD :A", "Delete :A", "Print :Name", "Exit"],
            P + P + WC + P + "Dict {\n    S = s\n}\n" + P + P + WC + P + "Widget\n" + P),
    session("Delete with no entry inside an array",
            ["CD :Items", "Delete", "Print :Items", "Exit"],
            P + P + WC + P + "Array {\n    b\n    c\n}\n" + P),
]
