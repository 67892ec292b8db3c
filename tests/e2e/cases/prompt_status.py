"""At the prompt a line that does not parse is a failed command: its message
and the loop are as before, and the exit status becomes 1. An empty line, and
a line that parses in spite of a message, change nothing."""
from _edit_fixtures import BASE_XML, base

PROMPT = "Command: "


def session(name, lines, stdout, status, after=None):
    """The lines piped to the prompt; stdout is what follows the first prompt."""
    case = dict(name=name, file_text=BASE_XML, args=["{file}"],
                stdin="".join(line + "\n" for line in lines), stdout=PROMPT + stdout,
                stderr="", status=status)
    if after is not None:
        case["after"] = after
    return case


CASES = [
    session("a mistyped type keyword, then Save", ["Add :X strng y", "Save"],
            "Unrecognized Type: strng\n" + PROMPT + "Saving...\n" + PROMPT, 1,
            after=("plist", base())),
] + [
    # Each way a line can fail to parse, followed by a command that works.
    session("fails to parse: " + line, [line, "Print :Name"], message + PROMPT + "Widget\n" + PROMPT,
            1, after="unchanged")
    for line, message in [
        ("Frobnicate", "Unrecognized Command\n"),
        (" Print", "Unrecognized Command\n"),
        ("Set \"\" x", "Entry Required for Set Command\n"),
        ("Set :Name \"x", "Parse Error: Unclosed Quotes\nValue Required for Set Command\n"),
        ("Add :X", "Unrecognized Type: \n"),
        ("Add :X \"\" y", "Type Required for Add Command\n"),
        ("Copy :Name \"\" x", "Two Entries Required for Copy Command\n"),
        ("Delete \"\" x", "Entry Required for Delete Command\n"),
        ("Merge \"\" x", "File required for Merge Command\n"),
        ("Import :X \"\" x", "File required for Import Command\n"),
        ("CD \"\" x", "Entry Required for CD Command\n"),
    ]
] + [
    session("empty lines are no failure", ["", "", "Print :Count"],
            PROMPT + PROMPT + "3\n" + PROMPT, 0, after="unchanged"),
    session("a line that parses in spite of its message is no failure", ["Clear foo", "Print"],
            "Unrecognized Type: foo\nInitializing Plist...\n" + PROMPT + "Dict {\n}\n" + PROMPT,
            0, after="unchanged"),
    session("a later success does not reset the status", ["Frobnicate", "Set :Name ok", "Save"],
            "Unrecognized Command\n" + PROMPT + PROMPT + "Saving...\n" + PROMPT, 1,
            after=("plist", dict(base(), Name="ok"))),
    # Exit stops the loop, so a bad line after it is never read.
    session("a bad line after Exit is never read", ["Exit", "Frobnicate"], "", 0,
            after="unchanged"),
]
