"""--version: one line with the project's version, status 0, handled where
it stands among the arguments as -h is."""
import os
import re

from program import DOC, HELP, aged, saved_again

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
    VERSION = "plisted %s\n" % re.search(r"project\(plisted VERSION (\S+)", f.read()).group(1)
CREATE = "File Doesn't Exist, Will Create: doc.plist\n"

CASES = [
    dict(name="alone", args=["--version"], stdout=VERSION, stderr="", status=0),
    dict(name="first: nothing is loaded, parsed or run", file_text=DOC,
         args=["--version", "doc.plist", "-c", "Frobnicate", "-c", "Add :b string x"],
         stdout=VERSION, stderr="", status=0, after="unchanged"),
    dict(name="after a path and a command: loaded, nothing runs, nothing saved",
         args=["doc.plist", "-c", "Add :b string x", "--version"],
         stdout=CREATE + VERSION, stderr="", status=0, after="absent"),
    dict(name="-h before it wins", args=["-h", "--version"], stdout=HELP, stderr="", status=1),
    dict(name="before -h it wins", args=["--version", "-h"], stdout=VERSION, stderr="", status=0),
    dict(name="after an argument error it is not reached", file_text=DOC,
         args=["doc.plist", "other.plist", "--version"],
         stdout="Invalid Arguments\n\n", stderr="", status=1),
    dict(name="the text of a -c is a command, here Delete by its alias -", file_text=DOC,
         args=["doc.plist", "-c", "--version"],
         stdout="", stderr='Delete: Entry, "-version", Does Not Exist\n', status=1,
         setup=aged, after="unchanged", check=saved_again),
    dict(name="output that cannot be written is a failure", args=["--version"],
         prefix=["bash", "-c", 'exec "$0" "$@" >/dev/full'],
         stdout="", stderr="Error Writing Output: No space left on device\n", status=1),
]
