// Conversions between absolute time and UTC calendar fields, by arithmetic on
// the proleptic Gregorian calendar (no time zone, any year). Used by the
// readers and the writer of the file formats.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace plisted {

struct UtcFields {
  int64_t year;
  int month;  // 1 to 12
  int day;    // 1 to 31
  int hour;
  int minute;
  int second;  // whole seconds; the fraction is dropped toward minus infinity
};

// Dates further than this many seconds from the reference date (about three
// million years) are neither read nor written, in either format, so whatever
// is read can be written back; the calendar pulls times beyond it back to it.
inline constexpr double kMaxDateDistance = 1e14;

// False when a field is out of its range (month 13, February 30, hour 24...)
// or the date lies further than kMaxDateDistance from the reference date.
bool AbsoluteTimeFromUtc(const UtcFields& fields, QvAbsoluteTime* at);
// False when at is not finite or its whole second lies further than
// kMaxDateDistance from the reference date.
bool UtcFromAbsoluteTime(QvAbsoluteTime at, UtcFields* fields);
// Times with a fraction of a second, spelled as a whole second and the
// decimal digits of the fraction after it (23:59:59.9 is 0.1 s before
// midnight). whole + 0.<digits> rounded once to the nearest time, so that
// every time has an exact spelling; digits are one or more decimal digits and
// whole lies within kMaxDateDistance.
QvAbsoluteTime AddSecondFraction(int64_t whole, std::string_view digits);
// The fewest digits after floor(at) that AddSecondFraction turns back into
// at; empty when at is a whole second. at is finite and lies within
// kMaxDateDistance.
std::string SecondFractionDigits(QvAbsoluteTime at);

// Days since 1970-01-01 for a civil date, and the inverse.
int64_t DaysFromCivil(int64_t year, int month, int day);
void CivilFromDays(int64_t days, int64_t* year, int* month, int* day);

}  // namespace plisted
