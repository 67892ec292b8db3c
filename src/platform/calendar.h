// The local time zone and Gregorian calendar conversions, through the C
// library and the system's zone data (TZ is honoured, also when it changes
// during the run). A zone value stands for the local zone; the C library
// holds its rules. Times the C library cannot express use UTC arithmetic.
#pragma once

#include <cstdint>

#include "platform/value.h"

struct QvGregorianDate {
  int32_t year;
  int8_t month;  // 1 to 12
  int8_t day;    // 1 to 31
  int8_t hour;
  int8_t minute;
  double second;  // may hold a fraction
};

QvTimeZoneRef QvTimeZoneCopyDefault();  // caller releases
// The wall-clock fields of at in zone; the fraction of a second is kept.
QvGregorianDate QvAbsoluteTimeGetGregorianDate(QvAbsoluteTime at, QvTimeZoneRef zone);
// Reads the fields as wall-clock time in zone (the zone's rules decide summer
// time); fields past their range run on (February 30 is March 1 or 2).
QvAbsoluteTime QvGregorianDateGetAbsoluteTime(QvGregorianDate date, QvTimeZoneRef zone);
int32_t QvAbsoluteTimeGetDayOfWeek(QvAbsoluteTime at, QvTimeZoneRef zone);  // 1 Monday .. 7 Sunday
