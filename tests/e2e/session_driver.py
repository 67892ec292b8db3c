#!/usr/bin/env python3
"""Runs plisted with its input and output through pipes and does steps while
it runs, so a test can act at a known moment of a run.

Usage: session_driver.py [--drop] STEP... -- PLISTED ARGS...

Steps, in order:
  > LINE   wait until plisted shows a prompt for a line not yet typed, type LINE
  | CMD    wait for that prompt too (plisted idle, everything typed done), then
           run CMD with the shell
  ! CMD    run CMD with the shell now
  & CMD    start CMD with the shell in the background; waited for at the end
  ~        wait until plisted's unread output fills a page (more than a short
           note such as "Saving..."): a batch whose long output nobody reads
           stops there, loaded and not yet at its closing save

Shell commands run in the current directory with PLISTED set to the
program's path; their output goes to this script's output. After the last
step, plisted's input is closed and the rest of its output read. plisted's
standard output is copied to this script's (--drop: thrown away); its
standard error is this script's. Exits with plisted's status (128 + N when
signal N ended it).
"""
import fcntl
import os
import select
import subprocess
import sys
import termios
import time

PROMPT = b"Command: "
PAGE = 4096
WAIT = 60.0


def unread(fd):
    """How many bytes wait in the pipe fd."""
    count = bytearray(4)
    fcntl.ioctl(fd, termios.FIONREAD, count)
    return int.from_bytes(count, sys.byteorder)


def main():
    args = sys.argv[1:]
    drop = args[:1] == ["--drop"]
    if drop:
        args = args[1:]
    split = args.index("--")
    steps, command = args[:split], args[split + 1:]
    env = dict(os.environ, PLISTED=command[0])
    proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    out = proc.stdout.fileno()
    seen = bytearray()
    typed = 0
    background = []

    def take(timeout):
        """Reads what plisted wrote within timeout; False at its end."""
        ready, _, _ = select.select([out], [], [], timeout)
        if not ready:
            return True
        chunk = os.read(out, 65536)
        if not chunk:
            return False
        seen.extend(chunk)
        if not drop:
            sys.stdout.buffer.write(chunk)
            sys.stdout.flush()
        return True

    def fail(why):
        sys.stderr.write("session_driver: %s\n" % why)
        proc.kill()
        proc.wait()
        sys.exit(99)

    def await_prompt():
        end = time.monotonic() + WAIT
        while seen.count(PROMPT) <= typed:
            if time.monotonic() > end:
                fail("no prompt after %d lines" % typed)
            if not take(0.1):
                fail("plisted ended before its prompt after %d lines" % typed)

    for step in steps:
        kind, text = step[:1], step[2:]
        if kind == ">":
            await_prompt()
            proc.stdin.write(text.encode() + b"\n")
            proc.stdin.flush()
            typed += 1
        elif kind == "|":
            await_prompt()
            subprocess.run(text, shell=True, env=env)
        elif kind == "!":
            subprocess.run(text, shell=True, env=env)
        elif kind == "&":
            background.append(subprocess.Popen(text, shell=True, env=env))
        elif kind == "~":
            end = time.monotonic() + WAIT
            while unread(out) < PAGE:
                if proc.poll() is not None or time.monotonic() > end:
                    fail("plisted wrote no page of output")
                time.sleep(0.005)
        else:
            fail("unknown step %r" % step)
    try:
        proc.stdin.close()
    except BrokenPipeError:
        pass
    while take(None):
        pass
    for job in background:
        job.wait()
    status = proc.wait()
    return 128 - status if status < 0 else status


if __name__ == "__main__":
    sys.exit(main())
