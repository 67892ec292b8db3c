# A save leaves the file as the user asked and nothing else: one writer at a
# time (a batch run holds the file's lock from loading to its closing save), a
# change made on disk meanwhile is said before it is saved over, the owner,
# group, mode bits, access-control list, extended attributes and hard links
# survive, and a failure to write the file or the output becomes a message.
import os
import plistlib
import stat
import subprocess

from save_faults import BIG_DOC, BIG_VALUE, NEW, OLD, strays

E2E = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DRIVER = ["python3", os.path.join(E2E, "session_driver.py")]
NOBODY = 65534
NEWER = NEW.replace("<string>new</string>", "<string>newer</string>")
# What another program wrote into the file meanwhile.
OTHER = OLD.replace("</dict>", "\t<key>Other</key>\n\t<string>theirs</string>\n</dict>")
BIG_TREE = plistlib.loads(BIG_DOC.encode())

GAVE_UP = "doc.plist: another run is editing it; gave up after %s s\n"
CHANGED = "doc.plist: changed on disk since it was loaded; saving over it\n"

# Runs the program while "$0" (the file or its directory) is locked by
# flock(1) running the command "$1"; the holder's process group ends with
# the case.
LOCKED = ('setsid flock -F "$0" sh -c "$1" & holder=$!; shift; '
          'for i in $(seq 1000); do flock -n "$0" true || break; sleep 0.01; done; '
          '"$@"; status=$?; kill -- -$holder 2>/dev/null; wait $holder; exit $status')


def locked(target="{file}", hold="sleep 30"):
    return ["bash", "-c", LOCKED, target, hold]


def big_doc_with(**keys):
    """Check: the file holds the big document with these keys set (only what
    differs is shown)."""
    want = dict(BIG_TREE, **keys)

    def check(tmp, path):
        with open(path, "rb") as f:
            try:
                got = plistlib.load(f)
            except Exception as e:  # noqa: BLE001 - any parse failure is a finding
                return "plistlib cannot read the file: %s" % e
        wrong = sorted(k for k in set(got) | set(want) if got.get(k) != want.get(k))
        if wrong:
            return "keys that differ: %s" % ", ".join(
                "%s=%r (expected %r)" % (k, got.get(k), want.get(k)) for k in wrong[:5])
        return strays(tmp, path)
    return check


# --- ownership, mode bits and attributes -----------------------------------

def owned(uid, gid, mode, dir_uid, dir_mode):
    """Setup: the file's owner and mode, then the directory's (chown first:
    it clears the set-id bits)."""
    def setup(tmp):
        path = os.path.join(tmp, "doc.plist")
        os.chown(path, uid, gid)
        os.chmod(path, mode)
        os.chown(tmp, dir_uid, dir_uid)
        os.chmod(tmp, dir_mode)
    return setup


def owner_kept(uid, gid, mode):
    def check(tmp, path):
        st = os.stat(path)
        got = (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode))
        if got != (uid, gid, mode):
            return "owner %d:%d mode %o, expected %d:%d mode %o" % (got + (uid, gid, mode))
        return strays(tmp, path)
    return check


def attributes(path):
    """Owner, mode, access-control list and every extended attribute, as text."""
    st = os.stat(path)
    text = "%d:%d %o\n" % (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode))
    for tool in (["getfacl", "-p"], ["getfattr", "-d", "-m", "-", "--absolute-names"]):
        text += subprocess.run(tool + [path], capture_output=True, text=True).stdout
    return text


BEFORE = {}  # tmp -> what the check compares with, noted by the setup


def with_attributes(uid, acl):
    def setup(tmp):
        path = os.path.join(tmp, "doc.plist")
        os.chown(path, uid, uid)
        subprocess.run(["setfacl", "-m", acl, path], check=True)
        subprocess.run(["setfattr", "-n", "user.note", "-v", "hello", path], check=True)
        subprocess.run(["setfattr", "-n", "user.bytes", "-v", "0x00ff0a", path], check=True)
        BEFORE[tmp] = attributes(path)
    return setup


def attributes_kept(tmp, path):
    before, now = BEFORE.pop(tmp), attributes(path)
    if now != before:
        return "attributes before:\n%safter:\n%s" % (before, now)
    return strays(tmp, path)


# --- in place: hard links and a directory that takes no new file -----------

def hard_link(tmp):
    path = os.path.join(tmp, "doc.plist")
    os.link(path, os.path.join(tmp, "alias.plist"))
    BEFORE[tmp] = os.stat(path).st_ino


def same_file(tmp, path):
    if os.stat(path).st_ino != BEFORE.pop(tmp):
        return "the file was replaced by a new one"
    return strays(tmp, path)


def links_hold(text):
    def check(tmp, path):
        alias = os.path.join(tmp, "alias.plist")
        st = os.stat(path)
        if not os.path.samefile(path, alias) or st.st_nlink != 2:
            return "the hard link was separated"
        with open(alias) as f:
            if f.read() != text:
                return "the other name does not see the file's content"
        return same_file(tmp, path)
    return check


def closed_directory(state):
    """Setup: a directory without write permission, and a state directory the
    saver may write (its journal goes there)."""
    def setup(tmp):
        os.mkdir(os.path.join(tmp, state))
        os.chown(os.path.join(tmp, state), NOBODY, NOBODY)
        BEFORE[tmp] = os.stat(os.path.join(tmp, "doc.plist")).st_ino
        os.chmod(tmp, 0o555)
    return setup


def no_journal_in(journals):
    def check(tmp, path):
        where = os.path.join(tmp, journals)
        left = os.listdir(where) if os.path.isdir(where) else []
        if left:
            return "journals left in %s: %s" % (journals, left)
        return same_file(tmp, path)
    return check


# --- wrappers ----------------------------------------------------------------

# A file-size limit with SIGXFSZ at its default action (the runner's child
# starts with it so): the process must not die by it.
SIZE_LIMIT = ["bash", "-c", 'ulimit -f 8; exec "$0" "$@"']
HEAD = ["bash", "-c", '"$0" "$@" | head -c1 >/dev/null; exit ${PIPESTATUS[0]}']
# Standard output is a pipe whose reader is gone, SIGPIPE at its default action.
CLOSED_PIPE = ["python3", "-c", "import os, signal, sys; "
               "signal.signal(signal.SIGPIPE, signal.SIG_DFL); r, w = os.pipe(); os.close(r); "
               "os.dup2(w, 1); os.execv(sys.argv[1], sys.argv[1:])"]
FULL = ["bash", "-c", 'exec "$0" "$@" >/dev/full']
# A batch run on the same file that does not wait for the lock.
RIVAL = ("PLISTED_LOCK_WAIT=0 \"$PLISTED\" doc.plist -c 'Add :Rival string x'; "
         "echo \"rival: status $?\"")


# What another program does to the file while the prompt waits.
REWRITE = "sleep 0.05; cat other.plist > doc.plist"
REPLACE = "cp other.plist moved.plist && mv moved.plist doc.plist"
HOLD_AND_REWRITE = "flock doc.plist sh -c 'sleep 0.5; cat other.plist > doc.plist'"
HELD = "for i in $(seq 1000); do flock -n doc.plist true || break; sleep 0.01; done"
QUIET_RIVAL = RIVAL.replace("'; ", "' >/dev/null 2>&1; ")



def driven(*steps, drop=False):
    """The prefix that runs the program under session_driver.py with steps."""
    return DRIVER + (["--drop"] if drop else []) + list(steps) + ["--"]


CASES = []

# --- one writer at a time ------------------------------------------------------

for wait in ("1", "0.5", "0"):
    CASES.append(dict(
        name="lock held by another: gives up after PLISTED_LOCK_WAIT=%s, nothing runs" % wait,
        file_text=OLD, prefix=locked(), env={"PLISTED_LOCK_WAIT": wait},
        args=["doc.plist", "-c", "Print :Name", "-c", "Set :Name new"],
        stdout="Error Reading File: doc.plist\n", stderr=GAVE_UP % wait, status=1,
        after="unchanged", check=strays))

CASES += [
    dict(name="lock: a path naming nothing locks its directory",
         prefix=locked("{dir}"), env={"PLISTED_LOCK_WAIT": "1"},
         args=["doc.plist", "-c", "Add :Name string new"],
         stdout="Error Reading File: doc.plist\n", stderr=GAVE_UP % "1", status=1,
         after="absent"),
    dict(name="lock: a run waits for the holder and keeps the change the holder made",
         file_text=OLD, files={"other.plist": OTHER},
         prefix=locked(hold="sleep 0.5; cat other.plist > doc.plist"),
         args=["doc.plist", "-c", "Set :Name new"], stdout="", stderr="",
         after=("plist", {"Name": "new", "Other": "theirs"}), check=strays),
    dict(name="lock: the prompt loads and prints while another holds the lock",
         file_text=OLD, prefix=locked(), env={"PLISTED_LOCK_WAIT": "0"},
         args=["doc.plist"], stdin="Print :Name\n", stdout="Command: old\nCommand: ", stderr="",
         after="unchanged"),
    dict(name="lock: a batch holds it from loading on; a change behind its back is said",
         file_text=BIG_DOC, files={"other.plist": OTHER},
         prefix=driven("~", "! " + RIVAL, "! " + REWRITE, drop=True),
         args=["doc.plist", "-c", "Print", "-c", "Set :Name new"],
         stdout="Error Reading File: doc.plist\nrival: status 1\n",
         stderr=GAVE_UP % "0" + CHANGED, check=big_doc_with(Name="new")),
    dict(name="lock: after a Save the batch holds the new file's lock",
         file_text=BIG_DOC,
         prefix=driven("~", "! " + RIVAL, drop=True),
         args=["doc.plist", "-c", "Set :Name new", "-c", "Save", "-c", "Print",
               "-c", "Set :Name newer"],
         stdout="Error Reading File: doc.plist\nrival: status 1\n", stderr=GAVE_UP % "0",
         check=big_doc_with(Name="newer")),
]

# --- a file changed on disk, at the prompt (no terminal) -------------------

def at_prompt(name, steps, stdout, stderr, after):
    return dict(name="changed on disk: " + name, file_text=OLD, files={"other.plist": OTHER},
                args=["doc.plist"], prefix=driven(*steps), stdout=stdout, stderr=stderr,
                after=after, check=strays)


SAVED = "Command: Command: Saving...\nCommand: "
CASES += [
    at_prompt("rewritten after loading, a Save says so and saves over it",
              ["> Set :Name new", "| " + REWRITE, "> Save"], SAVED, CHANGED, NEW),
    at_prompt("replaced by a rename after loading",
              ["> Set :Name new", "| " + REPLACE, "> Save"], SAVED, CHANGED, NEW),
    at_prompt("after the last Save, the next Save says so",
              ["> Set :Name new", "> Save", "| " + REWRITE, "> Save"],
              "Command: Command: Saving...\nCommand: Saving...\nCommand: ", CHANGED, NEW),
    at_prompt("a batch run edits while the prompt waits (no lock held between saves)",
              ["| " + QUIET_RIVAL, "> Set :Name new", "> Save"],
              "Command: rival: status 0\nCommand: Saving...\nCommand: ", CHANGED, NEW),
    at_prompt("a Save waits for the lock's holder, then says it changed",
              ["> Set :Name new", "& " + HOLD_AND_REWRITE, "! " + HELD, "> Save"],
              SAVED, CHANGED, NEW),
    at_prompt("not when only this run saved it",
              ["> Set :Name new", "> Save", "> Set :Name newer", "> Save"],
              "Command: Command: Saving...\nCommand: Command: Saving...\nCommand: ", "", NEWER),
    at_prompt("not after a Revert loaded the change",
              ["| " + REWRITE, "> Revert", "> Set :Name new", "> Save"],
              "Command: Reverting to last saved state...\n" + SAVED, "",
              ("plist", {"Name": "new", "Other": "theirs"})),
]

# --- same owner, same access -----------------------------------------------

for name, (uid, gid, mode, dir_uid, dir_mode), unprivileged in [
    ("another user's writable file in a world-writable directory keeps its owner",
     (0, 0, 0o666, 0, 0o777), True),
    ("another user's writable file in a sticky directory is saved and keeps its owner",
     (0, 0, 0o666, 0, 0o1777), True),
    ("the saver's own file in another's sticky directory",
     (NOBODY, NOBODY, 0o644, 0, 0o1777), True),
    ("a file of a group the saver is not in keeps its group",
     (NOBODY, 0, 0o664, NOBODY, 0o755), True),
    ("setuid, setgid and sticky bits of the saver's own file",
     (NOBODY, NOBODY, 0o7755, NOBODY, 0o755), True),
    ("root saving another user's setuid file keeps its owner and bits",
     (NOBODY, NOBODY, 0o6755, 0, 0o755), False),
]:
    CASES.append(dict(
        name="owner: " + name, file_text=OLD, unprivileged=unprivileged,
        setup=owned(uid, gid, mode, dir_uid, dir_mode), args=["doc.plist", "-c", "Set :Name new"],
        stdout="", stderr="", after=NEW, check=owner_kept(uid, gid, mode)))

# A file's writes clear its setgid bit, and only a member of its group may set
# it again: a save by anyone else would lose it, so it is refused.
CASES.append(dict(
    name="owner: a setgid file of a group the saver is not in is refused, bit and all kept",
    file_text=OLD, unprivileged=True, setup=owned(NOBODY, 0, 0o2664, NOBODY, 0o755),
    args=["doc.plist", "-c", "Set :Name new"], stdout="",
    stderr="Error Writing File: doc.plist: it is setgid for a group this user is not in, "
           "so a save by this user would clear that\n",
    status=1, after="unchanged", check=owner_kept(NOBODY, 0, 0o2664)))

for name, uid, acl, unprivileged in [
    ("the saver's own file", NOBODY, "u:root:rw,g:root:r,m::rw", True),
    ("another user's file writable through its access-control list", 0, "u:nobody:rw", True),
    ("a file root saves", NOBODY, "u:root:rw,g:nogroup:r,m::rw", False),
]:
    CASES.append(dict(
        name="attributes: %s keeps its access-control list and extended attributes" % name,
        file_text=OLD, unprivileged=unprivileged, setup=with_attributes(uid, acl),
        args=["doc.plist", "-c", "Set :Name new"], stdout="", stderr="", after=NEW,
        check=attributes_kept))

CASES += [
    dict(name="hard link: the same file, every name sees the new content",
         file_text=OLD, setup=hard_link, args=["doc.plist", "-c", "Set :Name new"],
         stdout="", stderr="", after=NEW, check=links_hold(NEW)),
    dict(name="no new file in the directory: saved in place, the journal under XDG_STATE_HOME gone",
         file_text=OLD, unprivileged=True, setup=closed_directory("state"),
         prefix=["bash", "-c", 'XDG_STATE_HOME="$PWD/state" exec "$0" "$@"'],
         args=["doc.plist", "-c", "Set :Name new"], stdout="", stderr="", after=NEW,
         check=no_journal_in("state/plisted")),
    dict(name="no new file in the directory: the journal under HOME gone",
         file_text=OLD, unprivileged=True, setup=closed_directory("home"),
         prefix=["bash", "-c", 'unset XDG_STATE_HOME; HOME="$PWD/home" exec "$0" "$@"'],
         args=["doc.plist", "-c", "Set :Name new"], stdout="", stderr="", after=NEW,
         check=no_journal_in("home/.local/state/plisted")),
]

# --- write failures become messages ----------------------------------------

TOO_LARGE = "Error Writing File: doc.plist: File too large\n"
CASES += [
    dict(name="size limit, SIGXFSZ at its default: a message, the old file kept",
         file_text=OLD, prefix=SIZE_LIMIT, args=["doc.plist", "-c", "Add :Big string " + BIG_VALUE],
         stdout="", stderr=TOO_LARGE, status=1, after="unchanged", check=strays),
    dict(name="size limit, SIGXFSZ at its default: a big save on four threads",
         file_text=BIG_DOC, prefix=SIZE_LIMIT, env={"PLISTED_THREADS": "4"},
         args=["doc.plist", "-c", "Set :Name new"],
         stdout="", stderr=TOO_LARGE, status=1, after="unchanged", check=strays),
    dict(name="size limit, SIGXFSZ at its default: a new file is not made",
         prefix=SIZE_LIMIT, args=["doc.plist", "-c", "Add :Big string " + BIG_VALUE],
         stdout="File Doesn't Exist, Will Create: doc.plist\n", stderr=TOO_LARGE, status=1,
         after="absent", check=strays),
    dict(name="size limit, SIGXFSZ at its default: a hard-linked file kept, no journal left",
         file_text=OLD, setup=hard_link, prefix=SIZE_LIMIT,
         args=["doc.plist", "-c", "Add :Big string " + BIG_VALUE],
         stdout="", stderr=TOO_LARGE, status=1, after="unchanged", check=links_hold(OLD)),
    dict(name="output: a reader that stops (head -c1): said once, the edit saved",
         file_text=BIG_DOC, prefix=HEAD, args=["doc.plist", "-c", "Print", "-c", "Add :x string 1"],
         stdout="", stderr="Error Writing Output: Broken pipe\n", status=1,
         check=big_doc_with(x="1")),
    dict(name="output: a pipe nobody reads: said once, the later commands run and the edit saved",
         file_text=OLD, prefix=CLOSED_PIPE,
         args=["doc.plist", "-c", "Print :Name", "-c", "Add :x string 1", "-c", "Print :x"],
         stdout="", stderr="Error Writing Output: Broken pipe\n", status=1,
         after=("plist", {"Name": "old", "x": "1"}), check=strays),
    dict(name="output: a full device: said once, an explicit Save and the closing save both done",
         file_text=OLD, prefix=FULL,
         args=["doc.plist", "-c", "Print", "-c", "Add :x string 1", "-c", "Save",
               "-c", "Add :y string 2", "-c", "Print :x"],
         stdout="", stderr="Error Writing Output: No space left on device\n", status=1,
         after=("plist", {"Name": "old", "x": "1", "y": "2"}), check=strays),
]
