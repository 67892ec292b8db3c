"""A prompt fed from a pipe or a file leaves at the first Exit (or at the end
of input) even with unsaved changes, and Ctrl-C's signal ends it as it always
did: the second Exit and the cancelled line belong to a terminal only."""
import sys

from _edit_fixtures import BASE_XML

PROMPT = "Command: "

# Runs the program with a pipe on standard input that stays open, sends
# SIGINT once the prompt is shown, and says how the program ended. Were the
# signal caught, the program would go on reading: the pipe is closed after a
# while, so it then ends by itself and the status says so.
SEND_SIGINT = [sys.executable, "-c", """
import signal, subprocess, sys, time
program = subprocess.Popen(sys.argv[1:], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
program.stdout.read(len(b"Command: "))
program.send_signal(signal.SIGINT)
time.sleep(0.5)
program.stdin.close()
status = program.wait()
print("ended by SIGINT" if status == -signal.SIGINT else "exit status %d" % status)
"""]


def piped(name, stdin, stdout):
    return dict(name=name, file_text=BASE_XML, args=["{file}"], stdin=stdin, stdout=stdout,
                stderr="", status=0, after="unchanged")


CASES = [
    # The Print after the Exit is never read.
    piped("%s with unsaved changes leaves at once" % word,
          "Add :X string y\n%s\nPrint :Name\n" % word, PROMPT * 2)
    for word in ("Exit", "Quit", "Bye")
] + [
    piped("the end of input with unsaved changes leaves at once", "Add :X string y\n", PROMPT * 2),
    piped("the end of input in the middle of a line with unsaved changes leaves at once",
          "Set :Name x\nPrint", PROMPT * 2),
    dict(name="SIGINT at a piped prompt ends the program", file_text=BASE_XML,
         prefix=SEND_SIGINT, args=["{file}"], stdout="ended by SIGINT\n", stderr="",
         after="unchanged"),
]
