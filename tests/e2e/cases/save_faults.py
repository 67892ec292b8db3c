# Saves that cannot finish leave the old file as it was and say why; a save
# killed at any moment leaves the old or the new file whole; permission bits
# and symbolic links survive a save.
import os
import stat

HERE = os.path.dirname(os.path.abspath(__file__))
OLD = ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n'
       '\t<key>Name</key>\n\t<string>old</string>\n</dict>\n</plist>\n')
NEW = OLD.replace("<string>old</string>", "<string>new</string>")
BIG_VALUE = "x" * 20000
# A document of some megabytes: its save goes to the file on a second thread.
BIG_DOC = OLD.replace("</dict>", "".join("\t<key>k%06d</key>\n\t<string>%s</string>\n"
                                         % (i, "v" * 40) for i in range(60000)) + "</dict>")
# Runs the program with files limited to 8 KiB and SIGXFSZ ignored, so a
# write past the limit fails with EFBIG as on a full disk.
SIZE_LIMIT = ["bash", "-c", 'trap "" XFSZ; ulimit -f 8; exec "$0" "$@"']


def strays(tmp, path):
    """The temporary files a save left beside the file, as a problem text."""
    prefix = "." + os.path.basename(path) + ".plisted-"
    left = [n for n in os.listdir(tmp) if n.startswith(prefix)]
    return "stray temporary files: %s" % left if left else None


def mode_is(bits):
    def check(tmp, path):
        got = stat.S_IMODE(os.stat(path).st_mode)
        if got != bits:
            return "mode %o, expected %o" % (got, bits)
        return strays(tmp, path)
    return check


def chmod_dir(bits):
    return lambda tmp: os.chmod(tmp, bits)


def chmod_file(bits):
    return lambda tmp: os.chmod(os.path.join(tmp, "doc.plist"), bits)


def make_link(tmp):
    os.mkdir(os.path.join(tmp, "real"))
    os.rename(os.path.join(tmp, "doc.plist"), os.path.join(tmp, "real", "target.plist"))
    os.symlink("real/target.plist", os.path.join(tmp, "doc.plist"))


def link_kept(tmp, path):
    if not os.path.islink(path) or os.readlink(path) != "real/target.plist":
        return "the symbolic link was replaced"
    with open(os.path.join(tmp, "real", "target.plist")) as f:
        if f.read() != NEW:
            return "the link's target does not hold the new document"
    if os.listdir(os.path.join(tmp, "real")) != ["target.plist"]:
        return "stray files beside the target: %s" % os.listdir(os.path.join(tmp, "real"))
    return strays(tmp, path)


CASES = [
    dict(name="no space: a file-size limit fails the save, old file kept",
         file_text=OLD, prefix=SIZE_LIMIT,
         args=["doc.plist", "-c", "Add :Big string " + BIG_VALUE],
         stdout="", stderr="Error Writing File: doc.plist: File too large\n",
         status=1, after="unchanged", check=strays),
    dict(name="no space: an explicit Save fails the same way and the run goes on",
         file_text=OLD, prefix=SIZE_LIMIT,
         args=["doc.plist", "-c", "Add :Big string " + BIG_VALUE, "-c", "Save", "-c", "Print :Name"],
         stdout="Saving...\nold\n", stderr="Error Writing File: doc.plist: File too large\n",
         status=1, after="unchanged", check=strays),
    dict(name="no space: a new file is not left half written",
         prefix=SIZE_LIMIT,
         args=["doc.plist", "-c", "Add :Big string " + BIG_VALUE],
         stdout="File Doesn't Exist, Will Create: doc.plist\n",
         stderr="Error Writing File: doc.plist: File too large\n",
         status=1, after="absent", check=strays),
    dict(name="no space: a big save fails on the writing thread, old file kept",
         file_text=BIG_DOC, prefix=SIZE_LIMIT, args=["doc.plist", "-c", "Set :Name new"],
         stdout="", stderr="Error Writing File: doc.plist: File too large\n",
         status=1, after="unchanged", check=strays),
    dict(name="a file without write permission is not replaced",
         file_text=OLD, setup=chmod_file(0o444), unprivileged=True,
         args=["doc.plist", "-c", "Set :Name new"],
         stdout="", stderr="Error Writing File: doc.plist: Permission denied\n",
         status=1, after="unchanged", check=mode_is(0o444)),
    dict(name="a read-only directory: a new file cannot be made",
         setup=chmod_dir(0o555), unprivileged=True,
         args=["doc.plist", "-c", "Add :Name string new"],
         stdout="File Doesn't Exist, Will Create: doc.plist\n",
         stderr="Error Writing File: doc.plist: Permission denied\n",
         status=1, after="absent"),
    dict(name="a read-only directory and a read-only file: nothing changes",
         file_text=OLD, setup=lambda tmp: (chmod_file(0o444)(tmp), chmod_dir(0o555)(tmp)),
         unprivileged=True, args=["doc.plist", "-c", "Set :Name new"],
         stdout="", stderr="Error Writing File: doc.plist: Permission denied\n",
         status=1, after="unchanged", check=mode_is(0o444)),
    dict(name="a read-only directory with a writable file: rewritten in place",
         file_text=OLD, setup=chmod_dir(0o555), unprivileged=True,
         args=["doc.plist", "-c", "Set :Name new"],
         stdout="", stderr="", after=NEW, check=mode_is(0o644)),
    dict(name="permission bits survive a save",
         file_text=OLD, setup=chmod_file(0o640),
         args=["doc.plist", "-c", "Set :Name new"],
         stdout="", stderr="", after=NEW, check=mode_is(0o640)),
    dict(name="unusual permission bits survive a save",
         file_text=OLD, setup=chmod_file(0o604),
         args=["doc.plist", "-c", "Set :Name new", "-c", "Save"],
         stdout="Saving...\n", stderr="", after=NEW, check=mode_is(0o604)),
    dict(name="a symbolic link stays and its target gets the new document",
         file_text=OLD, setup=make_link,
         args=["doc.plist", "-c", "Set :Name new"],
         stdout="", stderr="", after=NEW, check=link_kept),
    dict(name="killed at random moments while saving: old or new, whole; no strays after",
         prefix=["python3", os.path.join(os.path.dirname(HERE), "kill_during_save.py")],
         args=["{dir}", "25"], stdout=None, stderr="", timeout=300),
]
