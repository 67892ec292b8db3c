"""The program as a whole: arguments and exit statuses, the usage and help
texts, the batch of -c commands and its closing save, the prompt loop, the
order in which output and failures reach one shared stream, and saves that
fail. Paths are given relative to the case's directory so the
messages that name them are fixed texts."""
import os

USAGE = (
    "Usage: plisted [-cxh] <file.plist>\n"
    "    -c \"<command>\" execute command, otherwise run in interactive mode\n"
    "    -x output will be in the form of an xml plist where appropriate\n"
    "    -h print the complete help info, with command guide\n"
    "\n"
)

HELP = """Command Format:
    Help - Prints this information
    Exit - Exits the program, changes are not saved to the file
    Save - Saves the current changes to the file
    Revert - Reloads the last saved version of the file
    Clear [<Type>] - Clears out all existing entries, and creates root of Type
    Print [<Entry>] - Prints value of Entry.  Otherwise, prints file
    Set <Entry> <Value> - Sets the value at Entry to Value
    Add <Entry> <Type> [<Value>] - Adds Entry to the plist, with value Value
    Copy <EntrySrc> <EntryDst> - Copies the EntrySrc property to EntryDst
    Delete <Entry> - Deletes Entry from the plist
    Merge <file.plist> [<Entry>] - Adds the contents of file.plist to Entry
    Import <Entry> <file> - Creates or sets Entry the contents of file

Entry Format:
    Entries consist of property key names delimited by colons.  Array items
    are specified by a zero-based integer index.  Examples:
        :QvBundleShortVersionString
        :QvBundleDocumentTypes:2:QvBundleTypeExtensions

Types:
    string
    array
    dict
    bool
    real
    integer
    date
    data

Examples:
    Set :QvBundleIdentifier org.example.widget
        Sets the QvBundleIdentifier property to org.example.widget
    Add :QvBundleGetInfoString string "App version 1.0.1"
        Adds the QvBundleGetInfoString property to the plist
    Add :QvBundleDocumentTypes: dict
        Adds a new item of type dict to the QvBundleDocumentTypes array
    Add :QvBundleDocumentTypes:0 dict
        Adds the new item to the beginning of the array
    Delete :QvBundleDocumentTypes:0 dict
        Deletes the FIRST item in the array
    Delete :QvBundleDocumentTypes
        Deletes the ENTIRE QvBundleDocumentTypes array

"""

# A document in a layout of its own (one line, no prologue), which a save
# keeps as it is.
DOC = '<plist version="1.0"><dict><key>a</key><string>one</string></dict></plist>'
AGE = 946684800  # 2000-01-01


def aged(tmp):
    """The working file's times set far back, so that a save shows in them."""
    os.utime(os.path.join(tmp, "doc.plist"), (AGE, AGE))


def saved_again(tmp, path):
    return None if os.stat(path).st_mtime > AGE + 1 else "the file was not saved"


def not_saved(tmp, path):
    return None if os.stat(path).st_mtime == AGE else "the file was saved"
CREATE = "File Doesn't Exist, Will Create: doc.plist\n"
LONG = "x" * 100000


def read_only(tmp):
    os.chmod(os.path.join(tmp, "doc.plist"), 0o444)
    os.chmod(tmp, 0o555)


def odd_named_file(tmp):
    with open(os.path.join(os.fsencode(tmp), b"\xff.plist"), "wb") as f:
        f.write(DOC.encode())


CASES = [
    # ---- arguments ----
    dict(name="no arguments", args=[], stdout=USAGE, stderr="", status=1),
    dict(name="only -x", args=["-x"], stdout=USAGE, stderr="", status=1),
    dict(name="-h", args=["-h"], stdout=HELP, stderr="", status=1),
    dict(name="--help", args=["--help"], stdout=HELP, stderr="", status=1),
    dict(name="-help", args=["-help"], stdout=HELP, stderr="", status=1),
    dict(name="-h after a path and a command: loaded, nothing runs",
         args=["doc.plist", "-c", "Add :b string x", "-h"],
         stdout=CREATE + HELP, stderr="", status=1, after="absent"),
    dict(name="-c as the last argument", file_text=DOC,
         args=["doc.plist", "-c", "Add :b string x", "-c"],
         stdout=USAGE, stderr="", status=1, after="unchanged"),
    dict(name="two paths", file_text=DOC, args=["doc.plist", "-c", "Add :b string x", "other.plist"],
         stdout="Invalid Arguments\n\n", stderr="", status=1, after="unchanged"),
    dict(name="unparseable -c after a valid one", file_text=DOC,
         args=["doc.plist", "-c", "Add :b string x", "-c", "Frobnicate"],
         stdout="Unrecognized Command\n", stderr="", status=1, after="unchanged"),
    dict(name="unparseable -c before a valid one", file_text=DOC,
         args=["-c", "Set \"\" x", "doc.plist", "-c", "Add :b string x"],
         stdout="Entry Required for Set Command\n", stderr="", status=1, after="unchanged"),
    dict(name="empty -c text", file_text=DOC, args=["doc.plist", "-c", ""],
         stdout="Unrecognized Command\n", stderr="", status=1, after="unchanged"),
    dict(name="messages follow the order of the arguments",
         args=["-c", "Clear foo", "doc.plist", "-c", "Clear"],
         stdout="Unrecognized Type: foo\n" + CREATE + "Unrecognized Type: \n"
         + "Initializing Plist...\n" * 2,
         stderr="", status=0, after=("plist", {})),
    dict(name="path names a directory", args=[".", "-c", "Print"],
         stdout="Error Reading File: .\n", stderr=".: Is a directory\n", status=1),
    dict(name="file that does not parse", file_text="not a property list",
         args=["doc.plist", "-c", "Add :b string x"],
         stdout="Error Reading File: doc.plist\n", status=1, after="unchanged"),
    dict(name="fifteen -c options are refused", file_text=DOC,
         args=["doc.plist"] + ["-c", "Add :b string x"] * 15,
         stdout=USAGE, stderr="", status=1, after="unchanged"),
    dict(name="fourteen -c options run in order", file_text=DOC,
         args=["doc.plist", "-c", "Add :n integer 0"]
         + sum([["-c", "Set :n %d" % i, "-c", "Print :n"] for i in range(1, 7)], [])
         + ["-c", "Print :a"],
         stdout="1\n2\n3\n4\n5\n6\none\n", stderr="", status=0,
         after=("plist", {"a": "one", "n": 6})),
    dict(name="-c text that begins with a dash is a command", file_text=DOC,
         args=["doc.plist", "-c", "-:a", "-c", "Print"],
         stdout="Dict {\n}\n", stderr="", status=0, after=("plist", {})),
    # The text after -c is a command whatever it looks like, so these are
    # Delete commands for the keys "h" and "c", not options.
    dict(name="-c takes -h and -c as command texts", file_text=DOC,
         args=["doc.plist", "-c", "-h", "-c", "-c", "-c", "-a"],
         stdout="",
         stderr="Delete: Entry, \"h\", Does Not Exist\nDelete: Entry, \"c\", Does Not Exist\n",
         status=1, after=("plist", {})),

    # ---- the batch ----
    dict(name="missing file and Print: not created", args=["doc.plist", "-c", "Print"],
         stdout=CREATE + "Dict {\n}\n", stderr="", status=0, after="absent"),
    dict(name="missing file and Add: created", args=["doc.plist", "-c", "Add :b string x"],
         stdout=CREATE, stderr="", status=0, after=("plist", {"b": "x"})),
    dict(name="Exit does not stop the batch", file_text=DOC,
         args=["doc.plist", "-c", "Exit", "-c", "Add :b string x"],
         stdout="", stderr="", status=0, after=("plist", {"a": "one", "b": "x"})),
    dict(name="Save then Print", file_text=DOC,
         args=["doc.plist", "-c", "Add :b string x", "-c", "Save", "-c", "Print :b"],
         stdout="Saving...\nx\n", stderr="", status=0, after=("plist", {"a": "one", "b": "x"})),
    dict(name="a failed Set still rewrites the file", file_text=DOC, setup=aged,
         args=["doc.plist", "-c", "Set :nope x"],
         stdout="", stderr="Set: Entry, \":nope\", Does Not Exist\n", status=1,
         after="unchanged", check=saved_again),
    dict(name="Print alone does not rewrite the file", file_text=DOC, setup=aged,
         args=["doc.plist", "-c", "Print :a", "-c", "Help"],
         stdout="one\n" + HELP, stderr="", status=0, after="unchanged", check=not_saved),
    dict(name="Revert drops the changes and the closing save", file_text=DOC,
         args=["doc.plist", "-c", "Set :a two", "-c", "Revert", "-c", "Print :a"],
         stdout="Reverting to last saved state...\none\n", stderr="", status=0, after="unchanged"),
    dict(name="a value with any bytes and no length limit", file_text=DOC,
         args=["doc.plist", "-c", "Set :a " + LONG + " \u00e9\t"],
         stdout="", stderr="", status=0, after=("plist", {"a": LONG + " \u00e9\t"})),
    dict(name="a path that is not UTF-8 is read by its bytes", setup=odd_named_file,
         args=[b"\xff.plist", "-c", "Print :a"], stdout="one\n", stderr="", status=0),
    dict(name="a path that is not UTF-8 is written by its bytes",
         args=[b"\xfe.plist", "-c", "Add :b string x", "-c", "Save", "-c", "Revert",
               "-c", "Print :b"],
         stdout=b"File Doesn't Exist, Will Create: \xfe.plist\nSaving...\n"
                b"Reverting to last saved state...\nx\n",
         stderr="", status=0),
    dict(name="batch output and failures keep their order in one stream", file_text=DOC,
         args=["doc.plist", "-c", "Print :a", "-c", "Print :nope", "-c", "Print :a",
               "-c", "CD :a", "-c", "Save", "-c", "Copy :nope :b", "-c", "Print :a"],
         merge_stderr=True,
         stdout="one\nPrint: Entry, \":nope\", Does Not Exist\none\n"
                "CD: Entry, \":a\", Is Not A Container\nSaving...\n"
                "Copy: Entry, \":nope\", Does Not Exist\none\n",
         status=1),

    # ---- saves that fail ----
    dict(name="closing save into a read-only directory", file_text=DOC, setup=read_only,
         unprivileged=True, args=["doc.plist", "-c", "Add :b string x"],
         stdout="", stderr="Error Writing File: doc.plist: Permission denied\n", status=1,
         after="unchanged"),
    dict(name="Save into a read-only directory is reported once", file_text=DOC,
         setup=read_only, unprivileged=True,
         args=["doc.plist", "-c", "Add :b string x", "-c", "Save", "-c", "Print :b"],
         stdout="Saving...\nx\n", stderr="Error Writing File: doc.plist: Permission denied\n",
         status=1, after="unchanged"),
    dict(name="save to a path whose directory is gone",
         args=["gone/doc.plist", "-c", "Add :b string x"],
         stdout="File Doesn't Exist, Will Create: gone/doc.plist\n",
         stderr="Error Writing File: gone/doc.plist: No such file or directory\n", status=1,
         after="absent"),
    dict(name="an empty path cannot be saved", args=["", "-c", "Add :a string x"],
         stdout="File Doesn't Exist, Will Create: \n",
         stderr="Error Writing File: : No such file or directory\n", status=1),
    dict(name="interactive Save into a read-only directory", file_text=DOC, setup=read_only,
         unprivileged=True, args=["doc.plist"], stdin="Add :b string x\nSave\nPrint :b\n",
         stdout="Command: Command: Saving...\nCommand: x\nCommand: ",
         stderr="Error Writing File: doc.plist: Permission denied\n", status=1,
         after="unchanged"),

    # ---- the prompt ----
    dict(name="prompt: empty lines prompt again", file_text=DOC, args=["doc.plist"],
         stdin="\n\nPrint :a\n\n", stdout="Command: " * 3 + "one\n" + "Command: " * 2,
         stderr="", status=0),
    dict(name="prompt: a failed parse sets the status", file_text=DOC, args=["doc.plist"],
         stdin="Frobnicate\nSet \"\" x\n",
         stdout="Command: Unrecognized Command\nCommand: Entry Required for Set Command\n"
                "Command: ",
         stderr="", status=1, after="unchanged"),
    dict(name="prompt: a failed command sets the status", file_text=DOC, args=["doc.plist"],
         stdin="Print :nope\n", stdout="Command: Command: ",
         stderr="Print: Entry, \":nope\", Does Not Exist\n", status=1),
    dict(name="prompt: output and failures keep their order in one stream", file_text=DOC,
         args=["doc.plist"], stdin="Print :a\nPrint :nope\nPrint :a\n", merge_stderr=True,
         stdout="Command: one\nCommand: Print: Entry, \":nope\", Does Not Exist\n"
                "Command: one\nCommand: ",
         status=1),
    dict(name="prompt: end of input ends without saving", args=["doc.plist"],
         stdin="Add :b string x\n", stdout=CREATE + "Command: Command: ", stderr="",
         status=0, after="absent"),
    dict(name="prompt: Exit ends the loop", file_text=DOC, args=["doc.plist"],
         stdin="Add :b string x\nbye now\nSave\n", stdout="Command: Command: ", stderr="",
         status=0, after="unchanged"),
    dict(name="prompt: end of input mid-line drops the line", file_text=DOC, args=["doc.plist"],
         stdin="Add :b string x\nSave", stdout="Command: Command: ", stderr="", status=0,
         after="unchanged"),
    dict(name="prompt: Help", file_text=DOC, args=["doc.plist"], stdin="help\n",
         stdout="Command: " + HELP + "Command: ", stderr="", status=0),
    dict(name="prompt: a 100,000-character line is taken whole", file_text=DOC,
         args=["doc.plist"], stdin="Set :a " + LONG + "\nSave\n",
         stdout="Command: Command: Saving...\nCommand: ", stderr="", status=0,
         after=("plist", {"a": LONG})),
    dict(name="prompt: a carriage return stays in the line", file_text=DOC, args=["doc.plist"],
         stdin="Add :b string x\r\nPrint :b\nPrint :b\r\nSave\r\n",
         stdout="Command: Command: x\r\nCommand: Command: Saving...\nCommand: ",
         stderr="Print: Entry, \":b\r\", Does Not Exist\n", status=1),
    dict(name="prompt: Save and more", file_text=DOC, args=["doc.plist"],
         stdin="Add :b string x\nSave\nSet :b y\n",
         stdout="Command: Command: Saving...\nCommand: Command: ", stderr="", status=0,
         after=("plist", {"a": "one", "b": "x"})),
]
