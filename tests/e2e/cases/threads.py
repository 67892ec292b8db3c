"""A library big enough to be read and written on several threads: the same
file, the same change and the same error, on one thread and on four."""
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def library(tracks):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "library.plist")
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make_library_plist.py"), out,
                        "--tracks", str(tracks)], check=True)
        with open(out, "rb") as f:
            return f.read()


# About 9 MB: two parts when read, four when written on four threads.
LIBRARY = library(8000)
CHANGED = LIBRARY.replace(b"<string>12.9.5</string>", b"<string>13</string>", 1)

# An unknown element 70% into the file, inside a part read ahead.
_at = LIBRARY.find(b"<integer>", len(LIBRARY) * 7 // 10)
BROKEN = LIBRARY[:_at] + b"<integr>" + LIBRARY[_at + len(b"<integer>"):]
_line = BROKEN.count(b"\n", 0, _at) + 1
_column = _at - BROKEN.rfind(b"\n", 0, _at)
BROKEN_ERROR = "doc.plist:%d:%d: unknown element <integr>\n" % (_line, _column)

CASES = []
for threads in ("1", "4"):
    env = {"PLISTED_THREADS": threads}
    CASES += [
        dict(name="big library saved unchanged on %s threads" % threads, file_name="doc.plist",
             file_text=LIBRARY, env=env, args=["-c", "Set :Application\\ Version 12.9.5", "doc.plist"],
             stdout="", stderr="", after="unchanged"),
        dict(name="big library changed on %s threads" % threads, file_name="doc.plist",
             file_text=LIBRARY, env=env, args=["-c", "Set :Application\\ Version 13", "doc.plist"],
             stdout="", stderr="", after=CHANGED),
        dict(name="big library with an error late on %s threads" % threads, file_name="doc.plist",
             file_text=BROKEN, env=env, args=["-c", "Print", "doc.plist"],
             stdout="Error Reading File: doc.plist\n", stderr=BROKEN_ERROR, status=1,
             after="unchanged"),
    ]
