#!/usr/bin/env python3
"""Kills plisted with SIGKILL at random moments while it saves a large file.

Usage: kill_during_save.py PLISTED DIR [TRIES]

Makes a large property list in DIR, learns the bytes a finished save gives,
then, TRIES times, starts the same save and kills it after a random delay,
mostly between the end of the loading and the end of the save. After every try the file must hold either the
old bytes or the new bytes, whole. Stray temporary files of killed runs are
allowed until a later save finishes: after it none may remain. Prints one line
per failure and a summary; exit status 0 when all held.
"""
import os
import random
import signal
import subprocess
import sys
import time


def big_plist(entries, marker):
    parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n',
             "\t<key>Marker</key>\n\t<string>%s</string>\n" % marker]
    for i in range(entries):
        parts.append("\t<key>k%06d</key>\n\t<array>\n\t\t<string>value %d with some text</string>\n"
                     "\t\t<integer>%d</integer>\n\t</array>\n" % (i, i, i * 7))
    parts.append("</dict>\n</plist>\n")
    return "".join(parts).encode()


def strays(directory, name):
    return sorted(n for n in os.listdir(directory) if n.startswith("." + name + ".plisted-"))


def main():
    plisted, directory = sys.argv[1], sys.argv[2]
    tries = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    rng = random.Random(int(os.environ.get("KILL_SEED", "0")) or None)
    name = "big.plist"
    path = os.path.join(directory, name)
    old = big_plist(60000, "old")
    command = [plisted, path, "-c", "Set :Marker new"]

    def put_old():
        with open(path, "wb") as f:
            f.write(old)

    put_old()
    started = time.monotonic()
    subprocess.run([plisted, path, "-c", "Print :Marker"], stdout=subprocess.DEVNULL)
    loading = time.monotonic() - started
    started = time.monotonic()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    length = time.monotonic() - started
    if done.returncode != 0:
        print("the uninterrupted save failed: %s" % done.stderr.decode(errors="replace"))
        return 1
    with open(path, "rb") as f:
        new = f.read()
    if new == old or b"<string>new</string>" not in new:
        print("the uninterrupted save did not change the file as expected")
        return 1

    failures = 0
    seen = {"old": 0, "new": 0, "mid-save": 0}
    for attempt in range(tries):
        put_old()
        proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Most kills aim at the save, which follows the loading; some at any time.
        if attempt % 4 == 0:
            time.sleep(rng.uniform(0.0, 1.1) * length)
        else:
            time.sleep(rng.uniform(0.8 * loading, 1.1 * length))
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        if strays(directory, name):
            seen["mid-save"] += 1  # killed while its temporary file existed
        with open(path, "rb") as f:
            now = f.read()
        if now == old:
            seen["old"] += 1
        elif now == new:
            seen["new"] += 1
        else:
            failures += 1
            print("try %d: the file is neither the old nor the new one (%d bytes)" % (attempt, len(now)))

    put_old()
    finished = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if finished.returncode != 0:
        failures += 1
        print("the save after the kills failed: %s" % finished.stderr.decode(errors="replace"))
    left = strays(directory, name)
    if left:
        failures += 1
        print("stray temporary files after a finished save: %s" % ", ".join(left))
    print("%d tries: %d old, %d new (%d killed mid-save), %d broken; run takes %.2fs"
          % (tries, seen["old"], seen["new"], seen["mid-save"], failures, length))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
