/*
 * Turns calendar fields into seconds from the reference date and back, passing through a day count
 * from 1970. Fractions of a second take a separate path as decimal text, so that they are rounded
 * once and not again by an addition. The digits count up from the whole second below, so times
 * before the reference date have theirs complemented in both directions.
 */
#include "platform/iso_date.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace plisted {

// Years are counted from March, which puts the leap day last, and grouped in eras of 400 years, or
// 146097 days. 1970-01-01 gives year 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080
// - 719468 is 0.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted to round down: -1 falls in era
  // -1 with yoe 399.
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
  // The corrections take out leap days before dividing: the era's last day, 146096, becomes 145999
  // and gives year 399, not 400.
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
  // Bounds the year so that the day arithmetic cannot overflow before the distance is checked.
  if (f.year < -1000000000LL || f.year > 1000000000LL) return false;
  const int limit = kDays[f.month - 1] + (f.month == 2 && IsLeap(f.year) ? 1 : 0);
  if (f.day > limit || f.hour < 0 || f.hour > 23 || f.minute < 0 || f.minute > 59 || f.second < 0 ||
      f.second > 59)
    return false;
  const int64_t days = DaysFromCivil(f.year, f.month, f.day);
  const double unix =
      static_cast<double>(days) * 86400.0 + f.hour * 3600 + f.minute * 60 + f.second;
  *at = unix - kSecondsFrom1970To2001;
  return std::fabs(*at) <= kMaxDateDistance;
}

bool UtcFromAbsoluteTime(QvAbsoluteTime at, UtcFields* f) {
  // The whole second is what is written; a fraction past the limit is dropped.
  if (!std::isfinite(at) || std::fabs(std::floor(at)) > kMaxDateDistance) return false;
  const int64_t unix =
      static_cast<int64_t>(std::floor(at)) + static_cast<int64_t>(kSecondsFrom1970To2001);
  int64_t days = unix / 86400;
  int64_t rem = unix % 86400;
  // The remainder takes the sign of unix: -1 becomes day -1, second 86399, which is 23:59:59 on
  // 1969-12-31.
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

// 10^n - digits, for n digits whose last is not 0: the fraction 1 - 0.<digits>.
static void ComplementDigits(std::string* digits) {
  const size_t last = digits->size() - 1;
  // Nines' complement but for the last digit, so "25" becomes "75". An ending 0 would give a
  // character past '9', hence the zeros are dropped first.
  for (size_t k = 0; k < last; ++k) (*digits)[k] = static_cast<char>('9' - ((*digits)[k] - '0'));
  (*digits)[last] = static_cast<char>('0' + 10 - ((*digits)[last] - '0'));
}

static void DropTrailingZeros(std::string* digits) {
  const size_t last = digits->find_last_not_of('0');
  digits->resize(last == std::string::npos ? 0 : last + 1);
}

QvAbsoluteTime AddSecondFraction(int64_t whole, std::string_view fraction) {
  std::string digits(fraction);
  DropTrailingZeros(&digits);
  if (digits.empty()) return static_cast<QvAbsoluteTime>(whole);
  // A time before the reference date is read as the negative decimal it is:
  // -5 + 0.25 is -4.75.
  std::string text;
  if (whole >= 0) {
    text = std::to_string(whole) + ".";
  } else {
    // The minus is written by hand because whole -1 leaves 0, which has no sign: -1 with "25" is
    // "-0.75".
    text = "-" + std::to_string(-(whole + 1)) + ".";
    ComplementDigits(&digits);
  }
  text += digits;
  QvAbsoluteTime at = 0;
  std::from_chars(text.data(), text.data() + text.size(), at);
  return at;
}

std::string SecondFractionDigits(QvAbsoluteTime at) {
  if (at == std::floor(at)) return "";
  // With 1074 digits the decimal is exact, so the search always ends; a few
  // digits do for most times, 341 for the smallest.
  constexpr int kExactDigits = 1074;
  char text[kExactDigits + 32];
  // Lengthens the decimal until it parses back to at: -4.75 fails as "-4.8", passes as "-4.75",
  // and its "75" becomes "25", counted from -5.
  for (int precision = 1;; ++precision) {
    const int n = std::snprintf(text, sizeof text, "%.*f", precision, at);
    QvAbsoluteTime back = 0;
    std::from_chars(text, text + n, back);
    if (back != at && precision < kExactDigits) continue;
    const char* dot = static_cast<const char*>(std::memchr(text, '.', static_cast<size_t>(n)));
    std::string digits(dot + 1, static_cast<size_t>(text + n - (dot + 1)));
    DropTrailingZeros(&digits);
    if (text[0] == '-' && !digits.empty()) ComplementDigits(&digits);
    return digits;
  }
}

}  // namespace plisted
