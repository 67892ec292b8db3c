// Values from text, the kind of a value, and one-level copies. Conversions
// use the C library's own readings ("%f" into a float, "%lld", strptime);
// their three failure messages go to standard output. Nothing here touches
// the document.
#pragma once

#include <cstdint>

#include "platform/value.h"

namespace plisted {

uint32_t PropertyTypeOfEntry(QvTypeRef value);  // a PropertyType; 0 for other kinds
// A new value (caller releases; booleans are the shared constants) or null;
// prints the conversion messages. length counts the bytes of data only.
QvTypeRef CreateEntryWithValue(uint32_t propertyType, uint32_t length, const char* text);
// The text read as local wall-clock time; 0 (and a message) when no format matches.
QvAbsoluteTime GetAbsoluteTimeFromString(const char* text);
// One level deep: nested containers are shared with the source. Caller
// releases; null for a kind that cannot be copied.
QvTypeRef CreateCopyOfEntry(QvTypeRef value);

}  // namespace plisted
