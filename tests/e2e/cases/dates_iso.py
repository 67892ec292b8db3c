"""Dates typed in the form the file stores (ISO 8601, in the zone they name)
through Add, Set, Import and Print; the other forms stay local time."""
import datetime

from _edit_fixtures import BASE_XML, commands, with_changes

ZONES = ["UTC", "America/New_York", "Asia/Kolkata", "Pacific/Chatham"]
MAY_FIRST = datetime.datetime(2024, 5, 1, 12, 0)


def dated(name, texts, stdout="", zone="UTC", files=None, **changes):
    """The command texts on BASE_XML in zone; the saved file holds the changes."""
    return dict(name=name, file_text=BASE_XML, files=files or {}, env={"TZ": zone},
                args=commands(*texts), stdout=stdout, stderr="",
                after=("plist", with_changes(**changes)))


def refused(name, text, stdout, stderr):
    return dict(name=name, file_text=BASE_XML, args=commands(text), stdout=stdout,
                stderr=stderr, status=1, after=("plist", with_changes()))


CASES = [
    dated("Add in the form the file stores", ["Add :D date 2024-05-01T12:00:00Z", "Print :D"],
          "Wed May 01 12:00:00 UTC 2024\n", D=MAY_FIRST),
    dated("Set with an offset", ["Set :When 2024-05-01T12:00:00+05:30", "Print :When"],
          "Wed May 01 06:30:00 UTC 2024\n", When=datetime.datetime(2024, 5, 1, 6, 30)),
    # Print shows local time; the zone name is the standard-time one all year.
    dated("Set with an offset, printed in New York",
          ["Set :When 2024-05-01T12:00:00-04:00", "Print :When"],
          "Wed May 01 12:00:00 EST 2024\n", zone="America/New_York",
          When=datetime.datetime(2024, 5, 1, 16, 0)),
    dated("a fraction of a second", ["Add :D date 2024-05-01T12:00:00.75Z", "Print :D"],
          "Wed May 01 12:00:00 UTC 2024\n", D=MAY_FIRST),
    dated("Import into a date, with the file's newline", ["Import :When d", "Print :When"],
          "Wed May 01 12:00:00 UTC 2024\n", files={"d": b"2024-05-01T12:00:00Z\n"},
          When=MAY_FIRST),
    dated("the reference instant in this form", ["Add :D date 2001-01-01T00:00:00Z", "Print :D"],
          "Mon Jan 01 00:00:00 UTC 2001\n", D=datetime.datetime(2001, 1, 1)),
    refused("the reference instant in a local-time form", "Add :D date 01/01/01", "",
            "Add: Date Is The Reference Instant, Which This Form Cannot Give; "
            "Use 2001-01-01T00:00:00Z\n"),
    refused("a day that does not exist", "Add :D date 2023-02-29T00:00:00Z",
            "Unrecognized Date Format\n", ""),
    refused("an offset without its colon", "Set :When 2024-05-01T12:00:00+0530",
            "Unrecognized Date Format\n", ""),
    refused("text after the date", "Set :When 2024-05-01T12:00:00Z later",
            "Unrecognized Date Format\n", ""),
] + [
    # The same ISO text is the same instant in every zone; a local-time form is not.
    dated("in %s: ISO is its own zone, 01/05/15 is local" % zone,
          ["Add :Iso date 2024-05-01T12:00:00+05:30", "Add :Local date 01/05/15"], zone=zone,
          Iso=datetime.datetime(2024, 5, 1, 6, 30), Local=local)
    for zone, local in zip(ZONES, [datetime.datetime(2015, 1, 5, 0, 0),
                                   datetime.datetime(2015, 1, 5, 5, 0),
                                   datetime.datetime(2015, 1, 4, 18, 30),
                                   datetime.datetime(2015, 1, 4, 10, 15)])
]
