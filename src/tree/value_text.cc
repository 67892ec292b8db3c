#include "tree/value_text.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "command/command.h"
#include "platform/calendar.h"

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

QvAbsoluteTime GetAbsoluteTimeFromString(const char* text) {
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
  if (!matched) {
    std::puts("Unrecognized Date Format");
    return 0;
  }
  QvGregorianDate date{};
  date.year = tm.tm_year + 1900;
  date.month = static_cast<int8_t>(tm.tm_mon + 1);
  date.day = static_cast<int8_t>(tm.tm_mday);
  date.hour = static_cast<int8_t>(tm.tm_hour);
  date.minute = static_cast<int8_t>(tm.tm_min);
  date.second = tm.tm_sec;
  QvTimeZoneRef zone = QvTimeZoneCopyDefault();
  const QvAbsoluteTime at = QvGregorianDateGetAbsoluteTime(date, zone);
  QvRelease(zone);
  return at;
}

namespace {

QvTypeRef CreateBoolean(const char* text) {
  if (text == nullptr) return nullptr;
  for (const char* word : {"true", "yes", "1"}) {
    if (strcasecmp(text, word) == 0) return kQvBooleanTrue;
  }
  return kQvBooleanFalse;
}

// sscanf's result 0 means no number; EOF (empty or blank text) keeps the 0.
QvTypeRef CreateReal(const char* text) {
  float value = 0;
  QvTypeRef number = nullptr;
  if (text != nullptr && std::sscanf(text, "%f", &value) != 0)
    number = QvNumberCreate(kQvNumberFloat32Type, &value);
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

QvTypeRef CreateDate(const char* text) {
  if (text == nullptr) return nullptr;
  const QvAbsoluteTime at = GetAbsoluteTimeFromString(text);
  if (at == 0) return nullptr;  // no format matched, or exactly the reference date
  return QvDateCreate(at);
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
