#!/usr/bin/env python3
"""Runs each resource attack against the real plisted binary and prints a table.

Usage: resource_attacks.py --plisted PLISTED [--only NAME] [--skip NAME]...

An attack is a small input that would make plisted use time or memory far
beyond its size. Each row gives the limit it meets, the message, the exit
status, the peak memory and the time of the run, and what became of the
working file. A row fails when the message or the status differs, when the
file is not as it should be (untouched after a refusal, and no stray files
beside it), or when the run takes more than its bound of time or memory: the
bounds are generous and only catch a hang or a blow-up; the figures are for
reading. A run past its bound is killed, and every file the program writes is
held to FILE_LIMIT_MIB by the shell's file-size limit, so an attack that is
not refused cannot fill the disk. A program built with a sanitizer gets
bounds SANITIZED_SCALE times wider. A row that runs under a limit on the
address space (ulimit -v) is left out there: a sanitizer's shadow memory
cannot live under one. Exit status 0 when every row held.

A new attack is one more Attack(...) in ATTACKS.
"""
import argparse
import dataclasses
import functools
import os
import plistlib
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import struct
import time
from typing import Callable, Optional, Union

FILE_LIMIT_MIB = 512
POLL_SECONDS = 0.01
# A program built with a sanitizer runs several times slower and holds
# several times the memory: its bounds are this many times wider.
SANITIZED_SCALE = 6


def plist_xml(body):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n'
            + body + "</plist>\n").encode()


# A document of about a kilobyte: thirty short strings in the root.
SMALL_DOC = plist_xml("<dict>\n" + "".join(
    "\t<key>item%02d</key>\n\t<string>a short value number %02d</string>\n" % (i, i)
    for i in range(30)) + "</dict>\n")


def doubling(times):
    """One-level copies of the root into itself: each copy holds the ones
    before it, so the written form doubles each time."""
    return "".join("Copy : :k%d\n" % i for i in range(times))


DOUBLING = doubling(40)
TOO_MANY = "more than 2147483648 values"

DEEP = 10 ** 6
DEEP_PATH = ":a" * DEEP + ":x"
SEED_DOC = plist_xml("<dict>\n\t<key>s</key>\n\t<string>v</string>\n</dict>\n")


def counts_in_file(path, needles):
    """How often each needle occurs in the file, read in pieces."""
    counts = dict.fromkeys(needles, 0)
    longest = max(len(n) for n in needles)
    tail = b""
    with open(path, "rb") as f:
        while True:
            piece = f.read(1 << 22)
            if not piece:
                break
            text = tail + piece
            for n in needles:
                # Occurrences that end in the new bytes only.
                counts[n] += text.count(n) - tail.count(n)
            tail = text[-(longest - 1):] if longest > 1 else b""
    return counts


def deep_chain_saved(path):
    """The saved file holds s = v and the million nested dictionaries, the
    innermost holding x = v."""
    got = counts_in_file(path, [b"<key>a</key>", b"<key>x</key>", b"<string>v</string>"])
    want = {b"<key>a</key>": DEEP, b"<key>x</key>": 1, b"<string>v</string>": 2}
    if got != want:
        return "the saved file holds %s, not %s" % (got, want)
    return None


# ---- binary files whose leaves are referred to again and again ----
MIB = 1 << 20
SHARED_REFERENCES = 60000


def binary(value):
    return plistlib.dumps(value, fmt=plistlib.FMT_BINARY, sort_keys=False)


def shared_leaf(kind):
    """A binary file of about a megabyte referring 60,000 times to one leaf
    of a mebibyte: data, a string, or the key of a dictionary (one dictionary
    object, referred to 60,000 times). plistlib writes an equal value once."""
    if kind == "data":
        many = [bytes(range(256)) * (MIB // 256)] * SHARED_REFERENCES
    elif kind == "string":
        many = ["s" * MIB] * SHARED_REFERENCES
    else:
        many = [{"k" * MIB: True}] * SHARED_REFERENCES
    return binary({"name": "shared", "many": many})


def shared_leaf_everywhere():
    """A binary file of about five megabytes referring 4,000,000 times to
    one mebibyte of data: four tebibytes once written out."""
    return binary([bytes(range(256)) * (MIB // 256)] * 4000000)


def short_copies():
    """Twenty references to an array of 2,000 references to a string of 63
    bytes, too short to be shared: 2.5 MB of copies from 2 KB."""
    return binary([["c" * 63] * 2000] * 20)


def short_copies_refused():
    size = len(short_copies())
    return re.compile(r"\{file\}: at byte \d+ while reading object \d+: the tree would hold more than %d "
                      r"bytes of text and data, too much for a file of %d bytes\n"
                      % (64 * size + 65536, size))


# ---- dictionary keys made to collide in the hashes plisted used before ----
M64 = (1 << 64) - 1
# Bytes a key may hold anywhere: in XML, in a binary file and in a path.
KEY_BYTES = bytes(sorted(set(range(0x21, 0x7F)) - set(b':\\"\'<>&#%')))
FLOOD_KEYS = 200000
FLOOD_ADDS = 50000


# The old hashes took a key eight bytes at a time, h = f((h ^ word) * P) with
# f(y) = y ^ (y >> K): the dictionary index from DICTIONARY_START, the
# readers' key tables from KEY_TABLE_START (which took in the key's length).
DICTIONARY_HASH = (1469598103934665603, 1099511628211, 29)
KEY_TABLE_HASH = (0x9E3779B97F4A7C15 ^ 48, 0xFF51AFD7ED558CCD, 32)  # keys of 48 bytes


@functools.lru_cache(maxsize=None)
def colliding_keys(old_hash, count):
    """count keys of 48 bytes to which the old hash gave one value. A key is
    three segments of 16 bytes, two words each; any choice of a segment
    leads from the state before it to the same state after it, which a
    segment of words a, b does when (f((s ^ a) * P) ^ b) is the segment's
    own constant x: b follows from a, and the key is kept when its bytes are
    all KEY_BYTES."""
    state, multiplier, shift = old_hash
    rng = random.Random(19)
    allowed = bytearray(65536)
    for a in KEY_BYTES:
        for b in KEY_BYTES:
            allowed[a | b << 8] = 1
    spread = bytes(KEY_BYTES[i % len(KEY_BYTES)] for i in range(256))  # random bytes to KEY_BYTES
    per_segment = 1
    while per_segment ** 3 < count:
        per_segment += 1
    pack = struct.Struct("<QQ").pack
    segments = []
    for _ in range(3):
        x = rng.getrandbits(64)
        options = []
        while len(options) < per_segment:
            words = rng.randbytes(8 << 16).translate(spread)
            for (a,) in struct.iter_unpack("<Q", words):
                y = ((state ^ a) * multiplier) & M64
                b = y ^ (y >> shift) ^ x
                if (allowed[b & 0xFFFF] and allowed[b >> 16 & 0xFFFF] and allowed[b >> 32 & 0xFFFF]
                        and allowed[b >> 48]):
                    options.append(pack(a, b))
        segments.append(options[:per_segment])
        y = (x * multiplier) & M64
        state = y ^ (y >> shift)
    keys = [(a + b + c).decode() for a in segments[0] for b in segments[1] for c in segments[2]]
    return tuple(keys[:count])


def flood_dict_xml():
    """One dictionary of 200,000 keys that the old dictionary index put in
    one place."""
    keys = colliding_keys(DICTIONARY_HASH, FLOOD_KEYS)
    return plist_xml("<dict>\n" + "".join("\t<key>%s</key>\n\t<true/>\n" % k for k in keys)
                     + "</dict>\n")


def flood_dict_binary():
    return binary(dict.fromkeys(colliding_keys(DICTIONARY_HASH, FLOOD_KEYS), True))


def flood_key_table(xml):
    """200,000 keys that the old key tables put in one place, in dictionaries
    of 64 keys (so each is taken into the table)."""
    keys = colliding_keys(KEY_TABLE_HASH, FLOOD_KEYS)
    groups = [keys[i:i + 64] for i in range(0, len(keys), 64)]
    if not xml:
        return binary([dict.fromkeys(g, True) for g in groups])
    return plist_xml("<array>\n" + "".join(
        "<dict>" + "".join("<key>%s</key><true/>" % k for k in g) + "</dict>\n" for g in groups)
        + "</array>\n")


def flood_adds():
    keys = colliding_keys(DICTIONARY_HASH, FLOOD_KEYS)[:FLOOD_ADDS]
    return ("".join("Add :%s bool true\n" % k for k in keys) + "Save\n").encode()


def first_key(old_hash):
    return colliding_keys(old_hash, FLOOD_KEYS)[0]


# ---- big documents for the rows under a memory limit ----
HERE = os.path.dirname(os.path.abspath(__file__))


def deep_unclosed():
    return plist_xml("")[:-len("</plist>\n")] + b"<array>" * 10 ** 7


@functools.lru_cache(maxsize=None)
def library(tracks, binary_format):
    """The benchmark's media library of so many tracks, in either format."""
    maker = os.path.join(os.path.dirname(os.path.dirname(HERE)), "bench", "make_library_plist.py")
    out = tempfile.mkdtemp(prefix="plisted-attack-library-")
    try:
        path = os.path.join(out, "library.plist")
        subprocess.run([sys.executable, maker, path, "--tracks", str(tracks)]
                       + (["--binary"] if binary_format else []), check=True)
        with open(path, "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(out, ignore_errors=True)


def features_set(path):
    with open(path, "rb") as f:
        root = plistlib.load(f)
    if root.get("Features") != 7:
        return "Features is %r, not 7" % root.get("Features")
    return None


def holds_keys(count):
    def check(path):
        with open(path, "rb") as f:
            root = plistlib.load(f)
        got = len(root) if isinstance(root, dict) else None
        return None if got == count else "the saved file holds %s keys, not %d" % (got, count)
    return check


@dataclasses.dataclass
class Attack:
    name: str
    limit: str                # what stops it, for the table
    # The working file's bytes, or what makes them (called when the row runs).
    file: Union[bytes, Callable[[], bytes]]
    # The whole standard error expected ("{file}" stands for the file's path),
    # or a pattern it must match whole, or what makes either.
    stderr: Union[str, "re.Pattern", Callable[[], Union[str, "re.Pattern"]]]
    args: Union[list, Callable[[], list]] = dataclasses.field(default_factory=lambda: ["{file}"])
    files: dict = dataclasses.field(default_factory=dict)  # more files beside it: name -> bytes
    stdin: Union[bytes, Callable[[], bytes]] = b""
    status: int = 1
    # "unchanged", or a check of the file afterwards: the problem, or None.
    after: Union[str, Callable[[str], Optional[str]]] = "unchanged"
    seconds: float = 30.0     # bounds of one run: only a hang or a blow-up passes them
    mib: int = 1024
    # The run's address space is limited to this many KiB (ulimit -v).
    address_space_kib: Optional[int] = None
    env: dict = dataclasses.field(default_factory=dict)  # more environment variables


def made(value):
    """A field's value, made now when the row gives what makes it."""
    return value() if callable(value) else value


ATTACKS = [
    Attack("copy doubling, then Save", "2^31 written values", SMALL_DOC,
           stdin=(DOUBLING + "Save\n").encode(),
           stderr="Error Writing File: {file}: it would be written as " + TOO_MANY +
                  " (a container that several entries share is written out for each)\n"),
    Attack("copy doubling, then Print", "2^31 printed values", SMALL_DOC,
           stdin=(DOUBLING + "Print\n").encode(),
           stderr='Print: Entry, "", Would Print More Than 2147483648 Values\n'),
    Attack("copy doubling, then -x Print", "2^31 printed values", SMALL_DOC,
           args=["-x", "{file}"], stdin=(DOUBLING + "Print :\n").encode(),
           stderr='Print: Entry, ":", Would Print More Than 2147483648 Values\n'),
    # A mebibyte shared 2^25 times: few values, tens of terabytes of text.
    Attack("copy doubling of 1 MiB of data, then Save", "free space of the file system",
           SMALL_DOC, files={"blob.bin": bytes(range(256)) * 4096},
           stdin=("Import :blob blob.bin\n" + doubling(25) + "Save\n").encode(),
           stderr=re.compile(r"Error Writing File: \{file\}: it would take at least \d+ bytes, "
                             r"and its file system has \d+ free\n")),
    Attack("Copy to 10^6 missing components", "one walk of the path", SEED_DOC,
           stdin=("Copy :s " + DEEP_PATH + "\nSave\n").encode(), stderr="", status=0,
           after=deep_chain_saved, seconds=10.0),
    Attack("Add at 10^6 missing components", "one walk of the path", SEED_DOC,
           stdin=("Add " + DEEP_PATH + " string v\nSave\n").encode(), stderr="", status=0,
           after=deep_chain_saved, seconds=10.0),
    # Leaves referred to again and again are one value: the reading takes
    # memory and time in proportion to the file.
    Attack("binary: 1 MiB data referred to 60,000 times", "one value for all references",
           lambda: shared_leaf("data"), args=["-c", "Print :name", "{file}"], stderr="",
           status=0, seconds=5.0, mib=64),
    Attack("binary: 1 MiB string referred to 60,000 times", "one value for all references",
           lambda: shared_leaf("string"), args=["-c", "Print :name", "{file}"], stderr="",
           status=0, seconds=5.0, mib=64),
    Attack("binary: 1 MiB key of a dictionary referred to 60,000 times",
           "one value for all references", lambda: shared_leaf("key"),
           args=["-c", "Print :name", "{file}"], stderr="", status=0, seconds=5.0, mib=64),
    Attack("binary: 1 MiB data referred to 4,000,000 times, then Save",
           "free space of the file system", shared_leaf_everywhere, args=["-c", "Save", "{file}"],
           stderr=re.compile(r"Error Writing File: \{file\}: it would take at least \d+ bytes, "
                             r"and its file system has \d+ free\n"),
           seconds=20.0, mib=256),
    Attack("binary: a 63-byte string copied 40,000 times through a shared array",
           "64 bytes of copies per byte", short_copies, args=["-c", "Print", "{file}"],
           stderr=short_copies_refused, seconds=5.0, mib=64),
    # Keys that the old hashes gave one value, 200,000 of them: read in time
    # in proportion to their number.
    Attack("XML: 200,000 keys colliding in the old dictionary hash", "keyed hash",
           flood_dict_xml, args=lambda: ["-c", "Print :" + first_key(DICTIONARY_HASH), "{file}"],
           stderr="", status=0, seconds=5.0, mib=256),
    Attack("XML: 200,000 keys colliding in the old key-table hash", "keyed hash",
           lambda: flood_key_table(True),
           args=lambda: ["-c", "Print :0:" + first_key(KEY_TABLE_HASH), "{file}"], stderr="",
           status=0, seconds=5.0, mib=256),
    Attack("binary: 200,000 keys colliding in the old dictionary hash", "keyed hash",
           flood_dict_binary,
           args=lambda: ["-c", "Print :" + first_key(DICTIONARY_HASH), "{file}"], stderr="",
           status=0, seconds=5.0, mib=256),
    Attack("binary: 200,000 keys colliding in the old key-table hash", "keyed hash",
           lambda: flood_key_table(False),
           args=lambda: ["-c", "Print :0:" + first_key(KEY_TABLE_HASH), "{file}"], stderr="",
           status=0, seconds=5.0, mib=256),
    Attack("50,000 piped Adds of keys colliding in the old dictionary hash, then Save",
           "keyed hash", SEED_DOC, stdin=flood_adds, stderr="", status=0,
           after=holds_keys(FLOOD_ADDS + 1), seconds=5.0, mib=256),
    # Out of memory is a message; under a limit that one thread meets, a big
    # document is read and saved on one.
    Attack("XML: 10^7 unclosed <array>, 390 MiB of address space", "out of memory",
           deep_unclosed, args=["-c", "Print", "{file}"],
           stderr="Out of memory while reading {file}\n", address_space_kib=400000,
           seconds=10.0),
    Attack("XML: Set in a 33 MB library, 68 MiB of address space", "one thread under a limit",
           lambda: library(30000, False), args=["-c", "Set :Features 7", "{file}"], stderr="",
           status=0, after=features_set, address_space_kib=70000, seconds=20.0),
    Attack("binary: Set in a 3.7 MB library, 58 MiB of address space",
           "one thread under a limit", lambda: library(10000, True),
           args=["-c", "Set :Features 7", "{file}"], stderr="", status=0, after=features_set,
           address_space_kib=60000, seconds=20.0),
    Attack("XML: -x Print of a 33 MB library, 78 MiB of address space", "out of memory",
           lambda: library(30000, False), args=["-x", "-c", "Print", "{file}"],
           stderr="Out of memory while printing\n", address_space_kib=80000, seconds=20.0),
    Attack("XML: Set in a 33 MB library on 6 threads, 146 MiB of address space",
           "fallback to one thread", lambda: library(30000, False),
           args=["-c", "Set :Features 7", "{file}"], stderr="", status=0, after=features_set,
           address_space_kib=150000, env={"PLISTED_THREADS": "6"}, seconds=20.0),
]


@dataclasses.dataclass
class Result:
    status: Optional[int]
    stderr: str
    seconds: float
    peak_mib: float
    file_state: str
    problems: list


# GNU time reports a child's peak memory exactly; without it the peak is
# read from /proc while the program runs, which misses a run too short to
# be seen.
GNU_TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None


def peak_mib(pid):
    """The peak resident memory so far of pid and its children, from /proc
    (the rusage of a child started by fork and exec counts this script's
    memory too: it inherits its parent's peak)."""
    peak, pending = 0.0, [pid]
    while pending:
        p = pending.pop()
        try:
            with open("/proc/%d/status" % p) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]) / 1024.0)
            with open("/proc/%d/task/%d/children" % (p, p)) as f:
                pending += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return peak


def environment(attack):
    """The run's environment: this one's in UTC, and the row's own variables.
    Under a memory limit the number of threads is the program's choice unless
    the row makes it."""
    env = dict(os.environ, TZ="UTC")
    if attack.address_space_kib is not None:
        env.pop("PLISTED_THREADS", None)
    env.update(attack.env)
    return env


def execute(attack, plisted, work, path, scratch):
    """Runs the attack's command in work: its exit status, standard error,
    seconds, peak MiB and why it was killed (None when it was not)."""
    args = [a.replace("{file}", path) for a in made(attack.args)]
    command = [plisted] + args
    peak_file = os.path.join(scratch, "peak")
    if GNU_TIME:
        command = [GNU_TIME, "-f", "%M", "-o", peak_file] + command
    guard = 'ulimit -f %d; trap "" XFSZ; exec "$0" "$@"' % (FILE_LIMIT_MIB * 1024)
    if attack.address_space_kib is not None:
        guard = "ulimit -v %d; %s" % (attack.address_space_kib, guard)
    with open(os.path.join(scratch, "stdin"), "wb") as f:
        f.write(made(attack.stdin))
    with open(os.path.join(scratch, "stdin"), "rb") as stdin, \
            open(os.path.join(scratch, "stdout"), "wb") as stdout, \
            open(os.path.join(scratch, "stderr"), "w+b") as stderr:
        started = time.monotonic()
        child = subprocess.Popen(["bash", "-c", guard] + command, cwd=work,
                                 env=environment(attack), stdin=stdin, stdout=stdout,
                                 stderr=stderr, start_new_session=True)
        peak, killed = 0.0, None
        while child.poll() is None:
            peak = max(peak, peak_mib(child.pid))
            if killed is None and time.monotonic() - started > attack.seconds:
                killed = "killed after %.0f s" % attack.seconds
            elif killed is None and peak > attack.mib:
                killed = "killed past %d MiB" % attack.mib
            if killed is not None:
                os.killpg(child.pid, signal.SIGKILL)
            time.sleep(POLL_SECONDS)
        seconds = time.monotonic() - started
        stderr.seek(0)
        err = stderr.read().decode("utf-8", "replace")
    if GNU_TIME and os.path.exists(peak_file):
        with open(peak_file) as f:
            lines = f.read().split()
        if lines and lines[-1].isdigit():  # after "Command exited with ..." if any
            peak = max(peak, int(lines[-1]) / 1024.0)
    return child.returncode, err, seconds, peak, killed


def sanitized(plisted):
    """Whether the program was built with AddressSanitizer or ThreadSanitizer."""
    with open(plisted, "rb") as f:
        image = f.read()
    return b"__asan_init" in image or b"__tsan_init" in image


def run(attack, plisted):
    attack = dataclasses.replace(attack, file=made(attack.file), stderr=made(attack.stderr))
    work = tempfile.mkdtemp(prefix="plisted-attack-")
    scratch = tempfile.mkdtemp(prefix="plisted-attack-out-")
    try:
        path = os.path.join(work, "doc.plist")
        with open(path, "wb") as f:
            f.write(attack.file)
        for name, content in attack.files.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(content)
        before = sorted(os.listdir(work))
        status, err, seconds, peak, killed = execute(attack, plisted, work, path, scratch)

        problems = []
        if killed:
            problems.append(killed)
        shown = err.replace(path, "{file}")
        if isinstance(attack.stderr, str):
            if shown != attack.stderr:
                problems.append("standard error %r, not %r" % (shown[:300], attack.stderr[:300]))
        elif not attack.stderr.fullmatch(shown):
            problems.append("standard error %r does not match %r"
                            % (shown[:300], attack.stderr.pattern))
        if status != attack.status:
            problems.append("exit status %s, not %d" % (status, attack.status))
        if seconds > attack.seconds:
            problems.append("took %.1f s, more than %.0f s" % (seconds, attack.seconds))
        if peak > attack.mib:
            problems.append("peak %.0f MiB, more than %d MiB" % (peak, attack.mib))
        after = sorted(os.listdir(work))
        if after != before:
            problems.append("files beside it: %s" % [n for n in after if n not in before])
        if attack.after == "unchanged":
            with open(path, "rb") as f:
                same = f.read() == attack.file
            file_state = "untouched" if same else "CHANGED"
            if not same:
                problems.append("the file changed")
        else:
            problem = attack.after(path)
            file_state = "right" if problem is None else "WRONG"
            if problem is not None:
                problems.append(problem)
        return Result(status, shown, seconds, peak, file_state, problems)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(scratch, ignore_errors=True)


def table(rows):
    """Rows of cells as a table with a header rule, columns as wide as their cells."""
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    lines = []
    for n, r in enumerate(rows):
        lines.append("| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |")
        if n == 0:
            lines.append("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--plisted", required=True)
    ap.add_argument("--only", action="append", default=[], help="run only attacks named so")
    ap.add_argument("--skip", action="append", default=[], help="leave out attacks named so")
    a = ap.parse_args()
    plisted = os.path.abspath(a.plisted)
    scale = SANITIZED_SCALE if sanitized(plisted) else 1
    names = {x.name for x in ATTACKS}
    for n in a.only + a.skip:
        if n not in names:
            sys.exit("no attack is named %r (there are: %s)" % (n, "; ".join(sorted(names))))
    chosen = [x for x in ATTACKS if (not a.only or x.name in a.only) and x.name not in a.skip]

    rows = [["attack", "limit", "message", "status", "peak MiB", "seconds", "file", ""]]
    failures, failed, skipped = [], 0, 0
    for attack in chosen:
        if scale != 1 and attack.address_space_kib is not None:
            rows.append([attack.name, attack.limit, "(a sanitizer cannot run under a memory limit)",
                         "-", "-", "-", "-", "skipped"])
            skipped += 1
            continue
        r = run(dataclasses.replace(attack, seconds=attack.seconds * scale,
                                    mib=attack.mib * scale), plisted)
        message = r.stderr.strip().splitlines()[0] if r.stderr.strip() else "-"
        if len(message) > 110:
            message = message[:107] + "..."
        rows.append([attack.name, attack.limit, message, str(r.status), "%.1f" % r.peak_mib,
                     "%.2f" % r.seconds, r.file_state, "ok" if not r.problems else "FAIL"])
        failures += ["%s: %s" % (attack.name, p) for p in r.problems]
        failed += 1 if r.problems else 0
    print(table(rows))
    for f in failures:
        print(f)
    print("%d held, %d failed, %d skipped" % (len(chosen) - failed - skipped, failed, skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
