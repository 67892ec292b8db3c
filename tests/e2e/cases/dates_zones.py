"""Date texts in zones with summer time, both ways: a text is read as local
wall-clock time whatever zone name it carries, and a printed date (summer-time
hour, standard-time name) reads back to the same instant."""
import datetime

from _edit_fixtures import commands, xml

UTC = datetime.datetime

SUMMER_NY = xml({"When": UTC(2020, 7, 15, 16, 0)})

CASES = [
    dict(name="each date format is local time in Berlin", env={"TZ": "Europe/Berlin"},
         file_text=xml({}),
         args=commands("Add :f1 date Sat Jul 04 12:00:00 CEST 2020",
                       "Add :f1w date Sat Jan 04 12:00:00 XYZ 2020",
                       "Add :f2 date Sat Jul  4 12:00:00 2020",
                       "Add :f3 date 07/04/20",
                       "Print"),
         stdout="Dict {\n"
                "    f1 = Sat Jul 04 12:00:00 CET 2020\n"
                "    f1w = Sat Jan 04 12:00:00 CET 2020\n"
                "    f2 = Sat Jul 04 12:00:00 CET 2020\n"
                "    f3 = Sat Jul 04 00:00:00 CET 2020\n"
                "}\n",
         stderr="",
         after=("plist", {"f1": UTC(2020, 7, 4, 10), "f1w": UTC(2020, 1, 4, 11),
                          "f2": UTC(2020, 7, 4, 10), "f3": UTC(2020, 7, 3, 22)})),
    dict(name="a printed summer date reads back to the same instant in New York",
         env={"TZ": "America/New_York"}, file_text=SUMMER_NY,
         args=commands("Print :When", "Set :When Wed Jul 15 12:00:00 EST 2020", "Print :When"),
         stdout="Wed Jul 15 12:00:00 EST 2020\nWed Jul 15 12:00:00 EST 2020\n", stderr="",
         after=("plist", {"When": UTC(2020, 7, 15, 16, 0)})),
    dict(name="a printed summer date reads back to the same instant in Berlin",
         env={"TZ": "Europe/Berlin"}, file_text=xml({"When": UTC(2021, 6, 1, 10, 0, 59)}),
         args=commands("Print :When", "Set :When Tue Jun 01 12:00:59 CET 2021"),
         stdout="Tue Jun 01 12:00:59 CET 2021\n", stderr="",
         after=("plist", {"When": UTC(2021, 6, 1, 10, 0, 59)})),
]
