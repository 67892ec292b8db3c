#include "platform/iso_date.h"

#include <cmath>

namespace plisted {

int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t* year, int* month, int* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = yoe + era * 400 + (m <= 2);
  *month = m;
  *day = d;
}

static bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool AbsoluteTimeFromUtc(const UtcFields& f, QvAbsoluteTime* at) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (f.month < 1 || f.month > 12 || f.day < 1) return false;
  if (f.year < -1000000000LL || f.year > 1000000000LL) return false;
  const int limit = kDays[f.month - 1] + (f.month == 2 && IsLeap(f.year) ? 1 : 0);
  if (f.day > limit || f.hour < 0 || f.hour > 23 || f.minute < 0 || f.minute > 59 ||
      f.second < 0 || f.second > 59)
    return false;
  const int64_t days = DaysFromCivil(f.year, f.month, f.day);
  const double unix = static_cast<double>(days) * 86400.0 + f.hour * 3600 + f.minute * 60 + f.second;
  *at = unix - kSecondsFrom1970To2001;
  return std::fabs(*at) <= kMaxDateDistance;
}

bool UtcFromAbsoluteTime(QvAbsoluteTime at, UtcFields* f) {
  // The whole second is what is written; a fraction past the limit is dropped.
  if (!std::isfinite(at) || std::fabs(std::floor(at)) > kMaxDateDistance) return false;
  const int64_t unix = static_cast<int64_t>(std::floor(at)) + static_cast<int64_t>(kSecondsFrom1970To2001);
  int64_t days = unix / 86400;
  int64_t rem = unix % 86400;
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  CivilFromDays(days, &f->year, &f->month, &f->day);
  f->hour = static_cast<int>(rem / 3600);
  f->minute = static_cast<int>(rem % 3600 / 60);
  f->second = static_cast<int>(rem % 60);
  return true;
}

}  // namespace plisted
