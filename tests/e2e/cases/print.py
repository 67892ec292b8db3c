"""Print and ls: the readable form of every kind, the XML form with -x, dates
in the local zone, and entries that do not exist."""
import datetime
import plistlib


def doc(body):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n'
            + body + '\n</plist>\n')


class PlistOf(bytes):
    """Expected standard output that is any XML property-list document holding
    value, written by the program and read back by plistlib, with nothing after
    its closing tag. Shows as plistlib's own document in a diff."""

    def __new__(cls, value):
        obj = super().__new__(cls, plistlib.dumps(value, sort_keys=False))
        obj.value = value
        return obj

    def __eq__(self, got):
        if not isinstance(got, bytes) or not got.startswith(b"<?xml"):
            return False
        if not got.endswith(b"</plist>\n") or got.count(b"</plist>") != 1:
            return False
        try:
            return plistlib.loads(got) == self.value
        except Exception:  # noqa: BLE001 - anything unreadable differs
            return False

    def __ne__(self, got):
        return not self.__eq__(got)

    __hash__ = bytes.__hash__


DECLARED = ('<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE plist SYSTEM "plist.dtd">\n'
            '<plist version="1.0">\n<dict>\n\t<key>a</key>\n\t<string>b</string>\n</dict>\n</plist>\n')

DECLARED_LEAF = ('<?xml version="1.0"?>\n<!DOCTYPE plist SYSTEM "plist.dtd">\n'
                 '<plist version="1.0">\n<string>leaf</string>\n</plist>\n')

NINE = doc("""<dict>
\t<key>Name</key>
\t<string>Widget</string>
\t<key>Items</key>
\t<array>
\t\t<integer>1</integer>
\t\t<dict>
\t\t\t<key>A</key>
\t\t\t<true/>
\t\t</dict>
\t</array>
</dict>""")

NINE_LINES = ("Dict {\n"
              "    Name = Widget\n"
              "    Items = Array {\n"
              "        1\n"
              "        Dict {\n"
              "            A = true\n"
              "        }\n"
              "    }\n"
              "}\n")

KINDS = doc("""<dict>
\t<key>Str</key>
\t<string>a%sb &amp; c</string>
\t<key>Int</key>
\t<integer>-5</integer>
\t<key>Big</key>
\t<integer>18446744073709551615</integer>
\t<key>Real</key>
\t<real>0.1</real>
\t<key>Odd</key>
\t<real>999.999</real>
\t<key>Yes</key>
\t<true/>
\t<key>No</key>
\t<false/>
\t<key>When</key>
\t<date>2020-03-03T09:05:00Z</date>
\t<key>Bytes</key>
\t<data>AAoB</data>
\t<key>Empty</key>
\t<dict/>
\t<key>None</key>
\t<array/>
\t<key>Deep</key>
\t<dict>
\t\t<key>List</key>
\t\t<array>
\t\t\t<string>x</string>
\t\t\t<dict/>
\t\t</array>
\t</dict>
</dict>""")

KINDS_VALUE = {
    "Str": "a%sb & c", "Int": -5, "Big": 18446744073709551615, "Real": 0.1,
    "Odd": 999.999, "Yes": True, "No": False,
    "When": datetime.datetime(2020, 3, 3, 9, 5), "Bytes": b"\x00\n\x01",
    "Empty": {}, "None": [], "Deep": {"List": ["x", {}]},
}

KINDS_LINES = (b"Dict {\n"
               b"    Str = a%sb & c\n"
               b"    Int = -5\n"
               b"    Big = 18446744073709551615\n"
               b"    Real = 0.100000\n"
               b"    Odd = 999.999000\n"
               b"    Yes = true\n"
               b"    No = false\n"
               b"    When = Tue Mar 03 09:05:00 UTC 2020\n"
               b"    Bytes = \x00\n\x01\n"
               b"    Empty = Dict {\n"
               b"    }\n"
               b"    None = Array {\n"
               b"    }\n"
               b"    Deep = Dict {\n"
               b"        List = Array {\n"
               b"            x\n"
               b"            Dict {\n"
               b"            }\n"
               b"        }\n"
               b"    }\n"
               b"}\n")

CASES = [
    dict(name="the nine-line example", file_text=NINE, args=["-c", "Print", "{file}"],
         stdout=NINE_LINES, stderr="", after="unchanged"),
    dict(name="ls is Print", file_text=NINE, args=["-c", "ls", "{file}"],
         stdout=NINE_LINES, stderr=""),
    dict(name="Print of the root by colon", file_text=NINE, args=["-c", "Print :", "{file}"],
         stdout=NINE_LINES, stderr=""),
    dict(name="every kind in one dictionary", file_text=KINDS, args=["-c", "Print", "{file}"],
         stdout=KINDS_LINES, stderr="", after="unchanged"),
    dict(name="a container inside the document", file_text=NINE,
         args=["-c", "Print :Items:1", "-c", "ls :Items:", "{file}"],
         stdout="Dict {\n    A = true\n}\nArray {\n    1\n    Dict {\n        A = true\n    }\n}\n",
         stderr=""),
    dict(name="at the prompt", file_text=NINE, stdin="Print :Name\nls Items:0\n", args=["{file}"],
         stdout="Command: Widget\nCommand: 1\nCommand: ", stderr=""),
    dict(name="an entry that does not exist", file_text=NINE,
         args=["-c", "Print :Nope:x", "-c", "Print :Name", "{file}"],
         stdout="Widget\n", stderr='Print: Entry, ":Nope:x", Does Not Exist\n', status=1,
         after="unchanged"),
    dict(name="an index past the end does not exist", file_text=NINE,
         args=["-c", "Print :Items:2", "{file}"],
         stdout="", stderr='Print: Entry, ":Items:2", Does Not Exist\n', status=1),
    # An entry lost to a quoting error prints the working container.
    dict(name="an unclosed quote prints the working container", file_text=NINE,
         args=["-c", 'Print "Name', "{file}"],
         stdout="Parse Error: Unclosed Quotes\n" + NINE_LINES, stderr=""),
    dict(name="an entry of bare quotes prints the working container", file_text=NINE,
         args=["-c", 'ls "" x', "{file}"], stdout=NINE_LINES, stderr=""),
    dict(name="a string longer than 4096 bytes prints whole",
         file_text=doc("<dict><key>Long</key><string>" + "y" * 5000 + "</string></dict>"),
         args=["-c", "Print :Long", "-c", "Print", "{file}"],
         stdout="y" * 5000 + "\nDict {\n    Long = " + "y" * 5000 + "\n}\n", stderr=""),
    dict(name="a key with a colon", file_text=doc("<dict><key>a:b</key><string>v</string></dict>"),
         args=["-c", "Print :a\\:b", "{file}"], stdout="v\n", stderr=""),
    # Dates print in the local zone; with summer time in force the hour is the
    # summer-time hour but the name stays the standard-time one.
    dict(name="a date in UTC", file_text=doc("<date>2020-03-03T09:05:00Z</date>"),
         args=["-c", "Print", "{file}"], stdout="Tue Mar 03 09:05:00 UTC 2020\n", stderr=""),
    dict(name="a winter date in New York", env={"TZ": "America/New_York"},
         file_text=doc("<date>2020-01-15T17:00:00Z</date>"),
         args=["-c", "Print", "{file}"], stdout="Wed Jan 15 12:00:00 EST 2020\n", stderr=""),
    dict(name="a summer date in New York", env={"TZ": "America/New_York"},
         file_text=doc("<date>2020-07-15T16:00:00Z</date>"),
         args=["-c", "Print", "{file}"], stdout="Wed Jul 15 12:00:00 EST 2020\n", stderr=""),
    dict(name="-x prints the whole document", file_text=KINDS, args=["-x", "-c", "Print", "{file}"],
         stdout=PlistOf(KINDS_VALUE), stderr=""),
    # The whole document shows the file's own declaration, as a save writes
    # it; an entry is a document of its own, with the plain one.
    dict(name="-x prints the whole document with the file's declaration", file_text=DECLARED,
         args=["-x", "-c", "Print", "{file}"], stdout=DECLARED, stderr=""),
    dict(name="-x prints an entry with the plain declaration", file_text=DECLARED,
         args=["-x", "-c", "Print :a", "{file}"], stdout=doc("<string>b</string>"), stderr=""),
    # A value merged from another file does not bring that file's declaration.
    dict(name="-x prints a merged leaf with the plain declaration",
         file_text=doc("<array/>"), files={"leaf.plist": DECLARED_LEAF},
         args=["-x", "-c", "Merge {dir}/leaf.plist", "-c", "Print :0", "{file}"],
         stdout=doc("<string>leaf</string>"), stderr="",
         after=doc("<array>\n\t<string>leaf</string>\n</array>")),
]

# -x on single entries: each a whole document of its own, a leaf too.
for key in KINDS_VALUE:
    CASES.append(dict(name="-x prints " + key, file_text=KINDS,
                      args=["-x", "-c", "Print :" + key, "{file}"],
                      stdout=PlistOf(KINDS_VALUE[key]), stderr=""))

# The readable form of each leaf on its own.
for key, text in [("Str", b"a%sb & c\n"), ("Int", b"-5\n"), ("Big", b"18446744073709551615\n"),
                  ("Real", b"0.100000\n"), ("Odd", b"999.999000\n"), ("Yes", b"true\n"),
                  ("No", b"false\n"), ("When", b"Tue Mar 03 09:05:00 UTC 2020\n"),
                  ("Bytes", b"\x00\n\x01\n"), ("Empty", b"Dict {\n}\n"), ("None", b"Array {\n}\n"),
                  ("Deep:List:0", b"x\n")]:
    CASES.append(dict(name="Print " + key, file_text=KINDS, args=["-c", "Print :" + key, "{file}"],
                      stdout=text, stderr=""))
