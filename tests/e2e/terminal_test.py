#!/usr/bin/env python3
"""The prompt at a terminal: plisted runs on a pseudo-terminal, keys are typed
(tab, arrows, emacs bindings) and what appears is checked. Run by CTest when
plisted was built with line editing. Prints "N passed, N failed"."""
import argparse
import fcntl
import os
import plistlib
import pty
import resource
import select
import shutil
import signal
import struct
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "examples", "widget.plist")


class Session:
    def __init__(self, plisted, path, home, columns=None, env=None):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            if columns:  # room for a long question on one line
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
            os.environ["HOME"] = home
            os.environ["TERM"] = "xterm"
            os.environ["TZ"] = "UTC"
            os.environ["LSAN_OPTIONS"] = "suppressions=" + os.path.join(HERE, "libedit.supp")
            os.environ.update(env or {})
            os.execv(plisted, [plisted, path])
        self.raw = b""
        self.pos = 0

    def screen(self):
        """The text on the terminal so far: the line editor redraws the line
        with carriage returns and cursor moves, so the bytes are rendered."""
        lines, row, col = [""], 0, 0
        data, i = self.raw.decode("utf-8", "replace"), 0
        while i < len(data):
            c = data[i]
            if c == "\x1b" and i + 1 < len(data) and data[i + 1] == "[":
                j = i + 2
                while j < len(data) and not data[j].isalpha():
                    j += 1
                if j >= len(data):
                    break
                arg, op = data[i + 2:j], data[j]
                n = int(arg) if arg.isdigit() else 1
                if op == "G":
                    col = n - 1
                elif op == "C":
                    col += n
                elif op == "D":
                    col = max(0, col - n)
                elif op == "K":
                    lines[row] = lines[row][:col]
                i = j + 1
                continue
            if c == "\r":
                col = 0
            elif c == "\n":
                row += 1
                col = 0
                if row == len(lines):
                    lines.append("")
            elif c == "\b":
                col = max(0, col - 1)
            elif c >= " ":
                line = lines[row].ljust(col)
                lines[row] = line[:col] + c + line[col + 1:]
                col += 1
            i += 1
        return "\n".join(lines)

    def expect(self, text, timeout=5.0):
        end = time.time() + timeout
        while True:
            shown = self.screen()
            at = shown.find(text, self.pos)
            if at >= 0:
                self.pos = at + len(text)
                return
            left = end - time.time()
            if left <= 0:
                raise AssertionError("did not see %r; screen: %r" % (text, shown[-300:]))
            r, _, _ = select.select([self.fd], [], [], left)
            if r:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError("program ended before %r; screen: %r" % (text, shown[-300:]))
                self.raw += chunk

    def type(self, keys):
        time.sleep(0.2)  # let the editor take the terminal before keys arrive
        os.write(self.fd, keys.encode())

    def finish(self):
        return self.leave("Exit\r")

    def leave(self, keys):
        """Types keys after which the program must end; returns its exit
        status (minus the signal's number when a signal ended it), with all it
        wrote read into the screen."""
        self.type(keys)
        end = time.time() + 5
        while time.time() < end:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.drain()
                return os.waitstatus_to_exitcode(status)
            self.drain(0.02)
        os.kill(self.pid, 9)
        raise AssertionError("program did not exit; screen: %r" % self.screen()[-300:])

    def drain(self, timeout=0.0):
        """Reads what the program wrote, waiting at most timeout for it."""
        while select.select([self.fd], [], [], timeout)[0]:
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:
                return
            if not chunk:
                return
            self.raw += chunk
            timeout = 0.0


def case_completion(plisted, path, home):
    s = Session(plisted, path, home)
    s.expect("Command: ")
    s.type("Pr\t")
    s.expect("Print ")
    s.type(":It\t")
    s.expect("Items:")
    s.type("1:N\t")
    s.expect("Name ")
    s.type("\r")
    s.expect("Second")
    s.expect("Command: ")
    s.type("Add :New d\t")  # data, date, dict: the choices are listed
    s.expect("dict")
    s.type("ict\r")
    s.expect("Command: ")
    s.type("Exit\r")  # the Add is not saved: the first Exit only says so
    s.expect("There are unsaved changes")
    status = s.finish()
    assert status == 0, "exit status %d; screen: %r" % (status, s.screen()[-2000:])


def case_history_and_editing(plisted, path, home):
    s = Session(plisted, path, home)
    s.expect("Command: ")
    s.type("Print :Items:0:Name\r")
    s.expect("First")
    s.expect("Command: ")
    s.type("\x1b[A\r")  # up arrow recalls the last line
    s.expect("First")
    s.expect("Command: ")
    s.type("rint :Version\x01P\r")  # ctrl-a goes to the start of the line
    s.expect("1.0.1")
    s.expect("Command: ")
    status = s.finish()
    assert status == 0, "exit status %d; screen: %r" % (status, s.screen()[-2000:])
    history = os.path.join(home, ".plisted_history")
    with open(history, "rb") as f:
        assert b"Version" in f.read()
    assert os.stat(history).st_mode & 0o777 == 0o600, "history file is readable by others"
    # A new run finds the history of the last one.
    s = Session(plisted, path, home)
    s.expect("Command: ")
    s.type("\x1b[A\x1b[A\x1b[A\r")  # past Exit and Print :Version
    s.expect("First")
    status = s.finish()
    assert status == 0, "exit status %d; screen: %r" % (status, s.screen()[-2000:])


def case_parse_failure_sets_status(plisted, path, home):
    s = Session(plisted, path, home)
    s.expect("Command: ")
    s.type("Frobnicate\r")
    s.expect("Unrecognized Command")
    s.expect("Command: ")
    s.type("\r")  # an empty line is no failure, and the loop goes on
    s.expect("Command: ")
    status = s.finish()
    assert status == 1, "exit status %d; screen: %r" % (status, s.screen()[-2000:])


def case_characters_beyond_ascii_are_typed_in_any_locale(plisted, path, home):
    # The text of a command is UTF-8 whatever the locale says: in the C
    # locale as well, nothing typed is dropped.
    for number, locale in enumerate(("C", "C.UTF-8", "POSIX")):
        s = Session(plisted, path, home, env={"LC_ALL": locale})
        s.expect("Command: ")
        key, value = "Caf\u00e9%d" % number, "na\u00efve \u65e5\u672c"
        s.type("Add :%s string %s\r" % (key, value))
        s.expect("Command: ")
        s.type("Print :%s\r" % key)
        s.expect(value)
        s.expect("Command: ")
        s.type("Save\r")
        s.expect("Command: ")
        status = s.finish()
        assert status == 0, "exit status %d; screen: %r" % (status, s.screen()[-2000:])
        with open(path, "rb") as f:
            saved = plistlib.load(f)
        assert saved.get(key) == value, "%s: saved %r" % (locale, saved.get(key))


def case_no_home(plisted, path, home):
    s = Session(plisted, path, os.path.join(home, "missing"))
    s.expect("Command: ")
    s.type("Print :Name\r")
    s.expect("Widget")
    status = s.finish()
    assert status == 0, "exit status %d; screen: %r" % (status, s.screen()[-2000:])

UNSAVED = "There are unsaved changes: Save keeps them; Exit again leaves without them."
HINT = "(Exit or Ctrl-D leaves.)"
CTRL_C, CTRL_D = "\x03", "\x04"


def example_bytes():
    with open(EXAMPLE, "rb") as f:
        return f.read()


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def case_unsaved_changes_need_a_second_exit(plisted, path, home):
    # Each way to leave, twice: the first gives the notice, the second leaves.
    for first, second in [("Exit\r", "Exit\r"), (CTRL_D, CTRL_D), ("Quit\r", CTRL_D),
                          (CTRL_D, "Bye\r")]:
        s = Session(plisted, path, home)
        s.expect("Command: ")
        s.type("Add :X string y\r")
        s.expect("Command: ")
        s.type(first)
        s.expect(UNSAVED + "\nCommand: ")
        status = s.leave(second)
        where = "%r then %r; screen: %r" % (first, second, s.screen()[-2000:])
        assert status == 0, "exit status %d after %s" % (status, where)
        assert s.screen().count(UNSAVED) == 1, "notice not given once: " + where
        assert read_file(path) == example_bytes(), "file was written: " + where


def case_notice_starts_over_after_another_command(plisted, path, home):
    # Lines typed one by one; the program must have left after the last.
    sessions = [
        # lines, notices given, exit status, the file afterwards holds :X
        (["Print :Name", "Exit"], 0, 0, False),  # no changes: Exit leaves at once
        (["Add :X string y", "Exit", "Save", "Exit"], 1, 0, True),
        (["Add :X string y", "Save", "Exit"], 0, 0, True),
        (["Add :X string y", "Revert", "Exit"], 0, 0, False),
        (["Add :X string y", "Exit", "Add :Y string z", "Exit", "Exit"], 2, 0, False),
        (["Add :X string y", "Exit", "Print :Name", "Exit", "Exit"], 2, 0, False),
        (["Add :X string y", "Exit", "Frobnicate", "Exit", "Exit"], 2, 1, False),
        (["Add :X string y", "Exit", "", "Exit"], 1, 0, False),  # an empty line is no command
    ]
    for lines, notices, want_status, saved in sessions:
        shutil.copyfile(EXAMPLE, path)
        s = Session(plisted, path, home)
        for line in lines[:-1]:
            s.expect("Command: ")
            s.type(line + "\r")
        s.expect("Command: ")
        status = s.leave(lines[-1] + "\r")
        where = "%r; screen: %r" % (lines, s.screen()[-2000:])
        assert status == want_status, "exit status %d after %s" % (status, where)
        assert s.screen().count(UNSAVED) == notices, "wrong number of notices: " + where
        assert (b"<key>X</key>" in read_file(path)) == saved, "file saved wrongly: " + where


def case_ctrl_c_cancels_the_line(plisted, path, home):
    s = Session(plisted, path, home)
    s.expect("Command: ")
    s.type("Set :Name Gone\x02\x02")  # the cursor back inside the line
    s.type(CTRL_C)
    s.expect("Set :Name Gone^C\nCommand: ")
    s.type("Print :Name\r")  # not set, and the program is still running
    s.expect("Widget\nCommand: ")
    s.type("\x1b[A\x1b[A\r")  # the history holds Print, and nothing before it
    s.expect("Widget\nCommand: ")
    status = s.finish()
    screen = s.screen()
    assert status == 0, "exit status %d; screen: %r" % (status, screen[-2000:])
    assert HINT not in screen, "hint after a line was cancelled: %r" % screen[-2000:]
    assert UNSAVED not in screen, "the cancelled Set changed the document: %r" % screen[-2000:]
    with open(os.path.join(home, ".plisted_history"), "rb") as f:
        assert b"Gone" not in f.read(), "the cancelled line is in the history"
    assert read_file(path) == example_bytes(), "file was written"


def case_ctrl_c_at_an_empty_prompt(plisted, path, home):
    # The hint, also after the notice, which stays in force; no status change.
    s = Session(plisted, path, home)
    s.expect("Command: ")
    s.type(CTRL_C)
    s.expect("^C\n" + HINT + "\nCommand: ")
    s.type("Add :X string y\r")
    s.expect("Command: ")
    s.type("Exit\r")
    s.expect(UNSAVED + "\nCommand: ")
    s.type(CTRL_C)
    s.expect("^C\n" + HINT + "\nCommand: ")
    status = s.finish()
    assert status == 0, "exit status %d; screen: %r" % (status, s.screen()[-2000:])
    assert s.screen().count(UNSAVED) == 1, "notice again: %r" % s.screen()[-2000:]
    assert read_file(path) == example_bytes(), "file was written"


def case_ctrl_c_while_a_command_runs_ends_the_program(plisted, path, home):
    # Print a string bigger than the terminal takes in while nobody reads it:
    # the command waits, and Ctrl-C takes its usual effect. The terminal was
    # given back before the command ran.
    with open(path, "wb") as f:
        plistlib.dump({"Big": "x" * (1 << 21)}, f)
    s = Session(plisted, path, home)
    s.expect("Command: ")
    s.type("Print :Big\r")
    s.expect("x" * 64)  # the command runs; the rest of its output is left unread
    time.sleep(0.3)
    status = s.leave(CTRL_C)
    assert status == -signal.SIGINT, "exit status %d; screen: %r" % (status, s.screen()[-300:])
    lflag = termios.tcgetattr(s.fd)[3]
    assert lflag & termios.ECHO and lflag & termios.ICANON, "terminal left in the editor's mode"


def case_ending_signal_at_the_prompt_restores_the_terminal(plisted, path, home):
    # SIGQUIT's default action would leave a core file behind.
    resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))
    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        s = Session(plisted, path, home)
        s.expect("Command: ")
        s.type("Pri")
        time.sleep(0.2)
        assert not termios.tcgetattr(s.fd)[3] & termios.ECHO, "the editor did not take the terminal"
        os.kill(s.pid, number)
        status = s.leave("")
        assert status == -number, "exit status %d after signal %d" % (status, number)
        lflag = termios.tcgetattr(s.fd)[3]
        assert lflag & termios.ECHO and lflag & termios.ICANON, \
            "terminal left in the editor's mode after signal %d" % number


def changed_on_disk(plisted, path, home, answer):
    """Loads, edits, lets another program rewrite the file, saves and answers
    the question; returns the session and the other program's bytes."""
    s = Session(plisted, path, home, columns=200)
    s.expect("Command: ")
    s.type("Set :Name Gadget\r")
    s.expect("Command: ")
    with open(path, "rb") as f:
        theirs = f.read().replace(b"<string>Widget</string>", b"<string>Their widget</string>")
    time.sleep(0.05)
    with open(path, "wb") as f:
        f.write(theirs)
    s.type("Save\r")
    s.expect(path + " changed on disk since it was loaded. Save over it? (y/n) ")
    s.type(answer + "\r")
    s.expect("Command: ")
    return s, theirs


def case_changed_on_disk_saved_over_after_yes(plisted, path, home):
    s, _ = changed_on_disk(plisted, path, home, "y")
    with open(path, "rb") as f:
        name = plistlib.load(f)["Name"]
    assert name == "Gadget", "the file holds Name %r after y" % name
    s.type("Save\r")  # this run saved it last: no question now
    s.expect("Saving...")
    s.expect("Command: ")
    status = s.finish()
    assert s.screen().count("Save over it?") == 1, "asked again; screen: %r" % s.screen()[-2000:]
    assert status == 0, "exit status %d; screen: %r" % (status, s.screen()[-2000:])


def case_changed_on_disk_kept_after_no(plisted, path, home):
    s, theirs = changed_on_disk(plisted, path, home, "n")
    with open(path, "rb") as f:
        assert f.read() == theirs, "the other program's file was not kept after n"
    s.finish()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--plisted", required=True)
    a = ap.parse_args()
    passed = failed = 0
    for name, fn in sorted((n, f) for n, f in globals().items() if n.startswith("case_")):
        tmp = tempfile.mkdtemp(prefix="plisted-tty-")
        try:
            path = os.path.join(tmp, "widget.plist")
            shutil.copyfile(EXAMPLE, path)
            fn(os.path.abspath(a.plisted), path, tmp)
            passed += 1
        except AssertionError as e:
            failed += 1
            print("FAIL %s: %s" % (name, e))
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
