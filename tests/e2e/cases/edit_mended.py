"""A value text that does not convert fails the command (exit status 1); the
conversion's own message stays on standard output, and the failures it does
not report get a message of the command's own on standard error."""
from _edit_fixtures import BASE_XML, base, commands, refused

CASES = [
    refused(name, text, err, stdout=out)
    for name, text, out, err in [
        ("Add integer", "Add :N integer abc", "Unrecognized Integer Format\n", ""),
        ("Add real", "Add :N real abc", "Unrecognized Real Format\n", ""),
        ("Add date", "Add :N date yesterday", "Unrecognized Date Format\n", ""),
        ("Add date at the reference instant", "Add :N date 01/01/01", "",
         "Add: Date Is The Reference Instant, Which This Form Cannot Give; "
         "Use 2001-01-01T00:00:00Z\n"),
        ("Add string not UTF-8", b"Add :N string \xff", "", "Add: Value Is Not Valid UTF-8\n"),
        ("Add with an unclosed quote", "Add :N string \"x", "Parse Error: Unclosed Quotes\n",
         "Add: Value Is Missing\n"),
        ("Set integer", "Set :Count abc", "Unrecognized Integer Format\n", ""),
        ("Set real", "Set :Ratio x", "Unrecognized Real Format\n", ""),
        ("Set date", "Set :When soon", "Unrecognized Date Format\n", ""),
        ("Set date at the reference instant", "Set :When 01/01/01", "",
         "Set: Date Is The Reference Instant, Which This Form Cannot Give; "
         "Use 2001-01-01T00:00:00Z\n"),
        ("Set string not UTF-8", b"Set :Name \xc3", "", "Set: Value Is Not Valid UTF-8\n"),
        ("no dictionary is created for a failed Add", "Add :P:Q integer x",
         "Unrecognized Integer Format\n", ""),
    ]
] + [
    dict(name="Clear date is no failure", file_text=BASE_XML, args=commands("Clear date"),
         stdout="Initializing Plist...\n", stderr="", status=0),
    dict(name="the run goes on after a failed conversion", file_text=BASE_XML,
         args=commands("Set :Count x", "Set :Name ok"),
         stdout="Unrecognized Integer Format\n", stderr="", status=1,
         after=("plist", dict(base(), Name="ok"))),
]
