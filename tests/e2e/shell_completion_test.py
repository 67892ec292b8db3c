#!/usr/bin/env python3
"""The shell completions (completions/): bash and zsh run on a
pseudo-terminal with the completion loaded, keys are typed, and what the
command line became is seen in the arguments that a stand-in plisted
function prints. Their keyword lists are compared with the command parser's
table and their options with those the argument handling knows. Prints
"N passed, N failed"."""
import argparse
import os
import pty
import re
import shlex
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BASH = os.path.join(ROOT, "completions", "plisted.bash")
ZSH = os.path.join(ROOT, "completions", "_plisted")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "support"))
import checklist  # noqa: E402
from terminal_test import Session  # noqa: E402  (the key typing and waiting)

CSI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")
# plisted prints each argument it gets between angle brackets, on one line;
# Exit ends the shell as it ends plisted's prompt.
STAND_IN = "plisted() { printf '<%s>' \"$@\"; echo; }; Exit() { exit; }"


class Shell(Session):
    """An interactive shell on a pseudo-terminal in the directory cwd."""

    def __init__(self, argv, cwd, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execve(argv[0], argv, env)
        self.raw = b""
        self.pos = 0

    def screen(self):
        # What was written, without the cursor moves and colours: the words
        # of a listing and the stand-in's lines come through as they are.
        return CSI.sub("", self.raw.decode("utf-8", "replace"))

    def expect_all(self, texts):
        start = self.pos
        end = start
        for text in texts:
            self.pos = start
            self.expect(text)
            end = max(end, self.pos)
        self.pos = end

    def finish(self):
        self.type("\x03")  # the terminal drops what was typed with it
        return super().finish()


def start_bash(cwd, home):
    env = dict(PATH=os.environ["PATH"], HOME=home, TERM="xterm", PS1="$ ", INPUTRC="/dev/null")
    s = Shell(["/bin/bash", "--norc", "--noprofile", "-i"], cwd, env)
    s.type("source %s; %s\r" % (shlex.quote(BASH), STAND_IN))
    return s


def start_zsh(zsh):
    def start(cwd, home):
        env = dict(PATH=os.environ["PATH"], HOME=home, TERM="xterm")
        s = Shell([zsh, "-f", "-i"], cwd, env)
        s.type("fpath=(%s $fpath); autoload -Uz compinit; compinit -u -D; %s\r"
               % (shlex.quote(os.path.dirname(ZSH)), STAND_IN))
        return s
    return start


# (name, keys typed at bash, keys typed at zsh or None for the same, texts
# expected afterwards). Keys are typed in pieces that end at a tab, so each
# completion is done before the next key comes. bash closes the quote of a
# quoted word it completes; zsh leaves it open.
CASES = [
    ("an option", "plisted --v\t\r", None, ["<--version>"]),
    ("the options are listed", "plisted -\t\t", None,
     ["-c", "-x", "-j", "-f", "--format", "-h", "-help", "--help", "--version"]),
    ("a format name after -f", "plisted -f b\t\r", None, ["<-f><binary>"]),
    ("a format name after --format=", "plisted --format=j\t\r", None, ["<--format=json>"]),
    ("the format names are listed", "plisted -f \t\t", None,
     ["xml", "binary", "json", "text", "same"]),
    ("a keyword in quotes, case ignored, then the rest of the text",
     'plisted -c "pr\t:Items\r', 'plisted -c "pr\t:Items"\r', ["<-c><Print :Items>"]),
    ("a keyword without quotes, then a file name", "plisted -c Sa\twid\t\r", None,
     ["<-c><Save><widget.plist>"]),
    # zsh would expand an unquoted ? itself before completing.
    ("a keyword that the shell must not take for a pattern", "plisted -c ?\t\r",
     "plisted -c \\?\t\r", ["<-c><?>"]),
    ("the keywords that fit are listed", 'plisted -c "c\t\t', None,
     ["CD", "Clear", "Copy", "cp"]),
    ("no file names in place of a keyword", "plisted -c wid\t\r", None, ["<-c><wid>"]),
    ("nothing after the first word of a command", 'plisted -c "Print wid\t"\r', None,
     ["<-c><Print wid>"]),
    ("a file name with a blank", "plisted my\t\r", None, ["<my doc.plist>"]),
]


def run_case(start, keys, texts):
    tmp = tempfile.mkdtemp(prefix="plisted-comp-")
    try:
        # widget.plist, a file with a blank in its name, and a one-letter
        # file that an unquoted ? would match.
        for name in ("widget.plist", "my doc.plist", "x"):
            open(os.path.join(tmp, name), "w").close()
        s = start(tmp, tmp)
        s.type("echo ready-$((6 * 7))\r")
        s.expect("ready-42")
        for piece in re.findall(r"[^\t]*\t+|[^\t]+$", keys):
            s.type(piece)
        s.expect_all(texts)
        s.finish()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def array(path, name):
    """The words of the shell array assigned to name in the file at path."""
    with open(path) as f:
        found = re.search(r"\b%s=\((.*?)\)" % name, f.read(), re.S)
    assert found, "no %s=(...) in %s" % (name, path)
    return shlex.split(found.group(1))


def check_lists():
    with open(os.path.join(ROOT, "src", "command", "command_parser.cc")) as f:
        table = re.search(r"kKeywords\[\] = \{(.*?)\};", f.read(), re.S)
    keywords = re.findall(r'\{"([^"]*)", kCommand', table.group(1))
    assert len(keywords) > 10, "keyword table not found: %r" % keywords
    for path, name in ((BASH, "_plisted_keywords"), (ZSH, "keywords")):
        got = array(path, name)
        assert got == keywords, "%s: keywords %r, the parser has %r" % (path, got, keywords)
    with open(os.path.join(ROOT, "src", "app", "args.cc")) as f:
        options = set(re.findall(r'strcmp\(arg, "(-[^"]*)"\)', f.read()))
    got = set(array(BASH, "_plisted_options"))
    assert got == options, "%s: options %r, the arguments have %r" % (BASH, got, options)
    with open(os.path.join(ROOT, "src", "app", "args.cc")) as f:
        formats = re.findall(r'\{"(\w+)", PlistFormat::', f.read()) + ["same"]
    assert len(formats) > 4, "format names not found: %r" % formats
    for path, name in ((BASH, "_plisted_formats"), (ZSH, "formats")):
        got = array(path, name)
        assert got == formats, "%s: formats %r, the arguments have %r" % (path, got, formats)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zsh", default="", help="zsh to test the zsh completion with (none: bash only)")
    a = ap.parse_args()
    shells = [("bash", start_bash)]
    if a.zsh:
        shells.append(("zsh", start_zsh(a.zsh)))
    else:
        print("no zsh given: the zsh completion is not tested")
    checks = [("keyword and option lists", check_lists)]
    for shell, start in shells:
        for name, bash_keys, zsh_keys, texts in CASES:
            keys = zsh_keys if shell == "zsh" and zsh_keys is not None else bash_keys
            checks.append(("%s: %s" % (shell, name),
                           lambda start=start, keys=keys, texts=texts: run_case(start, keys, texts)))
    return checklist.run(checks)

if __name__ == "__main__":
    sys.exit(main())
