#!/usr/bin/env python3
"""Interrupts plisted at random moments of a large save (about 20 MB) with
SIGKILL, SIGINT, SIGTERM and SIGHUP, on both ways a save goes: a temporary
file renamed over the file, and in place through a journal, which a second
hard link to the file forces; each on one thread and on four.

Usage: interrupt_save.py --plisted PLISTED [--tries N] [--seed S]
By default 64 tries (four for each way, thread count and signal), or fewer
on a slow build (a sanitizer's): tries stop after 20 s once each kind had
one. --tries N (or INTERRUPT_TRIES=N) makes exactly N, for a long run;
--seed (or KILL_SEED) repeats a run's moments.

After every try the file (under both names, when it has two) must hold the
old bytes or the new bytes, whole, and still be one file. After SIGINT,
SIGTERM or SIGHUP the process must have ended by that signal, with no
temporary file or journal left: those are sent to a run that reads its
commands from a pipe and, once it saved, waits for more, so it never ends
by itself. After SIGKILL a journal may be left and the
file broken; one more run (-c "Print :Marker") must then leave the old or the
new bytes and no temporary file or journal; it finishes an interrupted save
(giving the new bytes) and then says "<path>: finished a save that was
interrupted". Prints one line per failure (the first 30) and a summary;
exit status 0 when all held.
"""
import argparse
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kill_during_save import big_plist  # noqa: E402

NAME = "big.plist"
ALIAS = "alias.plist"
SIGNALS = (signal.SIGKILL, signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
WAYS = ("rename", "in place")
THREADS = ("1", "4")
LOAD = ["-c", "Print :Marker"]
KILLED = ["-c", "Set :Marker new"]
# Saves when KILLED does, typed on standard input, then waits for the next
# line, which never comes: only the signal can end it, whenever it comes
# however busy the machine is.
CAUGHT = b"Set :Marker new\nSave\n"
BUDGET = 20.0  # seconds of tries by default, once every kind had one


def leftovers(directory):
    return sorted(n for n in os.listdir(directory) if n.startswith("." + NAME + ".plisted-"))


class Bench:
    """One directory for one way of saving: the file, and its second name
    when the save must go in place."""

    def __init__(self, root, way, old):
        self.dir = os.path.join(root, way.replace(" ", "-"))
        os.mkdir(self.dir)
        self.path = os.path.join(self.dir, NAME)
        self.alias = os.path.join(self.dir, ALIAS) if way == "in place" else None
        self.old = old

    def reset(self):
        for n in leftovers(self.dir) + [NAME, ALIAS]:
            if os.path.lexists(os.path.join(self.dir, n)):
                os.unlink(os.path.join(self.dir, n))
        with open(self.path, "wb") as f:
            f.write(self.old)
        if self.alias:
            os.link(self.path, self.alias)
        self.inode = os.stat(self.path).st_ino

    def content(self):
        """The file's bytes, and what is wrong with its names (or None)."""
        with open(self.path, "rb") as f:
            now = f.read()
        if not self.alias:
            return now, None
        st = os.stat(self.path)
        if st.st_ino != self.inode or not os.path.samefile(self.path, self.alias):
            return now, "the hard link was separated"
        return now, None


def run(command, env):
    return subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--plisted", required=True)
    ap.add_argument("--tries", type=int, default=int(os.environ.get("INTERRUPT_TRIES", "0")),
                    help="exactly this many tries (default: 64, fewer on a slow build)")
    ap.add_argument("--seed", type=int, default=int(os.environ.get("KILL_SEED", "0")) or None)
    a = ap.parse_args()
    seed = a.seed if a.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    plisted = os.path.abspath(a.plisted)
    failures = []

    def fail(text):
        failures.append(text)
        if len(failures) <= 30:
            print(text)

    with tempfile.TemporaryDirectory(prefix="plisted-interrupt-") as root:
        old = big_plist(180000, "old")
        benches = {way: Bench(root, way, old) for way in WAYS}
        new = None
        timing = {}  # (way, threads) -> seconds to load, and to load, save and end
        for way in WAYS:
            bench = benches[way]
            for threads in THREADS:
                env = dict(os.environ, PLISTED_THREADS=threads)
                took, trouble = {}, None
                for what, command in (("load", LOAD), ("run", KILLED)):
                    runs = []
                    for _ in range(2):
                        bench.reset()
                        started = time.monotonic()
                        done = run([plisted, bench.path] + command, env)
                        runs.append(time.monotonic() - started)
                        if what == "load":
                            continue
                        got, wrong = bench.content()
                        new = new or got
                        if done.returncode != 0 or wrong or got != new or got == old:
                            trouble = "status %d, %s %s" % (
                                done.returncode, wrong or "content",
                                done.stderr.decode(errors="replace").strip())
                    took[what] = sum(runs) / len(runs)
                timing[way, threads] = took
                if trouble:
                    fail("%s on %s threads: the uninterrupted save failed: %s"
                         % (way, threads, trouble))

        combos = [(w, t, s) for w in WAYS for t in THREADS for s in SIGNALS]
        seen = {"old": 0, "new": 0, "finished": 0, "ended first": 0}
        tries = a.tries or 64
        began = time.monotonic()
        for attempt in range(tries):
            if not a.tries and attempt >= len(combos) and time.monotonic() - began > BUDGET:
                tries = attempt
                break
            way, threads, sig = combos[attempt % len(combos)]
            bench = benches[way]
            took = timing[way, threads]
            label = "try %d (%s, %s threads, %s)" % (attempt, way, threads, sig.name)
            env = dict(os.environ, PLISTED_THREADS=threads)
            bench.reset()
            # A caught signal must end the run whenever it comes, and the run
            # waits for it; SIGKILL may come at any moment, also at the end.
            end = took["run"] * (1.1 if sig == signal.SIGKILL else 1.5)
            # Most signals aim at the save, which follows the loading; some at any time.
            if attempt % 4 == 0:
                delay = rng.uniform(0.0, end)
            else:
                delay = rng.uniform(0.8 * took["load"], end)
            if sig == signal.SIGKILL:
                proc = subprocess.Popen([plisted, bench.path] + KILLED, env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            else:
                proc = subprocess.Popen([plisted, bench.path], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                proc.stdin.write(CAUGHT)
                proc.stdin.flush()
            time.sleep(delay)
            ended_first = proc.poll() is not None
            if not ended_first:
                proc.send_signal(sig)
            try:
                # Closing its input lets a run that missed the signal end.
                proc.communicate(timeout=60)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.communicate()
            status = proc.returncode
            if ended_first:
                seen["ended first"] += 1
                if status != 0:
                    fail("%s: the run failed by itself (status %d)" % (label, status))
            elif sig != signal.SIGKILL and status != -sig:
                fail("%s: the run ended with status %d, not by the signal" % (label, status))
            now, trouble = bench.content()
            if trouble:
                fail("%s: %s" % (label, trouble))
            if sig == signal.SIGKILL:
                journal = os.path.exists(os.path.join(bench.dir, "." + NAME + ".plisted-journal"))
                if now not in (old, new) and not journal:
                    fail("%s: the file is neither old nor new (%d bytes) and no journal is left"
                         % (label, len(now)))
                after = run([plisted, bench.path, "-c", "Print :Marker"], env)
                finished = "%s: finished a save that was interrupted\n" % bench.path
                err = after.stderr.decode(errors="replace")
                was = now
                now, trouble = bench.content()
                if trouble:
                    fail("%s: after the next run, %s" % (label, trouble))
                if after.returncode != 0 or err not in ("", finished):
                    fail("%s: the next run gave status %d, standard error %r"
                         % (label, after.returncode, err))
                elif err:
                    seen["finished"] += 1
                    if now != new:
                        fail("%s: the next run said it finished a save, but the file is not new"
                             % label)
                elif was not in (old, new):
                    fail("%s: the next run mended the file without saying so" % label)
                marker = b"new\n" if now == new else b"old\n"
                if after.returncode == 0 and after.stdout != marker:
                    fail("%s: the next run printed %r, the file holds %r" % (label, after.stdout,
                                                                            marker))
            if now == old:
                seen["old"] += 1
            elif now == new:
                seen["new"] += 1
            else:
                fail("%s: the file is neither the old nor the new one (%d bytes)" % (label, len(now)))
            left = leftovers(bench.dir)
            if left:
                fail("%s: left behind: %s" % (label, ", ".join(left)))

    print("%d tries (seed %d): %d old, %d new, %d finished by the next run, %d done before "
          "the signal; %d failures; a save takes %s"
          % (tries, seed, seen["old"], seen["new"], seen["finished"], seen["ended first"],
             len(failures), ", ".join("%.2fs (%s, %s threads)" % (timing[k]["run"], k[0], k[1])
                                      for k in sorted(timing))))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
