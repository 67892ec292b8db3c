#include "tree/value_text.h"

#include <strings.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "command/command.h"
#include "platform/calendar.h"
#include "platform/iso_date.h"

namespace plisted {

uint32_t PropertyTypeOfEntry(QvTypeRef value) {
  const QvTypeID type = QvGetTypeID(value);
  if (type == QvStringGetTypeID()) return kPropertyTypeString;
  if (type == QvArrayGetTypeID()) return kPropertyTypeArray;
  if (type == QvDictionaryGetTypeID()) return kPropertyTypeDict;
  if (type == QvBooleanGetTypeID()) return kPropertyTypeBool;
  if (type == QvNumberGetTypeID())
    return QvNumberIsFloatType(value) ? kPropertyTypeReal : kPropertyTypeInteger;
  if (type == QvDateGetTypeID()) return kPropertyTypeDate;
  if (type == QvDataGetTypeID()) return kPropertyTypeData;
  return kPropertyTypeNone;
}

namespace {

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// YYYY-MM-DDTHH:MM:SS, a fraction of a second if any, then Z or an offset
// +HH:MM or -HH:MM from UTC; white space may stand before and after it (a
// file's final newline, for Import), nothing else. False when the text is
// not in this form or names no real time (month 13, February 30, hour 24).
bool ReadIsoDate(std::string_view text, QvAbsoluteTime* at) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  auto digits = [&](size_t count, int* out) {
    int value = 0;
    for (size_t n = 0; n < count; ++n, ++i) {
      if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + (text[i] - '0');
    }
    *out = value;
    return true;
  };
  auto literal = [&](char c) {
    if (i >= text.size() || text[i] != c) return false;
    ++i;
    return true;
  };
  int year, month, day, hour, minute, second;
  if (!digits(4, &year) || !literal('-') || !digits(2, &month) || !literal('-') ||
      !digits(2, &day) || !literal('T') || !digits(2, &hour) || !literal(':') ||
      !digits(2, &minute) || !literal(':') || !digits(2, &second))
    return false;

  double fraction = 0;
  if (i < text.size() && text[i] == '.') {
    const size_t start = i++;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == start + 1) return false;  // a point with no digits after it
    std::from_chars(text.data() + start, text.data() + i, fraction);  // ".25": 0.25
  }

  int east = 0;  // the zone's offset from UTC, in seconds
  if (!literal('Z')) {
    const bool behind = literal('-');
    if (!behind && !literal('+')) return false;
    int hours, minutes;
    if (!digits(2, &hours) || !literal(':') || !digits(2, &minutes) || hours > 23 || minutes > 59)
      return false;
    east = (hours * 3600 + minutes * 60) * (behind ? -1 : 1);
  }
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i != text.size()) return false;

  QvAbsoluteTime wall;
  if (!AbsoluteTimeFromUtc({year, month, day, hour, minute, second}, &wall)) return false;
  *at = wall - east + fraction;
  return true;
}

}  // namespace

DateReading GetAbsoluteTimeFromString(const char* text, QvAbsoluteTime* at) {
  // An ISO text cannot match the other forms, which begin with a weekday
  // name or a month and a slash, so the order of the attempts changes nothing.
  if (ReadIsoDate(text, at)) return kDateRead;

  // All three attempts fill the same record, which is not cleared between them.
  static const char* const kFormats[] = {"%a %b %d %H:%M:%S %Z %Y", "%c", "%D"};
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  bool matched = false;
  for (const char* format : kFormats) {
    if (strptime(text, format, &tm) != nullptr) {
      matched = true;
      break;
    }
  }
  if (!matched) return kDateUnrecognized;
  QvGregorianDate date{};
  date.year = tm.tm_year + 1900;
  date.month = static_cast<int8_t>(tm.tm_mon + 1);
  date.day = static_cast<int8_t>(tm.tm_mday);
  date.hour = static_cast<int8_t>(tm.tm_hour);
  date.minute = static_cast<int8_t>(tm.tm_min);
  date.second = tm.tm_sec;
  QvTimeZoneRef zone = QvTimeZoneCopyDefault();
  *at = QvGregorianDateGetAbsoluteTime(date, zone);
  QvRelease(zone);
  // 0 has always been these forms' failure, and they keep their meaning: the
  // reference instant itself is given by the ISO form only.
  return *at == 0 ? kDateAtReferenceInstant : kDateRead;
}

namespace {

QvTypeRef CreateBoolean(const char* text) {
  if (text == nullptr) return nullptr;
  for (const char* word : {"true", "yes", "1"}) {
    if (strcasecmp(text, word) == 0) return kQvBooleanTrue;
  }
  return kQvBooleanFalse;
}

// "%lf" reads what "%f" reads (blanks skipped, trailing text ignored, inf,
// nan, hexadecimal) and keeps all 64 bits. sscanf's result 0 means no
// number; EOF (empty or blank text) keeps the 0.
QvTypeRef CreateReal(const char* text) {
  double value = 0;
  QvTypeRef number = nullptr;
  if (text != nullptr && std::sscanf(text, "%lf", &value) != 0)
    number = QvNumberCreate(kQvNumberFloat64Type, &value);
  if (number == nullptr) std::puts("Unrecognized Real Format");
  return number;
}

QvTypeRef CreateInteger(const char* text) {
  long long value = 0;
  QvTypeRef number = nullptr;
  if (text != nullptr && std::sscanf(text, "%lld", &value) != 0) {
    const int64_t stored = value;
    number = QvNumberCreate(kQvNumberLongLongType, &stored);
  }
  if (number == nullptr) std::puts("Unrecognized Integer Format");
  return number;
}

// The reference instant given by a local-time form is no date and no message
// here: the command says why.
QvTypeRef CreateDate(const char* text) {
  if (text == nullptr) return nullptr;
  QvAbsoluteTime at = 0;
  const DateReading reading = GetAbsoluteTimeFromString(text, &at);
  if (reading == kDateUnrecognized) std::puts("Unrecognized Date Format");
  return reading == kDateRead ? QvDateCreate(at) : nullptr;
}

}  // namespace

QvTypeRef CreateEntryWithValue(uint32_t propertyType, uint32_t length, const char* text) {
  switch (propertyType) {
    case kPropertyTypeString:
      return text == nullptr ? nullptr : QvStringCreateWithCString(text, kQvStringEncodingUTF8);
    case kPropertyTypeArray:
      return QvArrayCreateMutable(0);
    case kPropertyTypeDict:
      return QvDictionaryCreateMutable(0);
    case kPropertyTypeBool:
      return CreateBoolean(text);
    case kPropertyTypeReal:
      return CreateReal(text);
    case kPropertyTypeInteger:
      return CreateInteger(text);
    case kPropertyTypeDate:
      return CreateDate(text);
    case kPropertyTypeData:
      if (text == nullptr) return nullptr;
      return QvDataCreate(reinterpret_cast<const uint8_t*>(text), static_cast<QvIndex>(length));
    default:
      return nullptr;
  }
}

QvTypeRef CreateCopyOfEntry(QvTypeRef value) {
  const QvTypeID type = QvGetTypeID(value);
  if (type == QvStringGetTypeID()) return QvStringCreateCopy(value);
  if (type == QvArrayGetTypeID()) return QvArrayCreateMutableCopy(0, value);
  if (type == QvDictionaryGetTypeID()) return QvDictionaryCreateMutableCopy(0, value);
  if (type == QvBooleanGetTypeID()) return value;  // the shared constant itself
  if (type == QvNumberGetTypeID()) {
    alignas(16) unsigned char buffer[16] = {};  // wide enough for every stored kind
    const QvNumberType kind = QvNumberGetType(value);
    QvNumberGetValue(value, kind, buffer);
    return QvNumberCreate(kind, buffer);
  }
  if (type == QvDateGetTypeID()) return QvDateCreate(QvDateGetAbsoluteTime(value));
  if (type == QvDataGetTypeID()) return QvDataCreateCopy(value);
  return nullptr;
}

}  // namespace plisted
