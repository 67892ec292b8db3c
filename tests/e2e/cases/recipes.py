"""The README's recipes, each one-liner run as the README has it (taken from
its Recipes section), with plisted found on PATH."""
import datetime
import json
import os
import plistlib
import re

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def recipes():
    """The code lines of the README's Recipes section."""
    with open(os.path.join(ROOT, "README.md")) as f:
        section = re.search(r"^## Recipes\n(.*?)(?=^## )", f.read(), re.S | re.M).group(1)
    return [line[4:] for line in section.splitlines() if line.startswith("    ")]


def recipe(word):
    found = [r for r in recipes() if word in r]
    assert len(found) == 1, "no one recipe with %r in the README: %r" % (word, found)
    return found[0]


def script(*lines):
    """A prefix that runs the lines in bash with the program under test first
    on PATH (bash gets the program's path as $0)."""
    return ["bash", "-c", "\n".join(['PATH="$(dirname "$0"):$PATH"'] + list(lines))]


WIDGET = dict(Name="Widget", Version="1.0.1", Build=42)


def binary(**changes):
    return plistlib.dumps(dict(WIDGET, **changes), fmt=plistlib.FMT_BINARY)


GIT = ("export GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@example.org"
       " GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@example.org")
REPO = ("git -c init.defaultBranch=main init -q repo && cd repo && cp ../old.plist Info.plist"
        " && git add Info.plist && git commit -qm old && cp ../new.plist Info.plist")
# What git diff shows of Info.plist once the recipe is in place: the
# binary files as XML (plistlib writes the keys in order).
TEXT_DIFF = """--- a/Info.plist
+++ b/Info.plist
@@ -4,7 +4,7 @@
 \t<key>Build</key>
 \t<integer>42</integer>
 \t<key>Name</key>
-\t<string>Widget</string>
+\t<string>Gadget</string>
 \t<key>Version</key>
 \t<string>1.0.1</string>
 </dict>
"""


def json_beside(value):
    """A check: Info.json holds value as Python's json reads it."""
    def check(tmp, path):
        with open(os.path.join(tmp, "Info.json"), "rb") as f:
            text = f.read()
        return None if json.loads(text) == value else "Info.json holds %r" % text[:300]
    return check


def versions_in_loop(tmp, path):
    got = {}
    for d in ("a", "b", "c"):
        with open(os.path.join(tmp, d, "Info.plist"), "rb") as f:
            got[d] = plistlib.load(f).get("Version")
    want = {"a": "2.0.0", "b": "2.0.0", "c": None}
    return None if got == want else "versions afterwards %r, expected %r" % (got, want)


def loop_files(tmp):
    # A binary file, an XML file, and one without a version.
    for d, doc in (("a", binary()), ("b", plistlib.dumps(WIDGET)),
                   ("c", plistlib.dumps({"Name": "No version"}))):
        os.mkdir(os.path.join(tmp, d))
        with open(os.path.join(tmp, d, "Info.plist"), "wb") as f:
            f.write(doc)


CASES = [
    dict(name="git textconv: binary property lists diff as XML",
         files={"old.plist": binary(), "new.plist": binary(Name="Gadget")},
         prefix=script(GIT, REPO, "git diff --no-color | tail -n 1", recipe("textconv"),
                       "git diff --no-color | tail -n +3"),
         stdout="Binary files a/Info.plist and b/Info.plist differ\n" + TEXT_DIFF, stderr=""),
    dict(name="bump a version string", file_name="Info.plist", file_text=plistlib.dumps(WIDGET),
         prefix=script(recipe("Set :Version ${v%.*}"), 'plisted -c "Print :Version" Info.plist'),
         stdout="1.0.2\n", stderr=""),
    dict(name="read a value into a variable", file_name="Info.plist",
         file_text=binary(), prefix=script(recipe("name=$(")),
         stdout="Building Widget\n", stderr="", after="unchanged"),
    dict(name="read a value into a variable: the entry is missing", file_name="Info.plist",
         file_text=plistlib.dumps({"Build": 1}), prefix=script(recipe("name=$(")),
         stdout="", stderr='Print: Entry, ":Name", Does Not Exist\n', status=1, after="unchanged"),
    dict(name="convert for a tool that reads JSON", file_name="Info.plist", file_text=binary(),
         prefix=script(recipe("Info.json")), check=json_beside(WIDGET), stdout="",
         stderr="Saving...\n", after="unchanged"),
    dict(name="convert for a tool that reads JSON: a date is refused", file_name="Info.plist",
         file_text=binary(Built=datetime.datetime(2024, 5, 1)),
         prefix=script(recipe("Info.json"), 'echo "status $?, $(wc -c < Info.json) bytes"'),
         stdout="status 1, 0 bytes\n",
         stderr="Saving...\nError Writing File: -: the date at :Built has no JSON form\n"),
    dict(name="edit many files in a loop", setup=loop_files, check=versions_in_loop,
         prefix=script(recipe("for f in")),
         stdout="", stderr='Set: Entry, ":Version", Does Not Exist\nc/Info.plist: not set\n'),
]
