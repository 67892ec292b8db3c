// Values from text, the kind of a value, and one-level copies.
#pragma once

#include <cstdint>

#include "platform/value.h"

uint32_t PropertyTypeOfEntry(QvTypeRef value);
// A new value (caller releases) or null; prints the conversion messages.
QvTypeRef CreateEntryWithValue(uint32_t propertyType, uint32_t length, const char* text);
QvAbsoluteTime GetAbsoluteTimeFromString(const char* text);  // 0 when no format matches
QvTypeRef CreateCopyOfEntry(QvTypeRef value);  // one level deep; caller releases
