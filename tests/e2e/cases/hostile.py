# Hostile and broken input: each refused with the reader's message on
# standard error and "Error Reading File: " on standard output, exit status 1
# and the file left as it was; never a crash or a hang. Inputs that are only
# large or deep are read, printed and saved.
import os
import plistlib
import stat

DOC = ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n'
       '\t<key>Name</key>\n\t<string>Widget &amp; Co</string>\n'
       '\t<key>Count</key>\n\t<integer>42</integer>\n'
       '\t<key>Ratio</key>\n\t<real>0.5</real>\n'
       '\t<key>When</key>\n\t<date>2020-01-02T03:04:05Z</date>\n'
       '\t<key>Blob</key>\n\t<data>\n\tAAEC/w==\n\t</data>\n'
       '\t<key>Items</key>\n\t<array>\n\t\t<true/>\n\t\t<dict/>\n\t</array>\n'
       '</dict>\n</plist>\n')
READ_ERROR = "Error Reading File: doc.plist\n"
PRINT = ["doc.plist", "-c", "Print"]


def refused(name, text, message, **extra):
    case = dict(name=name, file_text=text, args=PRINT, stdout=READ_ERROR,
                stderr=message, status=1, after="unchanged")
    case.update(extra)
    return case


def plist(body):
    return '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n' + body + '\n</plist>\n'


def plist_bytes(body):
    return b'<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n' + body + b'\n</plist>\n'


# ---- truncated XML: every prefix short of the closing tag is refused ----
END = DOC.index("</plist>") + len("</plist>")
TRUNCATED = [
    dict(name="truncated after %d of %d bytes" % (cut, len(DOC)), file_text=DOC[:cut],
         args=PRINT, stdout=READ_ERROR, status=1, after="unchanged")
    for cut in range(0, END, 7)
] + [
    refused("truncated: empty file", "", "doc.plist:1:1: unexpected end of input\n"),
    refused("truncated inside a string", DOC[:DOC.index("Widget") + 3],
            "doc.plist:5:13: unexpected end of input\n"),
    refused("truncated inside a tag name", DOC[:DOC.index("<integer>") + 4],
            "doc.plist:7:6: unexpected end of input\n"),
    refused("truncated inside an entity", DOC[:DOC.index("&amp;") + 3],
            "doc.plist:5:20: unexpected end of input\n"),
    refused("truncated before </plist>", DOC[:DOC.index("</plist>")],
            "doc.plist:22:1: unexpected end of input\n"),
]

# ---- structure ----
STRUCTURE = [
    refused("mismatched close tag", plist("<dict></array>"),
            "doc.plist:3:7: expected </dict>, found </array>\n"),
    refused("misspelt close tag", plist("<dict><key>a</key><string>x</str></dict>"),
            "doc.plist:3:28: expected </string>, found </str>\n"),
    refused("two root values", plist("<string>a</string><string>b</string>"),
            "doc.plist:3:19: more than one value in <plist>\n"),
    refused("key without a value", plist("<dict><key>a</key></dict>"),
            "doc.plist:3:19: expected a value after <key>, found </dict>\n"),
    refused("value without a key", plist("<dict><string>a</string></dict>"),
            "doc.plist:3:7: expected <key>, found <string>\n"),
    refused("key outside a dictionary", plist("<key>a</key>"),
            "doc.plist:3:1: <key> outside a <dict>\n"),
]

# ---- values ----
VALUES = [
    refused("invalid UTF-8 in a key", plist_bytes(b"<dict><key>\xff</key><string>x</string></dict>"),
            "doc.plist:3:12: invalid UTF-8 in <key>\n"),
    refused("invalid UTF-8 in a string", plist_bytes(b"<string>a\xc3\x28</string>"),
            "doc.plist:3:10: invalid UTF-8 in <string>\n"),
    refused("overlong UTF-8 in a string", plist_bytes(b"<string>\xc0\xaf</string>"),
            "doc.plist:3:9: invalid UTF-8 in <string>\n"),
    refused("UTF-8 encoded surrogate in a string", plist_bytes(b"<string>\xed\xa0\x80</string>"),
            "doc.plist:3:9: invalid UTF-8 in <string>\n"),
    refused("UTF-8 cut short in a string", plist_bytes(b"<string>\xe6\x97</string>"),
            "doc.plist:3:9: invalid UTF-8 in <string>\n"),
    refused("character reference to a surrogate", plist("<string>&#xD800;</string>"),
            "doc.plist:3:9: character reference to an invalid code point\n"),
    dict(name="character references with leading zeros",
         file_text=plist("<string>&#000000065;&#x000042;&#" + "0" * 100 + "67;</string>"),
         args=PRINT, stdout="ABC\n", stderr="", after="unchanged"),
    refused("character reference with leading zeros past the last code point",
            plist("<string>&#x0000110000;</string>"),
            "doc.plist:3:9: character reference to an invalid code point\n"),
    refused("base64 with misplaced padding", plist("<data>A=B=</data>"),
            "doc.plist:3:8: misplaced base64 padding\n"),
    refused("base64 with a bad character", plist("<data>!!!!</data>"),
            "doc.plist:3:7: bad base64 character\n"),
    refused("impossible date: 30 February", plist("<date>2001-02-30T00:00:00Z</date>"),
            "doc.plist:3:7: impossible date\n"),
    refused("impossible date: hour 25", plist("<date>2001-01-01T25:00:00Z</date>"),
            "doc.plist:3:7: impossible date\n"),
    refused("impossible date: month 13", plist("<date>2001-13-01T00:00:00Z</date>"),
            "doc.plist:3:7: impossible date\n"),
    refused("date too far from now to be written back", plist("<date>4276019-02-01T00:00:00Z</date>"),
            "doc.plist:3:7: impossible date\n"),
    dict(name="a date whose fraction has more digits than any integer holds",
         file_text=plist("<date>2001-01-01T00:00:01.123456789012345678901234567890Z</date>"),
         args=PRINT, stdout="Mon Jan 01 00:00:01 UTC 2001\n", stderr="", after="unchanged"),
    refused("date without its zone", plist("<date>2001-01-01T00:00:00</date>"),
            "doc.plist:3:7: bad date\n"),
    refused("date that is a word", plist("<date>yesterday</date>"),
            "doc.plist:3:7: bad date\n"),
    refused("integer 2^64", plist("<integer>18446744073709551616</integer>"),
            "doc.plist:3:10: integer out of range\n"),
    refused("integer far past 2^64", plist("<integer>" + "9" * 400 + "</integer>"),
            "doc.plist:3:10: integer out of range\n"),
    refused("integer below -2^63", plist("<integer>-9223372036854775809</integer>"),
            "doc.plist:3:10: integer out of range\n"),
    refused("integer with trailing letters", plist("<integer>12abc</integer>"),
            "doc.plist:3:10: bad integer\n"),
    refused("empty integer", plist("<integer></integer>"),
            "doc.plist:3:10: bad integer\n"),
    dict(name="the largest integers are kept", args=["doc.plist", "-c", "Add :x bool true"],
         file_text=plist("<dict><key>u</key><integer>18446744073709551615</integer>"
                         "<key>s</key><integer>-9223372036854775808</integer></dict>"),
         stdout="", stderr="", after=("plist", {"u": 2**64 - 1, "s": -2**63, "x": True})),
]

# ---- document type declarations: entities are never expanded ----
DOCTYPE = [
    refused("an entity declared in the document type is not expanded",
            '<!DOCTYPE plist [<!ENTITY x "boom">]>\n<plist version="1.0"><string>&x;</string></plist>\n',
            "doc.plist:2:30: unknown entity &x;\n"),
    refused("nested entities (a billion laughs) are not expanded",
            '<?xml version="1.0"?>\n<!DOCTYPE plist [\n<!ENTITY a "aaaaaaaaaa">\n'
            + "".join('<!ENTITY %s "%s">\n' % (n, ("&%s;" % p) * 10)
                      for p, n in zip("abcdefgh", "bcdefghi"))
            + ']>\n<plist version="1.0"><string>&i;</string></plist>\n',
            "doc.plist:13:30: unknown entity &i;\n"),
    dict(name="entity declarations that are not used do no harm",
         file_text='<!DOCTYPE plist [<!ENTITY x "boom">]>\n'
                   '<plist version="1.0"><string>safe &amp; sound</string></plist>\n',
         args=PRINT, stdout="safe & sound\n", stderr="", after="unchanged"),
]


# ---- binary files, damaged ----
def bplist(value):
    return plistlib.dumps(value, fmt=plistlib.FMT_BINARY, sort_keys=False)


GOOD_BINARY = bplist({"Name": "Widget", "Items": [1, True]})


def damaged(at, byte):
    b = bytearray(GOOD_BINARY)
    b[at] = byte
    return bytes(b)


BINARY = [
    refused("binary: magic only", GOOD_BINARY[:8],
            "doc.plist: at byte 8 while reading the trailer: a file of 8 bytes is too short to hold the trailer\n"),
    refused("binary: trailer cut short", GOOD_BINARY[:-1],
            "doc.plist: at byte 49 while reading the trailer: offset size 0 is not between 1 and 8\n"),
    refused("binary: object count far too large", damaged(-17, 0x40),
            "doc.plist: at byte 68 while reading the trailer: an offset table at byte 37 with 64 entries "
            "of size 1 runs past the trailer\n"),
    refused("binary: top object past the count", damaged(-9, 0xff),
            "doc.plist: at byte 60 while reading the trailer: top object 255 is not below the object count 7\n"),
    refused("binary: reference past the objects", damaged(9, 0x0f),
            "doc.plist: at byte 9 while reading object 0: reference 15 is not below the object count 7\n"),
    refused("binary: a length that is not an integer", damaged(8, 0xdf),
            "doc.plist: at byte 9 while reading object 0: length marker 0x01 is not an integer\n"),
]


# ---- large and deep, but valid ----
DEPTH = 1000000
BIG = 200 * 1000 * 1000
HEAD = '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n'


def write_deep(tmp):
    with open(os.path.join(tmp, "doc.plist"), "w") as f:
        f.write(HEAD + "<array>" * DEPTH + "</array>" * DEPTH + "\n</plist>\n")


def deep_saved(tmp, path):
    with open(path, "rb") as f:
        data = f.read()
    # The file's own text stays: the string goes in as the root's last child,
    # on the line its one child is on.
    if data != (HEAD + "<array>" * DEPTH + "</array>" * (DEPTH - 1) + "<string>x</string></array>\n</plist>\n").encode():
        return "the saved file is not the document with the string appended: %r" % data[-80:]
    return None


def big_string(tmp, whole=True):
    with open(os.path.join(tmp, "doc.plist"), "w") as f:
        f.write(HEAD + "<dict>\n\t<key>big</key>\n\t<string>")
        chunk = "a" * 1000000
        for _ in range(BIG // len(chunk)):
            f.write(chunk)
        if whole:
            f.write("</string>\n\t<key>n</key>\n\t<integer>1</integer>\n</dict>\n</plist>\n")


def big_saved(tmp, path):
    with open(path, "rb") as f:
        data = f.read()
    tail = b"</string>\n\t<key>n</key>\n\t<integer>2</integer>\n</dict>\n</plist>\n"
    start = data.find(b"<string>") + len(b"<string>")
    if not data.endswith(tail) or len(data) - start - len(tail) != BIG:
        return "the saved file does not hold the whole string and the new value"
    if data.count(b"a") != BIG:
        return "the string changed"
    return None


# Counts the bytes the program prints instead of keeping them, and stops it
# after a while: a printer that went quadratic on depth would otherwise fill
# the memory of the machine running the tests.
COUNT_OUTPUT = ["bash", "-c", 'set -o pipefail; timeout 200 "$0" "$@" | wc -c']
# Both printers keep the indentation of level 64 for every deeper level.
CAP = 64


def readable_size(n):
    # "Array {\n" and "}\n" per level, four spaces of indentation on each.
    return sum(10 + 8 * min(d, CAP) for d in range(n)) - 1  # the last "}" ends the output


def xml_size(n):
    # "<array>\n" and "</array>\n" per level, "<array/>\n" innermost, tabs.
    inner = sum(17 + 2 * min(d, CAP) for d in range(n - 1)) + 9 + min(n - 1, CAP)
    return len(HEAD) + inner + len("</plist>\n")


LARGE = [
    dict(name="1,000,000 nested arrays are read and printed as XML",
         setup=write_deep, prefix=COUNT_OUTPUT, args=["-x", "doc.plist", "-c", "Print"],
         stdout="%d\n" % xml_size(DEPTH), stderr="", after="unchanged", timeout=300),
    dict(name="1,000,000 nested arrays are read, printed readably and saved",
         setup=write_deep, prefix=COUNT_OUTPUT,
         args=["doc.plist", "-c", "Print", "-c", "Add : string x"],
         stdout="%d\n" % (readable_size(DEPTH) + 1), stderr="", check=deep_saved, timeout=300),
    dict(name="1,000,000 nested arrays cut short are refused",
         file_text=HEAD + "<array>" * DEPTH, args=PRINT, stdout=READ_ERROR,
         stderr="doc.plist:3:%d: unexpected end of input\n" % (7 * DEPTH + 1),
         status=1, after="unchanged", timeout=300),
    dict(name="an error megabytes into a file of CR LF lines is placed by line and column",
         file_text=HEAD + "<array>\n" + "\t<true/>\r\n" * 200000 + "\t<foo/>\n</array>\n</plist>\n",
         args=PRINT, stdout=READ_ERROR, stderr="doc.plist:200004:2: unknown element <foo>\n",
         status=1, after="unchanged"),
    dict(name="a 200 MB string is read and saved whole",
         setup=big_string, args=["doc.plist", "-c", "Set :n 2"],
         stdout="", stderr="", check=big_saved, timeout=300),
    dict(name="a 200 MB string without its end is refused",
         setup=lambda tmp: big_string(tmp, whole=False), args=PRINT, stdout=READ_ERROR,
         stderr="doc.plist:5:%d: unexpected end of input\n" % (BIG + 10),
         status=1, after="unchanged", timeout=300),
]


# ---- paths that are not plain readable files ----
def make_fifo(tmp):
    os.mkfifo(os.path.join(tmp, "doc.plist"))


def make_dir(tmp):
    os.mkdir(os.path.join(tmp, "doc.plist"))


PATHS = [
    dict(name="a path that is a directory", setup=make_dir, args=PRINT,
         stdout=READ_ERROR, stderr="doc.plist: Is a directory\n", status=1, timeout=20),
    dict(name="a FIFO is refused without waiting for a writer", setup=make_fifo, args=PRINT,
         stdout=READ_ERROR, stderr="doc.plist: not a regular file\n", status=1, timeout=20),
    dict(name="a FIFO given to Merge and Import is refused", file_text=DOC,
         setup=lambda tmp: os.mkfifo(os.path.join(tmp, "pipe")),
         args=["doc.plist", "-c", "Merge pipe", "-c", "Import :Blob pipe", "-c", "Print :Blob"],
         stdout=b"\x00\x01\x02\xff\n", stderr="pipe: not a regular file\nMerge: Error Reading File: pipe\n"
         "pipe: not a regular file\nImport: Error Reading File: pipe\n",
         status=1, after="unchanged", timeout=20),
    dict(name="a file without read permission", file_text=DOC, unprivileged=True,
         setup=lambda tmp: os.chmod(os.path.join(tmp, "doc.plist"), 0),
         args=PRINT, stdout=READ_ERROR, stderr="doc.plist: Permission denied\n", status=1,
         after="unchanged", check=lambda tmp, path: None if stat.S_IMODE(os.stat(path).st_mode) == 0
         else "the permission bits changed"),
]

# ---- arguments whose bytes are not UTF-8 ----
ARGUMENTS = [
    dict(name="a value that is not UTF-8", file_text=DOC,
         args=["doc.plist", "-c", b"Set :Name \xff"],
         stdout="", stderr="Set: Value Is Not Valid UTF-8\n", status=1, after="unchanged"),
    dict(name="a key that is not UTF-8", file_text=DOC,
         args=["doc.plist", "-c", b"Add :\xfe string x"],
         stdout="", stderr=b"Add: Can't Add Entry, \":\xfe\", to Parent\n", status=1,
         after="unchanged"),
    dict(name="an entry that is not UTF-8", file_text=DOC,
         args=["doc.plist", "-c", b"Print :\xfe"],
         stdout="", stderr=b"Print: Entry, \":\xfe\", Does Not Exist\n", status=1,
         after="unchanged"),
    dict(name="a Merge file name that is not UTF-8 and does not exist", file_text=DOC,
         args=["doc.plist", "-c", b"Merge \xfe.plist"],
         stdout="", stderr=b"\xfe.plist: No such file or directory\nMerge: Error Reading File: \xfe.plist\n", status=1,
         after="unchanged"),
    dict(name="data bytes that are not UTF-8 are kept", file_text=DOC,
         args=["doc.plist", "-c", b"Set :Blob \xfe\xff"],
         stdout="", stderr="", after=DOC.replace("AAEC/w==", "/v8=")),
]

# ---- where and why: every format's errors name the file, and the place in it ----
WHERE = [
    refused("UTF-32 is named as such", "\ufeff<plist><true/></plist>".encode("utf-32-be"),
            "doc.plist: UTF-32 text, which is not read (only UTF-8 and UTF-16)\n"),
    refused("an encoding that is not read is named",
            '<?xml version="1.0" encoding="Shift_JIS"?>\n<plist><true/></plist>',
            'doc.plist:1:31: unsupported encoding "Shift_JIS"\n'),
    refused("a JSON error has its line and column", '{\n  "a": [1,\n}',
            "doc.plist:3:1: expected a value, found '}'\n"),
    refused("a text error has its line and column", "{\n  a = (1,;\n}",
            "doc.plist:2:10: expected a value or ')', found ';'\n"),
    dict(name="a Merge file that does not read says where", file_text=DOC,
         files={"bad.plist": "<plist>\n<dict></array>"},
         args=["doc.plist", "-c", "Merge bad.plist"], stdout="",
         stderr="bad.plist:2:7: expected </dict>, found </array>\n"
                "Merge: Error Reading File: bad.plist\n", status=1, after="unchanged"),
    dict(name="a device given to Import is refused", file_text=DOC,
         args=["doc.plist", "-c", "Import :Blob /dev/zero"], stdout="",
         stderr="/dev/zero: not a regular file\nImport: Error Reading File: /dev/zero\n",
         status=1, after="unchanged", timeout=20),
]

CASES = TRUNCATED + STRUCTURE + VALUES + DOCTYPE + BINARY + LARGE + PATHS + ARGUMENTS + WHERE
