// The local time zone and Gregorian calendar conversions, through the C
// library and the system's zone data (TZ is honoured).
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
QvGregorianDate QvAbsoluteTimeGetGregorianDate(QvAbsoluteTime at, QvTimeZoneRef zone);
// Reads the fields as wall-clock time in zone.
QvAbsoluteTime QvGregorianDateGetAbsoluteTime(QvGregorianDate date, QvTimeZoneRef zone);
int32_t QvAbsoluteTimeGetDayOfWeek(QvAbsoluteTime at, QvTimeZoneRef zone);  // 1 Monday .. 7 Sunday
