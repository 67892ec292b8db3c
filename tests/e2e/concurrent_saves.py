#!/usr/bin/env python3
"""Batch runs on one file at the same time take turns on its lock, and none
loses another's change.

Usage: concurrent_saves.py --plisted PLISTED [--rounds N]

- 20 runs `plisted -c "Add :K<i> string v" conc.plist`, for a few rounds
  (let go at once, or started a few milliseconds apart), and so with
  conc.plist not existing at the start: every run succeeds and all 20 keys
  are in the file afterwards.
- 20 runs that save twice (`-c "Add :A<i> ..." -c Save -c "Add :B<i> ..."`):
  all 40 keys, so a run keeps the lock of the file its Save made.
- 20 runs started while flock(1) holds the file: none ends while the holder
  lives; once it is killed, all succeed and all keys are there.
- 5 runs with PLISTED_LOCK_WAIT=1 while flock(1) holds the file: they wait,
  then each fails with status 1 and the lock message, and the file is
  untouched.
Prints one line per failure and "N passed, N failed".
"""
import argparse
import contextlib
import os
import plistlib
import subprocess
import sys
import tempfile
import time

NAME = "conc.plist"
RUNS = 20
START = ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n'
         '\t<key>Keep</key>\n\t<string>me</string>\n</dict>\n</plist>\n').encode()


class Runs:
    """Batch runs on NAME in directory, started together."""

    def __init__(self, plisted, directory, commands_of, env=None, gate=None, stagger=0.0):
        self.procs = []
        for i in range(RUNS if callable(commands_of) else len(commands_of)):
            time.sleep(stagger)
            commands = commands_of(i) if callable(commands_of) else commands_of[i]
            argv = [plisted, NAME] + [w for c in commands for w in ("-c", c)]
            if gate:  # every run waits for the gate, held until all are started
                argv = ["flock", "-s", "-o", gate] + argv
            self.procs.append(subprocess.Popen(
                argv, cwd=directory, env=dict(os.environ, **(env or {})),
                stdout=subprocess.PIPE, stderr=subprocess.PIPE))

    def running(self):
        return sum(1 for p in self.procs if p.poll() is None)

    def finish(self, timeout=120):
        """[(status, stdout, stderr)] of every run."""
        results = []
        for p in self.procs:
            try:
                out, err = p.communicate(timeout=timeout)
            except subprocess.TimeoutExpired:
                p.kill()
                out, err = p.communicate()
            results.append((p.returncode, out.decode(errors="replace"),
                            err.decode(errors="replace")))
        return results


def is_locked(path):
    return subprocess.run(["flock", "-n", path, "true"]).returncode != 0


@contextlib.contextmanager
def holding(path):
    """Within: flock(1) holds the lock of path and does not let go by itself."""
    holder = subprocess.Popen(["flock", "-F", path, "sleep", "60"])
    try:
        for _ in range(1000):
            if is_locked(path):
                break
            time.sleep(0.01)
        yield
    finally:
        holder.kill()
        holder.wait()


def fresh(directory):
    """The file's path, holding START."""
    path = os.path.join(directory, NAME)
    with open(path, "wb") as f:
        f.write(START)
    return path


def problems_of(results, directory, keys):
    """What went wrong: a run that failed, a key that is missing, a stray file."""
    found = []
    for i, (status, _, err) in enumerate(results):
        if status != 0 or err:
            found.append("run %d: status %d, standard error %r" % (i, status, err))
    path = os.path.join(directory, NAME)
    try:
        with open(path, "rb") as f:
            tree = plistlib.load(f)
    except Exception as e:  # noqa: BLE001 - any failure to read is a finding
        return found + ["the file cannot be read: %s" % e]
    missing = [k for k in keys if k not in tree]
    if missing:
        found.append("%d of %d keys missing: %s" % (len(missing), len(keys), " ".join(missing)))
    left = [n for n in os.listdir(directory) if n.startswith("." + NAME + ".plisted-")]
    if left:
        found.append("stray files: %s" % left)
    return found


def together(plisted, directory, commands_of, staggered, exists=True):
    """The runs' results. Unless staggered, the runs start behind a gate held
    until all have started and go together, all waiting on the first file;
    staggered, they start a few milliseconds apart, so that later ones open
    the file that an earlier one's save put in its place."""
    path = fresh(directory)
    if not exists:
        os.unlink(path)
    if staggered:
        return Runs(plisted, directory, commands_of, stagger=0.004).finish()
    gate = os.path.join(directory, "gate")
    with holding(gate):
        runs = Runs(plisted, directory, commands_of, gate=gate)
        time.sleep(0.2)
    return runs.finish()


def rounds_of(plisted, directory, rounds, commands_of, keys, exists=True, stdout=None):
    """Problems of rounds of runs, together and staggered in turn."""
    found = []
    for r in range(rounds):
        staggered = r % 2 == 1
        results = together(plisted, directory, commands_of, staggered, exists)
        problems = problems_of(results, directory, keys)
        if stdout is not None:
            problems += ["run %d printed %r" % (i, out) for i, (_, out, _) in enumerate(results)
                         if out != stdout]
        found += ["round %d%s: %s" % (r, " (staggered)" if staggered else "", p)
                  for p in problems]
    return found


def case_all_keys(plisted, directory, rounds):
    return rounds_of(plisted, directory, rounds, lambda i: ["Add :K%d string v" % i],
                     ["Keep"] + ["K%d" % i for i in range(RUNS)], stdout="")


def case_no_file_at_first(plisted, directory, rounds):
    return rounds_of(plisted, directory, rounds, lambda i: ["Add :K%d string v" % i],
                     ["K%d" % i for i in range(RUNS)], exists=False)


def case_two_saves_each(plisted, directory, rounds):
    return rounds_of(plisted, directory, rounds,
                     lambda i: ["Add :A%d string v" % i, "Save", "Add :B%d string v" % i],
                     ["A%d" % i for i in range(RUNS)] + ["B%d" % i for i in range(RUNS)],
                     stdout="Saving...\n")


def case_holder_killed(plisted, directory, rounds):
    with holding(fresh(directory)):
        runs = Runs(plisted, directory, lambda i: ["Add :K%d string v" % i])
        time.sleep(1.0)
        ended = RUNS - runs.running()
    found = ["%d runs ended while another held the lock" % ended] if ended else []
    return found + problems_of(runs.finish(), directory, ["Keep"] + ["K%d" % i for i in range(RUNS)])


def case_gives_up(plisted, directory, rounds):
    path = fresh(directory)
    with holding(path):
        runs = Runs(plisted, directory, [["Add :K%d string v" % i] for i in range(5)],
                    env={"PLISTED_LOCK_WAIT": "1"})
        time.sleep(0.5)
        early = 5 - runs.running()
        results = runs.finish()
    found = ["%d runs did not wait" % early] if early else []
    want = (1, "Error Reading File: %s\n" % NAME,
            "%s: another run is editing it; gave up after 1 s\n" % NAME)
    found += ["run %d gave %r, expected %r" % (i, r, want) for i, r in enumerate(results)
              if r != want]
    with open(path, "rb") as f:
        if f.read() != START:
            found.append("the file changed")
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--plisted", required=True)
    ap.add_argument("--rounds", type=int, default=4,
                    help="rounds of runs, let go at once and staggered in turn")
    a = ap.parse_args()
    plisted = os.path.abspath(a.plisted)
    passed = failed = 0
    for name, fn in sorted((n, f) for n, f in globals().items() if n.startswith("case_")):
        with tempfile.TemporaryDirectory(prefix="plisted-conc-") as directory:
            found = fn(plisted, directory, a.rounds)
        if found:
            failed += 1
            print("FAIL %s:\n  %s" % (name, "\n  ".join(found)))
        else:
            passed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
