#include "platform/calendar.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/iso_date.h"

// This file implements interface functions on top of the project's own parts.
using namespace plisted;

// The zone value only stands for "the process's local zone": the C library
// keeps the zone itself, read from TZ (or the system default) by tzset().
// tzset() runs again only when TZ has changed since the last call, since with
// TZ unset each call looks at the system's zone file.
QvTimeZoneRef QvTimeZoneCopyDefault() {
  static bool known = false;
  static bool hadTZ = false;
  static std::string lastTZ;
  const char* tz = std::getenv("TZ");
  if (!known || hadTZ != (tz != nullptr) || (tz != nullptr && lastTZ != tz)) {
    tzset();
    known = true;
    hadTZ = tz != nullptr;
    lastTZ = tz != nullptr ? tz : "";
  }
  return OpaqueCreate(QvTimeZoneGetTypeID(), nullptr, nullptr);
}

namespace {

// Splits at into local broken-down time and the fraction of its second.
// Falls back to UTC arithmetic when the C library cannot express the time.
void ToLocal(QvAbsoluteTime at, struct tm* tm, double* fraction) {
  // Times beyond the dates' limit are pulled back to it: about 3 million
  // years, well inside what localtime_r can express in an int tm_year.
  constexpr double limit = kMaxDateDistance;
  if (!std::isfinite(at)) at = std::isnan(at) ? 0 : (at > 0 ? limit : -limit);
  at = std::clamp(at, -limit, limit);
  const double whole = std::floor(at);
  *fraction = at - whole;
  const time_t unix = static_cast<time_t>(whole) + static_cast<time_t>(kSecondsFrom1970To2001);
  std::memset(tm, 0, sizeof *tm);
  if (localtime_r(&unix, tm) != nullptr) return;
  UtcFields f{};
  UtcFromAbsoluteTime(whole, &f);
  std::memset(tm, 0, sizeof *tm);
  tm->tm_year = static_cast<int>(f.year - 1900);
  tm->tm_mon = f.month - 1;
  tm->tm_mday = f.day;
  tm->tm_hour = f.hour;
  tm->tm_min = f.minute;
  tm->tm_sec = f.second;
  const int64_t days = DaysFromCivil(f.year, f.month, f.day);  // 1970-01-01 was a Thursday
  tm->tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7);
}

}  // namespace

QvGregorianDate QvAbsoluteTimeGetGregorianDate(QvAbsoluteTime at, QvTimeZoneRef) {
  struct tm tm;
  double fraction = 0;
  ToLocal(at, &tm, &fraction);
  QvGregorianDate date{};
  date.year = static_cast<int32_t>(static_cast<int64_t>(tm.tm_year) + 1900);
  date.month = static_cast<int8_t>(tm.tm_mon + 1);
  date.day = static_cast<int8_t>(tm.tm_mday);
  date.hour = static_cast<int8_t>(tm.tm_hour);
  date.minute = static_cast<int8_t>(tm.tm_min);
  date.second = tm.tm_sec + fraction;
  return date;
}

int32_t QvAbsoluteTimeGetDayOfWeek(QvAbsoluteTime at, QvTimeZoneRef) {
  struct tm tm;
  double fraction = 0;
  ToLocal(at, &tm, &fraction);
  return tm.tm_wday == 0 ? 7 : tm.tm_wday;
}

QvAbsoluteTime QvGregorianDateGetAbsoluteTime(QvGregorianDate date, QvTimeZoneRef) {
  double second = std::isfinite(date.second) ? date.second : 0;
  if (second < -1e9) second = -1e9;
  if (second > 1e9) second = 1e9;
  const double wholeSecond = std::floor(second);
  const double fraction = second - wholeSecond;

  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  const int64_t year = date.year;
  tm.tm_year = static_cast<int>(year - 1900);  // used only when it fits
  tm.tm_mon = date.month - 1;
  tm.tm_mday = date.day;
  tm.tm_hour = date.hour;
  tm.tm_min = date.minute;
  tm.tm_sec = static_cast<int>(wholeSecond);
  tm.tm_isdst = -1;  // let the zone's rules decide whether summer time applies
  const bool fits = year - 1900 >= INT_MIN && year - 1900 <= INT_MAX;
  if (fits) {
    errno = 0;
    const time_t unix = mktime(&tm);
    if (unix != static_cast<time_t>(-1) || errno == 0)
      return static_cast<double>(unix) - kSecondsFrom1970To2001 + fraction;
  }

  // The C library cannot express this year: read the fields as UTC.
  const int64_t months = year * 12 + (date.month - 1);
  const int64_t y = months >= 0 ? months / 12 : (months - 11) / 12;
  const int m = static_cast<int>(months - y * 12) + 1;
  const int64_t days = DaysFromCivil(y, m, 1) + (date.day - 1);
  const double unixTime =
      static_cast<double>(days) * 86400.0 + date.hour * 3600.0 + date.minute * 60.0 + wholeSecond;
  return unixTime - kSecondsFrom1970To2001 + fraction;
}
