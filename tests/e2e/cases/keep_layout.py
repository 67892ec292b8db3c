"""A save keeps the file's own text: layouts x edits, each saved file compared
byte for byte with the fixture as the rule rewrites it, and read back by
plistlib as the edited document.

Each layout spells one small document (a dictionary of a few entries, a nested
dictionary, an array, data, an empty dictionary and an empty array). The
fixture and every expected file are composed by one small model of the rule,
independent of the program: a value read from the file keeps its text; an
entry a command made is introduced like its siblings (the layout's line break
and indentation, its white space between key and value); a container that was
empty, or one a command made, gets the file's indentation step and line ends;
values a command made are in the common spellings; a deleted entry goes with
what introduced it; a container copied elsewhere keeps its text only at its
own indentation.
"""
import base64
import datetime
import os
import plistlib


DECL = '<?xml version="1.0" encoding="UTF-8"?>'
DOCTYPE = ('<!DOCTYPE plist PUBLIC "-//Example//DTD PLIST 1.0//EN" '
           '"http://www.example.com/DTDs/PropertyList-1.0.dtd">')
PLIST = '<plist version="1.0">'
WHEN = datetime.datetime(2024, 5, 1, 12, 0, 0)


class Layout:
    """How a file spells the document: nl and step are its line end and
    indentation step, base the root's own indentation; same_line puts a value
    on its key's line. file_nl and file_step are what new text in an empty or
    new container gets (the file's own, unless the file says otherwise)."""

    def __init__(self, name, nl="\n", step="\t", base="", same_line=False, head=None,
                 foot=None, odd=False, comments=False, ascii=False, file_nl=None, file_step=None):
        self.name, self.nl, self.step, self.base = name, nl, step, base
        self.same_line, self.odd, self.comments, self.ascii = same_line, odd, comments, ascii
        self.head = head if head is not None else DECL + nl + DOCTYPE + nl + PLIST + nl + base
        self.foot = foot if foot is not None else nl + "</plist>" + nl
        self.file_nl = nl if file_nl is None else file_nl
        self.file_step = step if file_step is None else file_step

    def ind(self, depth):
        return self.base + self.step * depth

    def sep(self, depth):
        return " " if self.same_line else self.nl + self.ind(depth)


def esc(text, ascii_only):
    text = text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    if ascii_only:
        text = "".join(c if ord(c) < 128 else "&#x%X;" % ord(c) for c in text)
    return text


def common(value, lineind, nl, ascii_only):
    """A value's element in the common spelling, on a line indented by lineind."""
    if isinstance(value, bool):
        return "<true/>" if value else "<false/>"
    if isinstance(value, int):
        return "<integer>%d</integer>" % value
    if isinstance(value, float):  # the shortest text that reads back exactly
        return "<real>%s</real>" % repr(value).removesuffix(".0")
    if isinstance(value, datetime.datetime):
        return value.strftime("<date>%Y-%m-%dT%H:%M:%SZ</date>")
    if isinstance(value, bytes):
        text = base64.b64encode(value).decode()
        assert len(lineind.expandtabs()) + len(text) <= 76, "one line of base64 here"
        return "<data>" + nl + (lineind + text + nl if text else "") + lineind + "</data>"
    return "<string>%s</string>" % esc(value, ascii_only)


class Leaf:
    """A value; text is its element as the file spells it, None when a command made it."""

    def __init__(self, value, text=None):
        self.value, self.text = value, text


class Entry:
    """A child; intro (what introduces it), keytext and mid (between key and
    value) are the file's text, intro None when a command made the entry."""

    def __init__(self, node, key=None, intro=None, keytext=None, mid=None):
        self.node, self.key, self.intro, self.keytext, self.mid = node, key, intro, keytext, mid


class Box:
    """A dictionary or an array; depth is where it stands in the file (None:
    made by a command, or written anew), empty its text when it was empty
    there, tail its text before its end tag's line."""

    def __init__(self, kind, entries, depth=None, empty=None, tail=""):
        self.kind, self.entries, self.depth, self.empty, self.tail = kind, entries, depth, empty, tail


def value_of(node):
    if isinstance(node, Leaf):
        return node.value
    if node.kind == "array":
        return [value_of(e.node) for e in node.entries]
    out = {}
    for e in node.entries:  # a repeated key: the later value in the first place
        out[e.key] = value_of(e.node)
    return out


def render(node, lineind, L, keep=True):
    if isinstance(node, Leaf):
        return node.text if node.text is not None and keep else common(node.value, lineind, L.file_nl, L.ascii)
    if keep and node.depth is not None and L.ind(node.depth) == lineind:
        return kept(node, L)
    return fresh(node, lineind, L, keep)


def fresh(node, lineind, L, keep=True):
    """A container written anew in the file's style, its leaves in the common
    spellings; keep: its containers that stand at their own indentation keep
    their text."""
    if not node.entries:
        return "<%s/>" % node.kind
    child = lineind + L.file_step
    out = "<%s>" % node.kind
    for e in node.entries:
        out += L.file_nl + child
        if node.kind == "dict":
            out += "<key>%s</key>" % esc(e.key, L.ascii) + L.file_nl + child
        n = e.node
        out += common(n.value, child, L.file_nl, L.ascii) if isinstance(n, Leaf) else render(n, child, L, keep)
    return out + L.file_nl + lineind + "</%s>" % node.kind


def kept(node, L):
    d = node.depth
    if node.empty is not None:
        return node.empty if not node.entries else fresh(node, L.ind(d), L)
    out = "<%s>" % node.kind
    for e in node.entries:
        if e.intro is None:
            out += L.nl + L.ind(d + 1)
            if node.kind == "dict":
                out += "<key>%s</key>" % esc(e.key, L.ascii) + L.sep(d + 1)
        else:
            out += e.intro + (e.keytext + e.mid if node.kind == "dict" else "")
        out += render(e.node, L.ind(d + 1), L)
    return out + node.tail + L.nl + L.ind(d) + "</%s>" % node.kind


def fixture(L):
    """The document as layout L spells it: (root, head, foot)."""

    def leaf(value, plain, odd=None):
        return Leaf(value, odd if L.odd and odd is not None else plain)

    def entry(depth, node, key=None, comment=None, mid=None):
        intro = L.nl + L.ind(depth)
        if comment and L.comments:
            intro += comment + L.nl + L.ind(depth)
        if key is None:
            return Entry(node, intro=intro)
        between = (" " + mid if mid and L.comments else "") + L.sep(depth)
        return Entry(node, key, intro, "<key>%s</key>" % esc(key, L.ascii), between)

    def data(depth, value, text):
        ind = L.ind(depth)
        return Leaf(value, "<data>" + L.nl + ind + text + L.nl + ind + "</data>") if not L.odd \
            else Leaf(value, "<data>  %s  </data>" % text)

    sign = "\u03a9 \u00e9"
    nested = Box("dict", [
        entry(2, leaf(1.5, "<real>1.5</real>", "<real>1.50</real>"), "Ratio"),
        entry(2, leaf(True, "<true/>", "<true />"), "On"),
        entry(2, leaf(WHEN, "<date>2024-05-01T12:00:00Z</date>"), "When"),
        entry(2, leaf(False, "<false/>", "<false></false>"), "Off"),
        entry(2, Box("dict", [entry(3, leaf(7, "<integer>7</integer>", "<integer>+7</integer>"), "k")],
                     depth=2), "Deep"),
    ], depth=1, tail=(L.nl + L.ind(2) + "<?tail of Nested?>") if L.comments else "")
    items = Box("array", [
        entry(2, leaf("one", "<string>one</string>")),
        entry(2, leaf("", "<string></string>", "<string/>"), comment="<!-- the second -->"),
        entry(2, leaf(-3, "<integer>-3</integer>", "<integer>-003</integer>")),
    ], depth=1)
    root = Box("dict", [
        entry(1, leaf("A & B <ok>", "<string>A &amp; B &lt;ok&gt;</string>",
                      "<string><![CDATA[A & B <ok>]]></string>"), "Name",
              comment="<!-- the first -->", mid="<!-- between -->"),
        entry(1, leaf(sign, "<string>%s</string>" % esc(sign, L.ascii),
                      "<string>&#x3A9; &#233;</string>"), "Sign"),
        entry(1, leaf(16, "<integer>16</integer>", "<integer>0x10</integer>"), "Count"),
        entry(1, nested, "Nested"),
        entry(1, items, "Items"),
        entry(1, data(1, b"hi", "aGk="), "Blob"),
        entry(1, Box("dict", [], depth=1, empty="<dict></dict>" if L.odd else "<dict/>"), "Empty"),
        entry(1, Box("array", [], depth=1, empty="<array/>" if L.odd else "<array></array>"), "None",
              comment="<!-- the last --> <?pi on its line?>"),
    ], depth=0)
    return root, L.head, L.foot


def text_of(L, root):
    return L.head + render(root, L.ind(0), L) + L.foot


def encoded(L, text):
    return text.encode("utf-8")


BOM = "\ufeff"
LAYOUTS = [
    Layout("tabs"),
    Layout("byte-order mark, two spaces", step="  ",
           head=BOM + DECL + "\n" + PLIST + "\n"),
    Layout("CR LF, four spaces", nl="\r\n", step="    "),
    Layout("one space, root indented", step=" ", base=" "),
    Layout("no indentation", step=""),
    Layout("values on their key's line, three spaces", step="   ", same_line=True),
    Layout("one line, no final newline", nl="", step="", foot="</plist>",
           head=DECL + DOCTYPE + PLIST),
    Layout("one line, a final newline", nl="", step="", foot="</plist>\n",
           head=DECL + PLIST, file_nl="\n", file_step="\t"),
    Layout("comments and processing instructions anywhere", comments=True,
           head=DECL + "\n<!-- before -->\n<?pi before the doctype?>\n" + DOCTYPE + "\n<!-- after -->\n"
           + PLIST + "\n<!-- before the root -->\n",
           foot="\n<!-- after the root -->\n</plist>\n<!-- at the end -->\n<?pi last?>\n"),
    Layout("odd spellings: CDATA, references, 0x10, <true />, <string/>", odd=True),
    Layout("doctype with an internal subset, CR LF, tabs", nl="\r\n",
           head=DECL + "\r\n<!DOCTYPE plist [\r\n  <!ELEMENT plist ANY>\r\n  <!-- inside -->\r\n]>\r\n"
           + PLIST + "\r\n"),
    Layout("white space at the end", foot="\n</plist>\n\n  \t\n\n"),
    Layout("no XML declaration, no final newline", head=PLIST + "\n", foot="\n</plist>"),
    Layout("declared US-ASCII", ascii=True, odd=True,
           head='<?xml version="1.0" encoding="US-ASCII"?>\n' + PLIST + "\n"),
    Layout("declared ascii, CR LF, two spaces", ascii=True, nl="\r\n", step="  ",
           head="<?xml version='1.0' encoding='ascii'?>\r\n" + PLIST + "\r\n"),
]


# ---- the model's edits: each gets the root and changes it as the rule says ----

def find(root, *path):
    node = root
    for p in path:
        node = node.entries[index_of(node, p)].node
    return node


def index_of(box, p):
    if box.kind == "array":
        return p
    return next(i for i, e in enumerate(box.entries) if e.key == p)


def set_leaf(*path, value):
    def change(root):
        find(root, *path[:-1]).entries[index_of(find(root, *path[:-1]), path[-1])].node = Leaf(value)
    return change


def add(*path, node, at=None):
    def change(root):
        box = find(root, *path[:-1])
        e = Entry(node() if callable(node) else node, key=path[-1] if box.kind == "dict" else None)
        box.entries.insert(len(box.entries) if at is None else at, e)
    return change


def delete(*path):
    def change(root):
        box = find(root, *path[:-1])
        del box.entries[index_of(box, path[-1])]
    return change


def copy_to(src, *path, at=None):
    """A copy of the value at src, one level: a new container holding the
    source's children (the containers among them shared, so they keep their
    text where they stand at their own indentation); a leaf is a new value."""
    def node_of(root):
        n = find(root, *src)
        if isinstance(n, Leaf):
            return Leaf(n.value)
        return Box(n.kind, [Entry(e.node, key=e.key) for e in n.entries])

    def change(root):
        add(*path, node=node_of(root), at=at)(root)
    return change


def made(value):
    """A value from another document (Merge): its containers are new."""
    if isinstance(value, dict):
        return Box("dict", [Entry(made(v), key=k) for k, v in value.items()])
    if isinstance(value, list):
        return Box("array", [Entry(made(v)) for v in value])
    return Leaf(value)


def both(*changes):
    def change(root):
        for c in changes:
            c(root)
    return change


def nothing(root):
    pass


OTHER = {"Count": 1, "Clé": "naïve", "Sub": {"x": [1, True], "e": {}}}
DEEP = {"Nested": {"Extra": 2.25, "On": False}, "Items": ["x", {"y": 0}], "Empty": {"in": "empty"}}
FILES = {"other.plist": plistlib.dumps(OTHER, sort_keys=False),
         "deep.plist": plistlib.dumps(DEEP, sort_keys=False),
         "data.bin": b"raw\x00\xff", "text.txt": b"hello\n"}
FAILS = [
    ("Set :Missing x", 'Set: Entry, ":Missing", Does Not Exist\n'),
    ("Add :Name string x", 'Add: ":Name" Entry Already Exists\n'),
    ("Delete :Nope", 'Delete: Entry, ":Nope", Does Not Exist\n'),
    ("Delete :Items:0:x", 'Delete: Entry, ":Items:0:x", Does Not Exist\n'),
    ("Copy :Nope :X", 'Copy: Entry, ":Nope", Does Not Exist\n'),
    ("Copy :Count :Name", 'Copy: ":Name" Entry Already Exists\n'),
    ("Merge missing.plist", "missing.plist: No such file or directory\nMerge: Error Reading File: missing.plist\n"),
    ("Merge other.plist :Items", "Merge: Can't Add dict Entries to array\n"),
    ("Import :Items data.bin", "Import: Specified Entry Must Not Be a Container\n"),
    ("Set :Nested 1", "Set: Cannot Perform Set On Containers\n"),
    ("Add :Count:x string y", "Add: Can't Add Entry, \":Count:x\", to Parent\n"),
    ("Set :Count abc", ""),  # the conversion says so on standard output
]

EDITS = [
    # name, commands, change, more of the case
    ("nothing: Add then Delete", ["Add :Tmp string x", "Delete :Tmp"], nothing, {}),
    ("nothing: Add into the array then Delete it", ["Add :Items:1 string x", "Delete :Items:1"],
     nothing, {}),
    ("nothing: a made path, then removed", ["Add :T:U:V string x", "Add :Empty:k string v",
                                            "Delete :T", "Delete :Empty:k"], nothing, {}),
    ("nothing: every command failed", [c for c, _ in FAILS], nothing,
     dict(status=1, stderr="".join(m for _, m in FAILS), stdout="Unrecognized Integer Format\n")),
    ("Set a string", ["Set :Name New & <x>"], set_leaf("Name", value="New & <x>"), {}),
    ("Set a string beyond ASCII", ["Set :Sign \u00e9t\u00e9 \U0001F600"],
     set_leaf("Sign", value="\u00e9t\u00e9 \U0001F600"), {}),
    ("Set a real deep down", ["Set :Nested:Ratio 2.25"], set_leaf("Nested", "Ratio", value=2.25), {}),
    ("Set a boolean and a date", ["Set :Nested:On no", "Set :Nested:When 2025-01-02T03:04:05Z"],
     both(set_leaf("Nested", "On", value=False),
          set_leaf("Nested", "When", value=datetime.datetime(2025, 1, 2, 3, 4, 5))), {}),
    ("Set the array's last element", ["Set :Items:2 42"], set_leaf("Items", 2, value=42), {}),
    ("Set to the value it had: the common spelling", ["Set :Count 16", "Set :Items:1"],
     both(set_leaf("Count", value=16), set_leaf("Items", 1, value="")), {}),
    ("Add at the end", ["Add :Extra string v", "Add :A&B string <v>"],
     both(add("Extra", node=Leaf("v")), add("A&B", node=Leaf("<v>"))), {}),
    ("Add a key beyond ASCII", ["Add :Caf\u00e9 real 0.5"], add("Caf\u00e9", node=Leaf(0.5)), {}),
    ("Add a dictionary and into it", ["Add :Nested:Sub dict", "Add :Nested:Sub:k integer 7",
                                      "Add :Nested:Sub:a array", "Add :Nested:Sub:a: data"],
     add("Nested", "Sub", node=lambda: made({"k": 7, "a": [b""]})), {}),
    ("Add at the array's front", ["Add :Items:0 real 0.5"], add("Items", 0, node=Leaf(0.5), at=0), {}),
    ("Add into the empty dictionary", ["Add :Empty:k string v", "Add :Empty:l integer 2"],
     both(add("Empty", "k", node=Leaf("v")), add("Empty", "l", node=Leaf(2))), {}),
    ("Add into the empty array", ["Add :None: string v", "Add :None:0 bool true"],
     both(add("None", 0, node=Leaf("v")), add("None", 0, node=Leaf(True), at=0)), {}),
    ("Add a dictionary into the empty array", ["Add :None: dict", "Add :None:0:k string v"],
     add("None", 0, node=lambda: made({"k": "v"})), {}),
    ("Delete the first entry", ["Delete :Name"], delete("Name"), {}),
    ("Delete a middle entry", ["Delete :Nested"], delete("Nested"), {}),
    ("Delete the last entry", ["Delete :None"], delete("None"), {}),
    ("Delete the array's first element", ["Delete :Items:0"], delete("Items", 0), {}),
    ("Delete the array's middle element", ["Delete :Items:1"], delete("Items", 1), {}),
    ("Delete the array's last element", ["Delete :Items:2"], delete("Items", 2), {}),
    ("Delete every entry of a dictionary",
     ["Delete :Nested:Ratio", "Delete :Nested:On", "Delete :Nested:When", "Delete :Nested:Off",
      "Delete :Nested:Deep"],
     both(*(delete("Nested", k) for k in ("Ratio", "On", "When", "Off", "Deep"))), {}),
    ("Delete then Add the same key", ["Delete :Count", "Add :Count integer 16"],
     both(delete("Count"), add("Count", node=Leaf(16))), {}),
    ("Copy a dictionary beside itself", ["Copy :Nested :Nested2"],
     copy_to(("Nested",), "Nested2"), {}),
    ("Copy a dictionary one level deeper", ["Copy :Nested :Items:"],
     copy_to(("Nested",), "Items", 3), {}),
    ("Copy a leaf and an empty container", ["Copy :Count :Count2", "Copy :Empty :Items:0"],
     both(copy_to(("Count",), "Count2"), copy_to(("Empty",), "Items", 0, at=0)), {}),
    ("Copy, then Set in the copy", ["Copy :Nested :Nested2", "Set :Nested2:Ratio 3.5"],
     both(copy_to(("Nested",), "Nested2"), set_leaf("Nested2", "Ratio", value=3.5)), {}),
    ("Merge a dictionary", ["Merge other.plist"],
     both(*(add(k, node=made(v)) for k, v in OTHER.items() if k != "Count")),
     dict(stdout="Duplicate Entry Was Skipped: Count\n")),
    ("Merge -r into the containers", ["Merge -r deep.plist"],
     both(add("Nested", "Extra", node=Leaf(2.25)), add("Items", 3, node=Leaf("x")),
          add("Items", 4, node=made({"y": 0})), add("Empty", "in", node=Leaf("empty"))),
     dict(stdout="Duplicate Entry Was Skipped: On\n")),
    ("Merge an array into the array", ["Merge items.plist :Items"],
     both(add("Items", 3, node=Leaf(b"\x01")), add("Items", 4, node=made([])), add("Items", 5, node=Leaf(7))),
     dict(files=dict(FILES, **{"items.plist": plistlib.dumps([b"\x01", [], 7])}))),
    ("Import into the data", ["Import :Blob data.bin"], set_leaf("Blob", value=b"raw\x00\xff"), {}),
    ("Import a new entry", ["Import :Nested:Raw data.bin"],
     add("Nested", "Raw", node=Leaf(b"raw\x00\xff")), {}),
    ("Import into a string", ["Import :Name text.txt"], set_leaf("Name", value="hello\n"), {}),
    ("Clear", ["Clear"], None,
     dict(stdout="Unrecognized Type: \nInitializing Plist...\n", root=Box("dict", []))),
    ("Clear array, then Add", ["Clear array", "Add : string x", "Add :0 dict", "Add :0:k integer 1"], None,
     dict(stdout="Initializing Plist...\n", root=made([{"k": 1}, "x"]))),
]


def expect(L, change, root=None):
    """The document after change, and its expected file."""
    if root is None:
        root = fixture(L)[0]
        change(root)
    return value_of(root), encoded(L, text_of(L, root))


def same_document(want):
    """Check: plistlib reads the saved file as want (the runner compares the
    bytes through after)."""
    def check(tmp, path):
        with open(path, "rb") as f:
            data = f.read()
        try:
            got = plistlib.loads(data)
        except Exception as e:  # noqa: BLE001 - any parse failure is a finding
            return "plistlib cannot read the saved file: %s" % e
        return None if got == want else "plistlib reads %r\nexpected %r" % (got, want)
    return check


CASES = []
for L in LAYOUTS:
    original = encoded(L, text_of(L, fixture(L)[0]))
    # The fixture as written must be what plistlib reads as the document.
    assert plistlib.loads(original) == value_of(fixture(L)[0]), L.name
    for name, commands, change, more in EDITS:
        more = dict(more)
        want, after = expect(L, change, more.pop("root", None))
        args = [a for c in commands for a in ("-c", c)] + ["{file}"]
        CASES.append(dict(dict(name="%s: %s" % (L.name, name), file_text=original, files=FILES,
                               args=args, stdout="", stderr="", after=after,
                               check=same_document(want)), **more))
    CASES.append(dict(name="%s: nothing: Save at the prompt" % L.name, file_text=original,
                      args=["{file}"], stdin="Save\n", stdout="Command: Saving...\nCommand: ",
                      stderr="", after=original))


# ---- the common layout: binary files, a file rewritten in place, -x Print ----

COMMON = Layout("the common layout")


def common_text(root, prologue=DECL + "\n"):
    """The document in the common layout (tabs, one element a line, common
    spellings) after the XML declaration and doctype it was read with."""
    return (prologue + PLIST + "\n" + fresh(root, "", COMMON, keep=False) + "\n</plist>\n").encode()


def prologue_of(L):
    """What a file's text before <plist> is, less a byte-order mark."""
    return L.head[:L.head.index("<plist")].lstrip(BOM) or DECL + "\n"


def tree_of(L, *changes):
    root = fixture(L)[0]
    for c in changes:
        c(root)
    return root


SET_COUNT = set_leaf("Count", value=17)
TABS = LAYOUTS[0]
for L in LAYOUTS:
    CASES.append(dict(name="%s: -x Print shows the common layout" % L.name,
                      file_text=text_of(L, tree_of(L)), args=["-x", "-c", "Print", "{file}"],
                      stdout=common_text(tree_of(L), prologue_of(L)), stderr="", after="unchanged"))
BINARY = plistlib.dumps(value_of(tree_of(TABS)), fmt=plistlib.FMT_BINARY, sort_keys=False)
LATIN1 = Layout("ISO-8859-1", step="  ", head='<?xml version="1.0" encoding="ISO-8859-1"?>\n' + PLIST + "\n")
UTF16 = Layout("UTF-16", step="  ", head='<?xml version="1.0" encoding="UTF-16"?>\n' + PLIST + "\n",
               odd=True)
CASES += [
    dict(name="binary: a Set saves the common layout", file_text=BINARY,
         args=["-c", "Set :Count 17", "{file}"], stdout="", stderr="",
         after=common_text(tree_of(TABS, SET_COUNT)),
         check=same_document(value_of(tree_of(TABS, SET_COUNT)))),
    dict(name="binary: -x Print shows the common layout", file_text=BINARY,
         args=["-x", "-c", "Print", "{file}"], stdout=common_text(tree_of(TABS)), stderr="",
         after="unchanged"),
    dict(name="ISO-8859-1: a Set saves the common layout in UTF-8",
         file_text=text_of(LATIN1, tree_of(LATIN1)).encode("latin-1", "xmlcharrefreplace"),
         args=["-c", "Set :Count 17", "{file}"], stdout="", stderr="",
         after=common_text(tree_of(LATIN1, SET_COUNT))),
    dict(name="UTF-16: a Set saves the common layout in UTF-8",
         file_text=text_of(UTF16, tree_of(UTF16)).encode("utf-16"),
         args=["-c", "Set :Count 17", "{file}"], stdout="", stderr="",
         after=common_text(tree_of(UTF16, SET_COUNT))),
]


# ---- a file that changed on disk between load and save ----

E2E = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
P = "Command: "
CHANGED = "doc.plist: changed on disk since it was loaded; saving over it\n"
REWRITE = "sleep 0.05; cat other.plist > doc.plist"
REPLACE = "sleep 0.05; cp other.plist moved.plist && mv moved.plist doc.plist"


def at_prompt(steps):
    """The program at the prompt, driven: "> line" typed, "| cmd" run in the
    case's directory while it waits."""
    return ["python3", os.path.join(E2E, "session_driver.py")] + list(steps) + ["--"]


def theirs(L):
    """What another program writes: the document in another layout with
    other values, longer than the original, so a mixture would show."""
    root = tree_of(TABS, set_leaf("Name", value="theirs"), add("Theirs", node=Leaf("x" * 40)))
    return text_of(TABS, root)


for L in (LAYOUTS[2], LAYOUTS[5], LAYOUTS[6], LAYOUTS[8], LAYOUTS[9]):
    edited = tree_of(L, SET_COUNT, delete("Items", 1))
    for how, command, after in (
            ("rewritten in place: the common layout, whole", REWRITE,
             common_text(edited, prologue_of(L))),
            ("replaced by a rename: the loaded text, kept", REPLACE, encoded(L, text_of(L, edited)))):
        CASES.append(dict(
            name="%s: changed on disk, %s" % (L.name, how), file_text=text_of(L, tree_of(L)),
            files={"other.plist": theirs(L)}, args=["doc.plist"],
            prefix=at_prompt(["> Set :Count 17", "> Delete :Items:1", "| " + command, "> Save"]),
            stdout=P * 3 + "Saving...\n" + P, stderr=CHANGED, after=after,
            check=same_document(value_of(edited))))


# ---- sessions: every save holds to the rule ----

def snapshots(*wants):
    """Check: each named copy of the file, taken after a save, is exactly its
    expected text and plistlib reads it as its document."""
    def check(tmp, path):
        for name, (value, text) in wants:
            with open(os.path.join(tmp, name), "rb") as f:
                got = f.read()
            if got != text:
                return "%s differs:\n%s\nexpected\n%s" % (name, got.decode(errors="replace"), text.decode())
            if plistlib.loads(got) != value:
                return "%s: plistlib reads %r" % (name, plistlib.loads(got))
        return None
    return check


def transcript(lines):
    out = {"Save": "Saving...\n", "Revert": "Reverting to last saved state...\n"}
    return "".join(P + out.get(l, "") for l in lines) + P


for L in (LAYOUTS[0], LAYOUTS[2], LAYOUTS[6], LAYOUTS[8], LAYOUTS[13]):
    first = (SET_COUNT, add("Empty", "k", node=Leaf("v")))
    second = first + (add("Extra", node=Leaf("e")), delete("Items", 1))
    third = second + (delete("Name"), add("Nested", "Deep", "j", node=Leaf(1)))
    lines = ["Set :Count 17", "Add :Empty:k string v", "Save", "| cp doc.plist s1.plist",
             "Add :Extra string e", "Delete :Items:1", "Save", "| cp doc.plist s2.plist",
             "Revert", "Delete :Name", "Add :Nested:Deep:j integer 1", "Save"]
    steps = [l if l.startswith("|") else "> " + l for l in lines]
    CASES.append(dict(
        name="%s: at the prompt, saves, edits, saves again, reverts, edits, saves" % L.name,
        file_text=text_of(L, tree_of(L)), args=["doc.plist"], prefix=at_prompt(steps),
        stdout=transcript([l for l in lines if not l.startswith("|")]), stderr="",
        after=expect(L, both(*third))[1],
        check=snapshots(("s1.plist", expect(L, both(*first))), ("s2.plist", expect(L, both(*second))))))
    batch = ["Set :Count 17", "Save", "Add :Extra string e", "Delete :Items:1", "Save", "Revert",
             "Delete :Name", "Delete :Extra"]
    CASES.append(dict(
        name="%s: -c, Save twice, Revert, then the closing save" % L.name,
        file_text=text_of(L, tree_of(L)), args=[a for c in batch for a in ("-c", c)] + ["{file}"],
        stdout="Saving...\nSaving...\nReverting to last saved state...\n", stderr="",
        after=expect(L, both(SET_COUNT, delete("Items", 1), delete("Name")))[1]))
    CASES.append(dict(
        name="%s: -c, a Save, then a Revert drops the rest: no closing save" % L.name,
        file_text=text_of(L, tree_of(L)),
        args=["-c", "Set :Count 17", "-c", "Save", "-c", "Delete :Name", "-c", "Revert", "{file}"],
        stdout="Saving...\nReverting to last saved state...\n", stderr="",
        after=expect(L, SET_COUNT)[1]))


# ---- a dictionary whose text repeats a key ----

def repeating(L):
    """A root holding Keep and Rep, whose text says a twice (the later
    value counts, in the first place) around an array."""
    def e(d, key, node):
        return Entry(node, key, L.nl + L.ind(d), "<key>%s</key>" % key, L.sep(d))
    arr = Box("array", [Entry(Leaf(True, "<true />"), intro=L.nl + L.ind(3))], depth=2)
    rep = Box("dict", [e(2, "a", Leaf(1, "<integer>0x1</integer>")), e(2, "b", arr),
                       e(2, "a", Leaf(2, "<integer>0x2</integer>")), e(2, "c", Leaf(3.0, "<real>3.0</real>"))],
              depth=1)
    return Box("dict", [e(1, "Keep", Leaf("k", "<string>k</string>")), e(1, "Rep", rep)], depth=0)


def rewritten(change):
    """change, made to Rep, which is then written anew: one entry a key."""
    def whole(root):
        rep = find(root, "Rep")
        firsts = {}
        for x in rep.entries:
            firsts.setdefault(x.key, x).node = x.node
        rep.entries = [Entry(x.node, key=x.key) for x in firsts.values()]
        rep.depth = None
        change(rep)
    return whole


for L in (LAYOUTS[1], LAYOUTS[2], LAYOUTS[5]):
    original = text_of(L, repeating(L))
    for name, commands, change in (
            ("a change elsewhere leaves it as it is", ["Set :Keep x"], set_leaf("Keep", value="x")),
            ("a Set in it writes it anew", ["Set :Rep:c 4.5"], rewritten(set_leaf("c", value=4.5))),
            ("an Add to it writes it anew", ["Add :Rep:d string new"], rewritten(add("d", node=Leaf("new")))),
            ("a Delete of the repeated key writes it anew", ["Delete :Rep:a"], rewritten(delete("a"))),
            ("a change inside it leaves it as it is", ["Add :Rep:b: bool false"],
             add("Rep", "b", 1, node=Leaf(False)))):
        root = repeating(L)
        change(root)
        CASES.append(dict(name="%s: a dictionary that repeats a key: %s" % (L.name, name),
                          file_text=original, args=[a for c in commands for a in ("-c", c)] + ["{file}"],
                          stdout="", stderr="", after=text_of(L, root),
                          check=same_document(value_of(root))))


# ---- a root that is a leaf: a Set of it writes the new value in its place ----

for L in (LAYOUTS[0], LAYOUTS[2], LAYOUTS[6], LAYOUTS[8], LAYOUTS[13]):
    text = L.head + "<string><![CDATA[old & <odd>]]></string>" + L.foot
    for name, commands, want, out in (
            ("a Set writes the new value between the file's own text", ["Set : new & <x>"],
             L.head + "<string>new &amp; &lt;x&gt;</string>" + L.foot, "new & <x>"),
            ("a failed Add leaves the file as it was", ["Add :x string y"], text, "old & <odd>"),
            ("Clear writes the new root between the file's own text", ["Clear integer"],
             L.head + "<integer>0</integer>" + L.foot, 0)):
        CASES.append(dict(name="%s: a leaf root: %s" % (L.name, name), file_text=text,
                          args=[a for c in commands for a in ("-c", c)] + ["{file}"],
                          stdout="Initializing Plist...\n" if "Clear" in name else "",
                          stderr="Add: Can't Add Entry, \":x\", to Parent\n" if "Add" in name else "",
                          status=1 if "Add" in name else 0, after=want.encode(),
                          check=same_document(out)))
