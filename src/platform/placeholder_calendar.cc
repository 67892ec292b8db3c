// Placeholder calendar until the calendar module lands (then removed).
#include "platform/calendar.h"
QvTimeZoneRef QvTimeZoneCopyDefault() { return nullptr; }
QvGregorianDate QvAbsoluteTimeGetGregorianDate(QvAbsoluteTime, QvTimeZoneRef) { return {}; }
QvAbsoluteTime QvGregorianDateGetAbsoluteTime(QvGregorianDate, QvTimeZoneRef) { return 0; }
int32_t QvAbsoluteTimeGetDayOfWeek(QvAbsoluteTime, QvTimeZoneRef) { return 1; }
