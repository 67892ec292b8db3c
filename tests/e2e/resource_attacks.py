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
bounds SANITIZED_SCALE times wider. Exit status 0 when every row held.

A new attack is one more Attack(...) in ATTACKS.
"""
import argparse
import dataclasses
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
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


@dataclasses.dataclass
class Attack:
    name: str
    limit: str                # what stops it, for the table
    file: bytes               # the working file's bytes
    # The whole standard error expected ("{file}" stands for the file's path),
    # or a pattern it must match whole.
    stderr: Union[str, "re.Pattern"]
    args: list = dataclasses.field(default_factory=lambda: ["{file}"])
    files: dict = dataclasses.field(default_factory=dict)  # more files beside it: name -> bytes
    stdin: bytes = b""
    status: int = 1
    # "unchanged", or a check of the file afterwards: the problem, or None.
    after: Union[str, Callable[[str], Optional[str]]] = "unchanged"
    seconds: float = 30.0     # bounds of one run: only a hang or a blow-up passes them
    mib: int = 1024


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


def execute(attack, plisted, work, path, scratch):
    """Runs the attack's command in work: its exit status, standard error,
    seconds, peak MiB and why it was killed (None when it was not)."""
    args = [a.replace("{file}", path) for a in attack.args]
    command = [plisted] + args
    peak_file = os.path.join(scratch, "peak")
    if GNU_TIME:
        command = [GNU_TIME, "-f", "%M", "-o", peak_file] + command
    guard = 'ulimit -f %d; trap "" XFSZ; exec "$0" "$@"' % (FILE_LIMIT_MIB * 1024)
    with open(os.path.join(scratch, "stdin"), "wb") as f:
        f.write(attack.stdin)
    with open(os.path.join(scratch, "stdin"), "rb") as stdin, \
            open(os.path.join(scratch, "stdout"), "wb") as stdout, \
            open(os.path.join(scratch, "stderr"), "w+b") as stderr:
        started = time.monotonic()
        child = subprocess.Popen(["bash", "-c", guard] + command, cwd=work,
                                 env=dict(os.environ, TZ="UTC"), stdin=stdin, stdout=stdout,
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
    failures, failed = [], 0
    for attack in chosen:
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
    print("%d held, %d failed" % (len(chosen) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
